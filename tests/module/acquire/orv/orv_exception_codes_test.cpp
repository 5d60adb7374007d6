// The codes of the client library's failures: what a run and what a worker
// make of an exception's text and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvExceptionCodes.hpp"
#include "orvl/ORVException.hpp"

namespace {

// Takes the wording from the library's own messages, so the cases follow that wording instead of
// repeating it.
std::string text(const std::string& key)
{
    return orvl::ORVMessage::getString(key);
}

TEST(OrvExceptionCodes, RunAndWorkerCodesFromTextAndMessage)
{
    struct Case {
        const char* label;
        std::string text;
        std::string message;
        int run;
        int worker;
    };
    // The rows also fix which sign wins. A web service call text beats a failed directory, giving
    // 9 and not 2, and a download error message beats a not-found text, giving 1 and not 3. Texts
    // are found anywhere in the string, as the row with "x" and "y" around it shows. Run and
    // worker differ only for an update that was not found: 3 for the run, 5 for the worker.
    const std::vector<Case> cases = {
        {"other", "the service is away", "", 5, 5},
        {"create dir", "x " + text("createDirFailed") + " y", "", 2, 2},
        {"update not found", text("Upd.UpdateNotFound") + ": ptf/x", "Upd.UpdateNotFound", 3, 5},
        {"connectivity path", "Error preparing connectivity path: no file", "", 9, 9},
        {"web service call", "Error preparing web service call", "Cmn.ServiceCallError", 9, 9},
        {"not found but a download error", text("Upd.UpdateNotFound"), "Cmn.DownloadFileError", 1, 1},
        {"create dir then web call", text("createDirFailed") + " Error preparing web service call", "", 9, 9},
        {"download error", text("Cmn.DownloadFileError") + ": f.bin: HTTP 404", "Cmn.DownloadFileError", 1, 1},
        {"time-out", text("Cmn.DownloadTimeout") + ": f.bin: stalled", "Cmn.DownloadTimeout", 5, 5},
    };
    for (const Case& c : cases) {
        const orvl::ORVException error(c.text, orvl::ORVMessage(c.message));
        EXPECT_EQ(Korvex::orvRunFailureCode(error), c.run) << c.label;
        EXPECT_EQ(Korvex::orvDownloadFailureCode(error), c.worker) << c.label;
    }
}

// Transfer errors and time-outs send a package to another slot; other
// failures of a download do not.
TEST(OrvExceptionCodes, TransferFailures)
{
    EXPECT_TRUE(Korvex::isOrvTransferFailure(text("Cmn.DownloadFileError") + ": f.bin: HTTP 503"));
    // A time-out has the general code 5 in the table above, yet it counts as a transfer failure
    // here, so the code alone cannot tell whether a package should move to another slot.
    EXPECT_TRUE(Korvex::isOrvTransferFailure(text("Cmn.DownloadTimeout") + ": f.bin: stalled"));
    EXPECT_FALSE(Korvex::isOrvTransferFailure(text("createDirFailed") + ": /d"));
    EXPECT_FALSE(Korvex::isOrvTransferFailure("Error preparing connectivity path"));
}

}  // namespace
