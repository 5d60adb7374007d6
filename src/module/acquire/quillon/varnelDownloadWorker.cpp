// The Quillon side of the download worker and its size monitor.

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

constexpr int kAttempts = 3;

typedef VarnelThreadSlotData Slots;

void send(StateType state, const std::string& text, int value = 0)
{
    engine::send<Slots>(state, text, value);
}

bool isEnforcedType(const std::string& type)
{
    return type == "Fix" || type == "InstallXML";
}

}  // namespace

std::string QuillonFileFamily::expectedHash(Package* package)
{
    return getVarnelUpdatePackageChecksum(package);
}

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

// Up to three attempts; only time-outs and receive errors are retried,
// each from an empty file.
engine::TransferOutcome QuillonFileFamily::transfer(int slot, Package* package, int fd, const std::string& path)
{
    int result = ERR_SUCCESS;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1 && !engine::emptyFile(fd)) {
            result = ERR_GENERATE_FILE;
            break;
        }
        result = package->downloadInto(Slots::getVarnelUpdateOrderContext(), &session, slot, fd);
        if (result == ERR_TIMEOUT) {
            KLOG(3) << "download " << path << " timeout, retry it.";
        } else if (result == ERR_DOWNLOAD_FILE) {
            KLOG(3) << "failure in downloading " << path << ", retry it.";
        } else {
            break;
        }
    }
    engine::TransferOutcome outcome;
    outcome.ok = result == ERR_SUCCESS;
    outcome.failure.code = result;
    outcome.failure.text = package->getLastFailureText().empty() ? getErrMsginXml(result)
                                                                 : package->getLastFailureText();
    outcome.failure.httpStatus = package->getLastHttpStatus();
    outcome.failure.storeFailure = result == ERR_GENERATE_FILE;
    if (!outcome.ok) {
        outcome.failure.facts = package->getLastFailureFacts();
        if (outcome.failure.facts.kind == FAILURE_NONE) {
            outcome.failure.facts.kind = outcome.failure.storeFailure ? FAILURE_STORE : FAILURE_OTHER;
        }
    }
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
        failure.code = ERR_CHECKSUM_MISMATCH;
        failure.facts.kind = FAILURE_CHECKSUM;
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
    if (failure.storeFailure) {
        packageFileFailed = true;
    }
    const bool completed = entry.finishFileAndCheckFixedId(file, false);
    Slots::setAllDownloadSucceed(false);
    send(STATE_FILE_FAILURE, callback_text::file(id, file));
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return completed;
}

void QuillonFileFamily::fixIdFinished(Package* package, VarnelFixedIdData& entry)
{
    const std::string id = package->getUpdateId();
    const std::string text = callback_text::join(engine::progressCounts<Slots>(), getErrMsginXml(entry.getErrorCode()));
    KLOG(4) << text;
    if (!entry.getIsFixedIdDownloadSuccess()) {
        send(STATE_FIXID_FAILURE, callback_text::join(id, text));
    } else {
        send(STATE_FIXID_SUCCESS, callback_text::join(id, text), ERR_NO_PACKAGE_FOR_SOME_FIXIDS);
    }
}

int download_pkg_thread_varnel(QuillonFileStep& step, int slot)
{
    step(slot);
    return 0;
}

int check_filesize_thread_varnel(int slot, std::string fileName, std::string path)
{
    engine::monitorFileSize<Slots>(slot, fileName, path);
    return 0;
}

}  // namespace Korvex
