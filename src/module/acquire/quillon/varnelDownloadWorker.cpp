// The Quillon side of the download worker and its size monitor.

#include <curl/curl.h>

#include <string>

#include "Log.hpp"
#include "VarnelUpdatePackage.hpp"
#include "acquireImpVarnel.hpp"
#include "callbackText.hpp"
#include "curlText.hpp"
#include "downloadSession.hpp"
#include "quillonFileFamily.hpp"
#include "workerMessages.hpp"

namespace Korvex {
namespace {

// The package error code and libcurl's own code of a failed attempt, as the
// file step weighs them.
engine::AttemptEnd attemptEnd(int result, const VarnelUpdatePackage::LastAnswer& answer, long status)
{
    if (result == ERR_SUCCESS) {
        return engine::AttemptEnd::Done;
    }
    // The order of the tests matters where several hold: a cancelled attempt whose result is
    // ERR_TIMEOUT ends as Cancelled, not as TimedOut.
    if (answer.cancelled) {
        return engine::AttemptEnd::Cancelled;
    }
    if (answer.rangeRefused) {
        return engine::AttemptEnd::Refused;
    }
    if (result == ERR_TIMEOUT) {
        return engine::AttemptEnd::TimedOut;
    }
    if (result == ERR_DOWNLOAD_FILE) {
        return engine::AttemptEnd::ReceiveError;
    }
    if (answer.curlCode == CURLE_PARTIAL_FILE) {
        return engine::AttemptEnd::Cut;
    }
    // The status counts only together with libcurl's own HTTP error. If no earlier case applied,
    // 503 and 429 give ServerBusy, while 404 falls through to Other.
    if (answer.curlCode == CURLE_HTTP_RETURNED_ERROR && (status >= 500 || status == 429)) {
        return engine::AttemptEnd::ServerBusy;
    }
    return engine::AttemptEnd::Other;
}

typedef VarnelThreadSlotData Slots;

void send(StateType state, const std::string& text, int value = 0)
{
    engine::send<Slots>(state, text, value);
}

// The match is exact and case-sensitive; a file of a type not listed here is accepted by
// verifyArrived without a hash check.
bool isEnforcedType(const std::string& type)
{
    return type == "Fix" || type == "InstallXML";
}

}  // namespace

// The same lookup as in verifyArrived, so a file already present and one just fetched are held to
// the same hash.
std::string QuillonFileFamily::expectedHash(Package* package)
{
    return getVarnelUpdatePackageChecksum(package);
}

// Handing out the logger itself makes a mismatch of a present file read the same in the log as one
// found after a download.
engine::MismatchLog QuillonFileFamily::presentMismatchLog()
{
    return VarnelAcquireManagerImp::logChecksumMismatch;
}

void QuillonFileFamily::taken(Package* package)
{
    KLOG(3) << "File type = " << package->FileType();
}

std::string QuillonFileFamily::maskedUrl(Package* package)
{
    return package->getMaskedUrl();
}

std::string QuillonFileFamily::fileType(Package* package)
{
    return package->FileType();
}

// One attempt; the file step decides on the next (three under the default
// settings, after time-outs and receive errors only, each from an empty
// file).
engine::TransferOutcome QuillonFileFamily::transfer(int slot, Package* package, int fd, const std::string& path,
                                                    const engine::AttemptRequest& request)
{
    // The call returns only a code; the answer, status, failure text and hash stay on the package.
    // They are copied into the outcome below, before another attempt can run on the same package.
    const int result = package->downloadInto(Slots::getVarnelUpdateOrderContext(), &session, slot, fd, request);
    const VarnelUpdatePackage::LastAnswer& answer = package->getLastAnswer();
    engine::TransferOutcome outcome;
    outcome.ok = result == ERR_SUCCESS;
    outcome.end = attemptEnd(result, answer, package->getLastHttpStatus());
    outcome.validator = answer.validator;
    outcome.retryAfterSeconds = answer.retryAfterSeconds;
    outcome.failure.code = result;
    // The package's own failure text is the more specific one; the general message for the code
    // stands in only when it is empty.
    outcome.failure.text = package->getLastFailureText().empty() ? getErrMsginXml(result)
                                                                 : package->getLastFailureText();
    outcome.failure.httpStatus = package->getLastHttpStatus();
    outcome.failure.storeFailure = result == ERR_GENERATE_FILE;
    if (!outcome.ok) {
        outcome.failure.facts = package->getLastFailureFacts();
        // A failed attempt must not leave with FAILURE_NONE. Where the package recorded no kind,
        // ERR_GENERATE_FILE becomes FAILURE_STORE and any other code FAILURE_OTHER.
        if (outcome.failure.facts.kind == FAILURE_NONE) {
            outcome.failure.facts.kind = outcome.failure.storeFailure ? FAILURE_STORE : FAILURE_OTHER;
        }
    }
    // Copied for failed attempts too; an empty value tells verifyArrived that no hash was taken
    // during the transfer.
    outcome.receivedSha1 = package->getReceivedSha1();
    if (outcome.ok) {
        KLOG(3) << path << " download success begin to check sum";
    }
    return outcome;
}

// Enforced types must match their hash; the hash taken while the file was
// written is the file's, and only when it could not be taken is the file
// read again.
bool QuillonFileFamily::verifyArrived(Package* package, const std::string& path,
                                      const engine::TransferOutcome& outcome, engine::FileFailure& failure)
{
    if (!isEnforcedType(package->FileType())) {
        return true;
    }
    const std::string expected = getVarnelUpdatePackageChecksum(package);
    const bool matches = outcome.receivedSha1.empty()
                             ? VarnelAcquireManagerImp::checksumMatches(path, expected)
                             : VarnelAcquireManagerImp::knownChecksumMatches(path, outcome.receivedSha1, expected);
    if (!matches) {
        // Only the code, the kind and the text are replaced; the other fields of failure keep what
        // the caller put there.
        failure.code = ERR_CHECKSUM_MISMATCH;
        failure.facts.kind = FAILURE_CHECKSUM;
        // Without a hash from the transfer the file is hashed a second time here, just for the
        // message, because checksumMatches returns only its verdict.
        const std::string actual =
            outcome.receivedSha1.empty() ? VarnelAcquireManagerImp::getFileCheckSum(path) : outcome.receivedSha1;
        failure.text = getErrMsginXml(ERR_CHECKSUM_MISMATCH) + ": the file's SHA-1 is " + actual +
                       ", the service gave " + expected;
    }
    return matches;
}

bool QuillonFileFamily::fileFailed(int /*slot*/, Package* package, VarnelFixedIdData& entry,
                                   const engine::FileFailure& failure)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    entry.setErrorCode(failure.code, false);
    // transfer sets storeFailure for ERR_GENERATE_FILE alone, so a time-out or a receive error
    // does not raise this flag.
    if (failure.storeFailure) {
        packageFileFailed = true;
    }
    // The entry and the overall success flag are updated before the messages go out; the entry's
    // answer is kept and returned to the caller at the end.
    const bool completed = entry.finishFileAndCheckFixedId(file, false);
    Slots::setAllDownloadSucceed(false);
    // A failed file sends two messages with the same text, the failure first and then the end of
    // the file.
    send(STATE_FILE_FAILURE, callback_text::file(id, file));
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return completed;
}

void QuillonFileFamily::fixIdFinished(Package* package, VarnelFixedIdData& entry)
{
    const std::string id = package->getUpdateId();
    // Built once, so that the log line and the message sent below show the same progress counts.
    const std::string text = callback_text::join(engine::progressCounts<Slots>(), getErrMsginXml(entry.getErrorCode()));
    KLOG(4) << text;
    if (!entry.getIsFixedIdDownloadSuccess()) {
        send(STATE_FIXID_FAILURE, callback_text::join(id, text));
    } else {
        send(STATE_FIXID_SUCCESS, callback_text::join(id, text), ERR_NO_PACKAGE_FOR_SOME_FIXIDS);
    }
}

// The result is 0 however the downloads went, so a failure cannot be read from it.
int download_pkg_thread_varnel(QuillonFileStep& step, int slot)
{
    step(slot);
    return 0;
}

// The strings are taken by value, so the monitor has its own copies even if the caller's are gone
// while it runs.
int check_filesize_thread_varnel(int slot, std::string fileName, std::string path)
{
    engine::monitorFileSize<Slots>(slot, fileName, path);
    return 0;
}

}  // namespace Korvex
