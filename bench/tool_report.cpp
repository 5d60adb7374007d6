// Times what the tool does with a run beside the library's work, on a run
// shaped like the benchmark's sets (N fix IDs of F files each, every file
// fetched): taking in the content node, the file list and each file's
// messages and outcome, then the summary and the JSON report.
//   zevavoruri-bench-tool-report [FIXIDS FILES [ROUNDS]]
// Prints the median of each step in milliseconds and the report's size.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cliOptions.hpp"
#include "runShape.hpp"
#include "jsonReport.hpp"
#include "runModel.hpp"
#include "summary.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what is written and keeps none of it; buffered as the tool's file
// buffer is, so that what is timed is the writing, not this sink.
class CountingBuffer : public std::streambuf {
public:
    // The whole array is the put area, with no slot held back for the character that overflow
    // receives, because overflow empties the area before storing it.
    CountingBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    // Adds what is still pending in the buffer, so no flush is needed first. After 70000
    // characters, 65536 were counted by one overflow and 4464 are pending.
    std::size_t count() const { return counted_ + static_cast<std::size_t>(pptr() - pbase()); }

protected:
    // Entered when the put area is full. The order matters: count the pending characters, reset
    // the area, then store c, which now has room and cannot call overflow again. not_eof turns
    // even an eof argument into a success value, so the stream stays good.
    int_type overflow(int_type c) override
    {
        counted_ += static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    std::array<char, 64 * 1024> buffer_{};
    std::size_t counted_ = 0;
};

// The files must stand grouped by fix ID, in the order of node.packages: tellRun walks both lists
// side by side.
struct Run {
    Korvex::ContentNode node;
    std::vector<Korvex::FileFacts> files;
};

// Builds the run once in memory, so that the timed steps do not include making the test data.
// Package IDs start at 1, and each file carries the same ID text as its package.
Run makeRun(int fixIds, int filesPerFix)
{
    Run run;
    run.node.machineType = "7X06";
    run.node.operatingSystem = "NONE";
    run.node.fixIdCount = fixIds;
    for (int fix = 0; fix < fixIds; ++fix) {
        char id[32];
        std::snprintf(id, sizeof id, "bench-d-%05d", fix + 1);
        // The size is filesPerFix because every file below declares 1024 bytes, which is 1 KiB
        // each.
        Korvex::_PACKAGEDATA package;
        package.fixId = id;
        package.component = "Fix";
        package.description = "null";
        package.status = "Not Started";
        package.sizeKiB = filesPerFix;
        run.node.packages.push_back(package);
        for (int file = 0; file < filesPerFix; ++file) {
            char name[32];
            // Numbers files across the whole run, so no name repeats between fix IDs: with 2 files
            // each, fix 3, file 1 becomes d_d_00007.bin.
            std::snprintf(name, sizeof name, "d_d_%05d.bin", fix * filesPerFix + file);
            // Filled by position, so the values must follow the order of the members of FileFacts.
            run.files.push_back(Korvex::FileFacts{id, name, std::string("https://127.0.0.1:44321/d/") + name,
                                                  "0123456789abcdef0123456789abcdef01234567", 1024, "Fix"});
        }
    }
    return run;
}

// What the library tells of a run, as the tool's session hands it on.
void tellRun(zvcli::RunModel& model, const Run& run)
{
    model.onStateMessage(Korvex::STATE_TARGET_BEGIN, "7X06:NONE", 0);
    model.onContentNode(run.node, true);
    model.onRunFiles(run.files);
    const std::string n = std::to_string(run.node.packages.size());
    int done = 0;
    // Kept across packages and never reset, so the file list is walked once in total rather than
    // searched for each fix ID.
    std::size_t next = 0;
    for (const auto& package : run.node.packages) {
        const std::string& id = package.fixId;
        // The text is ID, total and number finished so far: bench-d-00001:10000:0 for the first of
        // 10000.
        model.onStateMessage(Korvex::STATE_FIXID_BEGIN, id + ":" + n + ":" + std::to_string(done), 0);
        // Stops at the first file of another fix ID. A file out of group order would hold up the
        // walk, and it and the files after it would not be told.
        for (; next < run.files.size() && run.files[next].fixId == id; ++next) {
            const std::string text = id + ":" + run.files[next].fileName;
            model.onStateMessage(Korvex::STATE_FILE_NEEDED, text, 0);
            model.onStateMessage(Korvex::STATE_FILE_DOWNLOAD_BEGIN, text, 0);
            model.onStateMessage(Korvex::STATE_FILE_SIZE, text + ":1", 0);
            Korvex::FileOutcome outcome;
            outcome.fixId = id;
            outcome.fileName = run.files[next].fileName;
            outcome.status = Korvex::FILE_OUTCOME_FETCHED;
            outcome.url = run.files[next].url;
            outcome.expectedSha1 = run.files[next].expectedSha1;
            // Equal to the expected hash, as for a file that arrived intact.
            outcome.actualSha1 = run.files[next].expectedSha1;
            outcome.declaredBytes = 1024;
            outcome.bytesWritten = 1024;
            model.onFileOutcome(outcome);
            model.onStateMessage(Korvex::STATE_FILE_SUCCESS, text, 0);
            model.onStateMessage(Korvex::STATE_FILE_DONE, text, 0);
        }
        // Raised before the closing message, so that its count includes this fix ID: the first one
        // ends with :1:Success.
        ++done;
        model.onStateMessage(Korvex::STATE_FIXID_SUCCESS, id + ":" + n + ":" + std::to_string(done) + ":Success", 12);
    }
    model.onStateMessage(Korvex::STATE_ACQUIRE_COMPLETE, "", 0);
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const auto shape = bench::runShape(argc, argv, "zevavoruri-bench-tool-report");
    if (!shape) return 64;
    const int fixIds = shape->fixIds;
    const int files = shape->files;
    const int rounds = shape->rounds;
    const Run run = makeRun(fixIds, files);
    zvcli::AcquireOptions options;
    options.machineTypes = {"7X06"};
    options.downloadDirectory = "/nonexistent/downloads";
    std::vector<double> model, summary, report;
    std::size_t reportBytes = 0, summaryBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // Each round starts with an empty model, and constructing it is part of the measured time.
        zvcli::RunModel m(options.downloadDirectory);
        tellRun(m, run);
        model.push_back(msSince(start));
        // Checked outside the timed part, so a model that dropped messages is not reported as a
        // fast one. The default shape must give 10000 succeeded fix IDs and 20000 files.
        const zvcli::Totals totals = m.totals();
        if (totals.succeeded != fixIds || totals.files != fixIds * files) {
            std::cerr << "the model did not take in the run: " << totals.succeeded << " fix IDs succeeded, "
                      << totals.files << " files\n";
            return 1;
        }

        zvcli::SummaryContext context{{}, std::nullopt, 1.0, options.downloadDirectory, false};
        start = Clock::now();
        summaryBytes = zvcli::formatSummary(m, context, 0).size();
        summary.push_back(msSince(start));

        // A new sink each round, so its count is the size of one report and not a running sum.
        CountingBuffer sink;
        std::ostream out(&sink);
        zvcli::ReportInput input{options, "none", "none", m, {}, {}, 0, m.queries(), std::nullopt, {}, {}};
        // Taken after the input is built, so gathering the queries and other arguments does not
        // count as report writing.
        start = Clock::now();
        zvcli::writeJsonReport(out, input);
        report.push_back(msSince(start));
        if (!out.good()) {
            std::cerr << "the report could not be written\n";
            return 1;
        }
        // Overwritten each round, so the size printed below is that of the last report.
        reportBytes = sink.count();
    }
    std::printf("run of %d fix IDs x %d files, every file fetched; median of %d rounds\n", fixIds, files, rounds);
    std::printf("model takes in the run   %8.1f ms\n", bench::median(model));
    std::printf("summary (%.1f MB)        %8.1f ms\n", summaryBytes / 1e6, bench::median(summary));
    std::printf("JSON report (%.1f MB)    %8.1f ms\n", reportBytes / 1e6, bench::median(report));
    return 0;
}
