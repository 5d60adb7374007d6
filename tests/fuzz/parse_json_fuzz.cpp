// Arbitrary bytes as a service answer: the library's reader and the
// property-tree reader it replaced must make the same of them (return value
// or exception, result, output, log); any difference ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JsonInterface.hpp"
#include "answerReaderComparison.hpp"
#include "ptreeAnswerReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const answer_compare::Outcome reference =
        answer_compare::outcomeOf(reference::ParseJsonWithPropertyTree, text);
    for (const auto& reader : {answer_compare::libraryReader, answer_compare::libraryReaderGivenUp}) {
        const answer_compare::Outcome library = answer_compare::outcomeOf(reader, text);
        if (!(library == reference)) {
            std::fprintf(stderr, "readers differ\n--- library\n%s--- property tree\n%s",
                         library.describe().c_str(), reference.describe().c_str());
            std::abort();
        }
    }
    return 0;
}
