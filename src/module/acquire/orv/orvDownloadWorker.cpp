// The download worker and the size monitor of an orv acquisition.

#include <atomic>
#include <string>

#include <boost/filesystem.hpp>

#include "Log.hpp"
#include "callbackText.hpp"
#include "acquireImp.hpp"
#include "fileChecksum.hpp"
#include "monitoredTransfer.hpp"
#include "orvExceptionCodes.hpp"
#include "orvThreadSlotData.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "sizeUnits.hpp"
#include "workerMessages.hpp"
#include "varnelFileNames.hpp"

namespace Korvex {
namespace {

const char* const kUnknownException = "Get an unknown exception!";
const char* const kNotAFileName = "Not a file name of the download directory";

typedef ThreadSlotData Slots;

std::atomic<engine::SizeMonitorThreads*> runMonitors(nullptr);

std::string progressCounts()
{
    return engine::progressCounts<Slots>();
}

void send(StateType state, const std::string& text, int value = 0)
{
    engine::send<Slots>(state, text, value);
}

FixedIdData& fixedIdEntry(const std::string& id)
{
    return engine::fixedIdEntry<Slots>(id);
}

struct FileOutcome {
    bool completedFixId = false;  // this file finished its fix ID
    bool withdrawn = false;       // the package went back to the queue
    int code = 0;                 // the worker's return value
};

// A file that did not arrive: finished as failed, then state 1.
FileOutcome failFile(FixedIdData& entry, const std::string& id, const std::string& file)
{
    FileOutcome outcome;
    outcome.completedFixId = entry.finishFileAndCheckFixedId(file, false);
    Slots::setAllDownloadSucceed(false);
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return outcome;
}

// Runs the library's download with the slot's size monitor going; the text
// of a failure, empty when it succeeded.
struct Transfer {
    bool ok = false;
    bool orvFailure = false;
    int code = 0;
    std::string text;
};

Transfer transfer(int slot, orvl::UpdatePackage* package, const std::string& file)
{
    engine::MonitoredTransfer<Slots> monitor(OrvRunSizeMonitors::current(), slot, file, check_filesize_thread);
    Transfer result;
    try {
        package->setCompareSizeEnabled(false);
        package->download(Slots::getUpdateOrderContext());
        result.ok = true;
    } catch (const orvl::ORVException& error) {
        result.orvFailure = true;
        result.text = error.getText();
        result.code = orvDownloadFailureCode(error);
    } catch (...) {
        result.text = kUnknownException;
        result.code = RUN_DOWNLOAD_FAILED;
    }
    // Ends the monitor at once, before any report: a package handed to
    // another slot must not be watched twice.
    monitor.finish();
    return result;
}

FileOutcome handleFailure(int slot, orvl::UpdatePackage* package, FixedIdData& entry, const Transfer& result)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    if (Slots::getAcquireType() == ACQUIRE_BY_FIXID) {
        send(STATE_ERROR, result.text, result.code);
        // The run must not end as a success when its file did not arrive.
        Slots::setAllDownloadSucceed(false);
        FileOutcome outcome;
        outcome.code = result.code;
        return outcome;
    }
    if (result.orvFailure && isOrvTransferFailure(result.text)) {
        entry.setFileDownloadedSize(file, 0);
        int available = Slots::withdrawSlotAndRequeue(slot, package);
        if (available > 0) {
            send(STATE_SLOT_WITHDRAWN, callback_text::join(callback_text::file(id, file), result.text));
            send(STATE_SLOT_WITHDRAWN, "After adjusting, available threadSlot count is: " + std::to_string(available));
            send(STATE_SLOT_WITHDRAWN, id + ":  push " + file + " in cache again");
            FileOutcome outcome;
            outcome.withdrawn = true;
            return outcome;
        }
    }
    send(STATE_FILE_FAILURE, callback_text::join(callback_text::file(id, file), result.text));
    return failFile(entry, id, file);
}

FileOutcome fetchFile(int slot, orvl::UpdatePackage* package, FixedIdData& entry, const std::string& path)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    send(STATE_FILE_NEEDED, callback_text::file(id, file));
    if (!isSafeDownloadFilename(file)) {
        // Joined to the directory such a name would name the directory, its
        // parent or a file elsewhere: nothing is removed, created or fetched.
        KLOG(3) << "refusing to download " << id << ": the file name \"" << file
                << "\" names no file in the download directory";
        send(STATE_FILE_FAILURE, callback_text::join(callback_text::file(id, file), kNotAFileName));
        return failFile(entry, id, file);
    }
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path, ignored);
    send(STATE_FILE_DOWNLOAD_BEGIN, callback_text::file(id, file));
    send(STATE_FILE_SIZE, callback_text::fileSize(id, file, convertBytetoKByte(package->getSize())));

    Transfer result = transfer(slot, package, file);
    if (!result.ok) {
        return handleFailure(slot, package, entry, result);
    }
    FileOutcome outcome;
    outcome.completedFixId = entry.finishFileAndCheckFixedId(file, true);
    send(STATE_FILE_SUCCESS, callback_text::file(id, file));
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return outcome;
}

