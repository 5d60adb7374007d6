// Times the service-answer reader against the property-tree reader it
// replaced, on answers shaped like the benchmark's sets (N fix IDs of F
// files each):
//   zevavoruri-bench-answer-reader [FIXIDS FILES [ROUNDS]]
// Prints the median of each reader in milliseconds and checks that both
// made the same result.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "JsonInterface.hpp"
#include "Log.hpp"
#include "answerReaderComparison.hpp"
#include "ptreeAnswerReader.hpp"
#include "runShape.hpp"

namespace {

// Makes one entry of a "Files" array. The name goes into both Description and URL, so fix 3, file
// 1 gives bench-d-00003-1.bin in each. Nothing is escaped: letters, digits, dashes and dots need
// no escaping in JSON.
std::string fileObject(int fix, int file)
{
    // Large enough for any two int values: %05d sets a minimum width, not a maximum.
    char name[64];
    std::snprintf(name, sizeof name, "bench-d-%05d-%d.bin", fix, file);
    return std::string("{\"Type\": \"Fix\", \"Description\": \"file ") + name +
           "\", \"URL\": \"https://127.0.0.1:44321/files/" + name +
           "\", \"FileHash\": \"0123456789abcdef0123456789abcdef01234567\", \"Size\": \"1024\"}";
}

std::string answer(int fixIds, int files)
{
    std::string text = "{\"ResultCode\": 0, \"Message\": \"ok\", \"Data\": [";
    for (int fix = 0; fix < fixIds; ++fix) {
        // Not zero-padded, unlike the file names: fix 3 is bench-d-3 here and bench-d-00003 in its
        // files. Only the nesting ties files to their fix ID.
        const std::string id = "bench-d-" + std::to_string(fix);
        // The separator goes before every element but the first, so the array has no trailing
        // comma. The std::string wrapper is needed because two character literals cannot be added.
        text += std::string(fix ? ", " : "") + "{\"Type\": \"Driver\", \"FixID\": \"" + id + "\", \"ComponentID\": \"c-" +
                id + "\", \"Submitter\": \"bench\", \"SubmitterVersion\": \"1\", \"SupersedesFixIDs\": [],"
                     " \"RequisitesFixIDs\": [], \"FixIdGroup\": [], \"Protect\": false, \"Files\": [";
        for (int file = 0; file < files; ++file) {
            text += (file ? ", " : "") + fileObject(fix, file);
        }
        text += "]}";
    }
    return text + "]}";
}

// Runs one reader over the same text once per round. Its return value is ignored here, since main
// has already checked the outcome of both readers.
double medianMs(const answer_compare::Reader& reader, const std::string& text, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // A fresh result each round keeps rounds independent; it is built before the clock starts
        // and destroyed after the time is taken.
        QuillonQueryResult result;
        const auto start = std::chrono::steady_clock::now();
        reader(text, result);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto shape = bench::runShape(argc, argv, "zevavoruri-bench-answer-reader");
    if (!shape) return 64;
    const int fixIds = shape->fixIds;
    const int files = shape->files;
    const int rounds = shape->rounds;
    Korvex::Log::SetMinLogLevel(1);
    const std::string text = answer(fixIds, files);
    const answer_compare::Outcome library = answer_compare::outcomeOf(answer_compare::libraryReader, text);
    const answer_compare::Outcome reference = answer_compare::outcomeOf(reference::ParseJsonWithPropertyTree, text);
    // Equality alone is not enough: two readers that both refused the answer would compare equal,
    // and the timings would then measure failures.
    if (!(library == reference) || library.returned != "true") {
        std::cerr << "the readers differ on the answer\n";
        return 1;
    }
    std::printf("answer of %d fix IDs x %d files, %.1f MB\n", fixIds, files, text.size() / 1e6);
    std::printf("library reader        %8.1f ms\n", medianMs(answer_compare::libraryReader, text, rounds));
    std::printf("property-tree reader  %8.1f ms\n", medianMs(reference::ParseJsonWithPropertyTree, text, rounds));
    return 0;
}
