// The orv side of the download worker and its size monitor.

#include <functional>
#include <string>

#include "Log.hpp"
#include "acquireImp.hpp"
#include "callbackText.hpp"
#include "curlText.hpp"
#include "fileChecksum.hpp"
#include "orvExceptionCodes.hpp"
#include "orvFileFamily.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "sizeUnits.hpp"
#include "workerMessages.hpp"

namespace Korvex {
namespace {

// Fits the client library's packages to the shared download worker. OrvFileFamily::transfer turns
// whatever the library throws into an outcome, and the text, code and withdrawable flag in it are
// what withdraw and fileFailed decide by. The acquire type, the order context and the overall
// success flag live in the static slot table, which the workers share and which the run reads for
// its result. The free functions at the end are thin entry points to the engine's templates, apart
// from getChecksum, which supplies the hash text.
const char* const kUnknownException = "Get an unknown exception!";

typedef ThreadSlotData Slots;

void send(StateType state, const std::string& text, int value = 0)
{
    engine::send<Slots>(state, text, value);
}

}  // namespace

std::string OrvFileFamily::expectedHash(Package* package)
{
    return getChecksum(package);
}

std::string OrvFileFamily::maskedUrl(Package* package)
{
    return zvfile::maskUrl(package->getSourceLocation());
}

// A by-target transfer failure while other slots remain: the slot is
// withdrawn and the package queued again for another.
bool OrvFileFamily::withdraw(int slot, Package* package, FixedIdData& entry, const engine::FileFailure& failure)
{
    if (Slots::getAcquireType() == ACQUIRE_BY_FIXID || !failure.withdrawable) {
        return false;
    }
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    entry.setFileDownloadedSize(file, 0);
    const int available = Slots::withdrawSlotAndRequeue(slot, package);
    if (available <= 0) {
        return false;
    }
    send(STATE_SLOT_WITHDRAWN, callback_text::join(callback_text::file(id, file), failure.text));
    send(STATE_SLOT_WITHDRAWN, callback_text::slotsLeft(available));
    send(STATE_SLOT_WITHDRAWN, callback_text::requeued(id, file));
    return true;
}

// One attempt of the library's download, always from an empty file (the
// library cannot go on from an offset), drawing on the run's rate budget and
// stopped by its cancel at the next piece.
engine::TransferOutcome OrvFileFamily::transfer(int /*slot*/, Package* package, int fd, const std::string& /*path*/,
                                                const engine::AttemptRequest& request)
{
    engine::TransferOutcome outcome;
    engine::TransferControl* control = request.control;
    try {
        package->setCompareSizeEnabled(false);
        std::function<bool(std::size_t)> gate;
        if (control != nullptr) {
            gate = [control](std::size_t bytes) { return control->draw(bytes); };
        }
        package->downloadInto(Slots::getUpdateOrderContext(), fd, gate);
        outcome.ok = true;
        // The client library checks the hash itself: what arrived has it.
        outcome.receivedSha1 = getChecksum(package);
    } catch (const orvl::ORVException& error) {
        outcome.failure.text = error.getText();
        outcome.failure.familyCode = orvDownloadFailureCode(error);
        outcome.failure.facts = orvFailureFacts(error);
        outcome.failure.httpStatus = outcome.failure.facts.httpStatus;
        // A write that failed (a full disk) fails on any slot: not retried.
        outcome.failure.storeFailure = error.getMessage().getIdAsInt() == orvl::ORVMessage::CmnWriteFileError;
        outcome.failure.withdrawable = !outcome.failure.storeFailure && isOrvTransferFailure(outcome.failure.text);
        outcome.end = error.getMessage().getKey() == "Cmn.DownloadTimeout" ? engine::AttemptEnd::TimedOut
                      : outcome.failure.withdrawable                        ? engine::AttemptEnd::ReceiveError
                                                                            : engine::AttemptEnd::Other;
    } catch (...) {
        outcome.failure.text = kUnknownException;
        outcome.failure.familyCode = RUN_DOWNLOAD_FAILED;
        outcome.failure.facts.kind = FAILURE_OTHER;
    }
    return outcome;
}

bool OrvFileFamily::fileFailed(int /*slot*/, Package* package, FixedIdData& entry, const engine::FileFailure& failure)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    // A file the download directory cannot take fails as the client
    // library's own failure to make the directory does.
    const bool cannotStore = failure.familyCode < 0 && failure.storeFailure;
    const std::string text =
        cannotStore ? orvl::ORVMessage::getString("createDirFailed") + ": " + failure.text : failure.text;
    if (failure.storeFailure) {
        storeFailed_ = true;
    }
    // A fix-ID run ends a failed file as a target run does: the file failed
    // and its fix ID finishes as failed, so that no caller counts it as
    // merely unfinished.
    Slots::setAllDownloadSucceed(false);
    send(STATE_FILE_FAILURE, callback_text::join(callback_text::file(id, file), text));
    const bool completed = entry.finishFileAndCheckFixedId(file, false);
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return completed;
}

void OrvFileFamily::fixIdFinished(Package* package, FixedIdData& entry)
{
    send(entry.getIsFixedIdDownloadSuccess() ? STATE_FIXID_SUCCESS : STATE_FIXID_FAILURE,
         callback_text::join(package->getUpdateId(), engine::progressCounts<Slots>()));
}

long long convertBytetoKByte(long long bytes)
{
    return engine::bytesToKiB(bytes);
}

bool compareByFixedIdSize(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b)
{
    return engine::compareFixedIdSums(a, b);
}

void sortPkgByFixedIdSize(std::vector<orvl::UpdatePackage*>& packages)
{
    engine::sortByFixedIdSize(packages);
}

// Gives two lower-case hex digits per hash byte, so a 20-byte SHA-1 becomes 40 digits, the form
// getFileCheckSum returns. Empty means there is no package or no hash.
std::string getChecksum(orvl::UpdatePackage* package)
{
    if (package == nullptr) {
        return std::string();
    }
    std::size_t length = 0;
    const unsigned char* hash = package->getFileHash(&length);
    return hash == nullptr ? std::string() : engine::toLowerHex(hash, length);
}

// The 0 says nothing about success: failures are recorded in the slot table.
int download_pkg_thread(OrvFileStep& step, int slot)
{
    step(slot);
    return 0;
}

int check_filesize_thread(int slot, std::string fileName, std::string path)
{
    engine::monitorFileSize<Slots>(slot, fileName, path);
    return 0;
}

}  // namespace Korvex