FileOutcome handleFile(int slot, orvl::UpdatePackage* package, FixedIdData& entry, bool report)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    const std::string path = package->getDownloadPathname() + "/" + file;
    if (entry.markFixedIdStarted()) {
        send(STATE_FIXID_BEGIN, callback_text::join(id, progressCounts()));
    }
    if (isSafeDownloadFilename(file) && AcquireManagerImp::checksumMatches(path, getChecksum(package))) {
        FileOutcome outcome;
        if (!report) {
            outcome.completedFixId = entry.finishFileAndCheckFixedId(file, true);
            send(STATE_FILE_PRESENT, callback_text::file(id, file));
        }
        return outcome;
    }
    if (report) {
        send(STATE_REPORT_FILE_NEEDED, callback_text::file(id, file));
        return FileOutcome();
    }
    return fetchFile(slot, package, entry, path);
}

}  // namespace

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

std::string getChecksum(orvl::UpdatePackage* package)
{
    if (package == nullptr) {
        return std::string();
    }
    std::size_t length = 0;
    const unsigned char* hash = package->getFileHash(&length);
    return hash == nullptr ? std::string() : engine::toLowerHex(hash, length);
}

int download_pkg_thread(int slot)
{
    orvl::UpdatePackage* package = Slots::getThreadSlotDatas()[slot].getUpdatePackage();
    const std::string id = package->getUpdateId();
    FixedIdData& entry = fixedIdEntry(id);
    bool report = Slots::getIsReport();
    FileOutcome outcome;
    if (entry.getIsFixedIdExist()) {
        if (entry.markFixedIdFinished()) {
            send(report ? STATE_REPORT_FIXID_PRESENT : STATE_FIXID_PRESENT, callback_text::join(id, progressCounts()));
        }
    } else {
        outcome = handleFile(slot, package, entry, report);
    }
    if (outcome.completedFixId) {
        send(entry.getIsFixedIdDownloadSuccess() ? STATE_FIXID_SUCCESS : STATE_FIXID_FAILURE,
             callback_text::join(id, progressCounts()));
    }
    Slots::releaseSlot(slot);
    return outcome.code;
}

int check_filesize_thread(int slot, std::string fileName)
{
    engine::monitorFileSize<Slots>(slot, fileName);
    return 0;
}

OrvRunSizeMonitors::OrvRunSizeMonitors()
    : monitors([](int slot, const std::string& fileName) { check_filesize_thread(slot, fileName); })
{
    runMonitors.store(&monitors);
}

OrvRunSizeMonitors::~OrvRunSizeMonitors()
{
    runMonitors.store(nullptr);
}

engine::SizeMonitorThreads* OrvRunSizeMonitors::current()
{
    return runMonitors.load();
}

}  // namespace Korvex
