// The download worker and the size monitor of a Quillon acquisition.

#include <string>


#include "Log.hpp"
#include "VarnelUpdatePackage.hpp"
#include "acquireImpVarnel.hpp"
#include "callbackText.hpp"
#include "curlText.hpp"
#include "downloadSession.hpp"
#include "monitoredTransfer.hpp"
#include "quillonTransfer.hpp"
#include "varnelFileNames.hpp"
#include "varnelFileOwners.hpp"
#include "varnelLeftovers.hpp"
#include "varnelThreadSlotData.hpp"
#include "workerMessages.hpp"

namespace Korvex {
namespace {

constexpr int kAttempts = 3;

typedef VarnelThreadSlotData Slots;

std::string progressCounts()
{
    return engine::progressCounts<Slots>();
}

void send(StateType state, const std::string& text, int value = 0)
{
    engine::send<Slots>(state, text, value);
}

VarnelFixedIdData& fixedIdEntry(const std::string& id)
{
    return engine::fixedIdEntry<Slots>(id);
}

// Up to three attempts; only time-outs and receive errors are retried.
int downloadWithRetries(VarnelUpdatePackage* package, const std::string& path)
{
    int result = ERR_SUCCESS;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = package->download(Slots::getVarnelUpdateOrderContext());
        if (result == ERR_TIMEOUT) {
            KLOG(3) << "download " << path << " timeout, retry it.";
        } else if (result == ERR_DOWNLOAD_FILE) {
            KLOG(3) << "failure in downloading " << path << ", retry it.";
        } else {
            break;
        }
    }
    return result;
}

bool isEnforcedType(const std::string& type)
{
    return type == "Fix" || type == "InstallXML";
}

// The hash taken while the file was written is the file's; only when it
// could not be taken is the file read again.
bool downloadedChecksumMatches(VarnelUpdatePackage* package, const std::string& path)
{
    const std::string expected = getVarnelUpdatePackageChecksum(package);
    const std::string received = package->getReceivedSha1();
    if (received.empty()) {
        return VarnelAcquireManagerImp::checksumMatches(path, expected);
    }
    return VarnelAcquireManagerImp::knownChecksumMatches(path, received, expected);
}

// Fetches one file with its size monitor running; true when it arrived and,
// for enforced types, matches its checksum.
bool fetchFile(int slot, VarnelUpdatePackage* package, VarnelFixedIdData& entry, const std::string& path)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    send(STATE_FILE_NEEDED, callback_text::file(id, file));
    if (!isSafeDownloadFilename(file)) {
        // Joined to the directory such a name would name the directory
        // itself or its parent: never remove or create anything for it.
        KLOG(3) << "refusing to download " << zvfile::maskUserInfo(id) << ": the file name \"" << file
                << "\" from the service names no file in the download directory";
        entry.setErrorCode(ERR_GENERATE_FILE, false);
        return false;
    }
    // Only a file or symlink goes; a directory at the path is the user's and
    // stays, and this file fails. Any other failure to remove is left to the
    // creation of the file, which never writes through what stands there.
    if (removeFileAtPath(path) == PathRemoval::IsDirectory) {
        KLOG(3) << "Cannot store " << path << ": a directory stands at the path; it stays, and file " << file
                << " of " << zvfile::maskUserInfo(id) << " fails.";
        entry.setErrorCode(ERR_GENERATE_FILE, false);
        return false;
    }
    send(STATE_FILE_DOWNLOAD_BEGIN, callback_text::file(id, file));
    send(STATE_FILE_SIZE, callback_text::fileSize(id, file, convertBytetoKByteVarnel(package->getSize())));

    DownloadSession* session = DownloadSession::current();
    // The session's kept monitor thread for the slot, or outside a run's
    // session a thread of its own.
    engine::MonitoredTransfer<Slots> monitor(session != nullptr ? &session->sizeMonitors() : nullptr, slot, file,
                                             check_filesize_thread_varnel);
    int result = ERR_SUCCESS;
    {
        LentDownloadHandle lend(session != nullptr ? session->slotHandle(slot) : nullptr);
        result = downloadWithRetries(package, path);
    }
    entry.setErrorCode(result, false);
    if (result == ERR_GENERATE_FILE) {
        packageFileFailed = true;
    }
    monitor.finish();

    if (result != ERR_SUCCESS) {
        return false;
    }
    KLOG(3) << path << " download success begin to check sum";
    if (isEnforcedType(package->FileType()) && !downloadedChecksumMatches(package, path)) {
        entry.setErrorCode(ERR_CHECKSUM_MISMATCH, false);
        return false;
    }
    return true;
}

// Removes the failed fix ID's own leftovers: regular files and symlinks
// named as the failed file's base name, or that name followed by "." and an
// extension; never a directory, never a name another fix ID of the
// acquisition owns, nothing when the base is empty or ".".
void deleteLeftovers(const std::string& id, const std::string& directory, const std::string& file)
{
    const LeftoverBase base = leftoverBase(file);
    if (base.base.empty()) {
        KLOG(3) << "Delete file due to some errors(see in ac_result): nothing, the file name \"" << file
                << "\" has no base name of its own";
        return;
    }
    KLOG(3) << "Delete file due to some errors(see in ac_result): " << directory << "/" << base.base
            << (base.exactOnly ? "" : "[.*]");
    std::vector<std::string> removed =
        removeLeftovers(directory, file, [&id](const std::string& name) {
            return VarnelFileOwners::ownedByOtherFixId(name, id);
        });
    for (const std::string& name : removed) {
        KLOG(4) << "Deleted " << directory << "/" << name;
    }
}

void reportFixedIdFinished(const std::string& id, VarnelFixedIdData& entry, const std::string& directory,
                           const std::string& file)
{
    const std::string text = callback_text::join(progressCounts(), getErrMsginXml(entry.getErrorCode()));
    KLOG(4) << text;
    if (!entry.getIsFixedIdDownloadSuccess()) {
        deleteLeftovers(id, directory, file);
        send(STATE_FIXID_FAILURE, callback_text::join(id, text));
    } else {
        send(STATE_FIXID_SUCCESS, callback_text::join(id, text), ERR_NO_PACKAGE_FOR_SOME_FIXIDS);
    }
}

// A file whose name an earlier fix ID of the acquisition stores with another
// expected hash: it fails without touching the file, which stays the earlier
// one's. True when it completed the fix ID.
bool conflictingFile(VarnelUpdatePackage* package, VarnelFixedIdData& entry, bool report)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    std::string owner;
    std::string ownerHash;
    VarnelFileOwners::firstOwner(file, owner, ownerHash);
    const std::string shownId = zvfile::maskUserInfo(id);
    const std::string shownOwner = zvfile::maskUserInfo(owner);
    KLOG(3) << "File name conflict: " << shownId << " lists " << file << " with SHA-1 \""
            << getVarnelUpdatePackageChecksum(package) << "\", but " << shownOwner
            << " of this acquisition stores a file of that name with SHA-1 \"" << ownerHash << "\"; " << shownId
            << " fails and the file of " << shownOwner << " stays.";
    if (report) {
        return false;
    }
    send(STATE_FILE_NEEDED, callback_text::file(id, file));
    entry.setErrorCode(ERR_FILE_NAME_CONFLICT, false);
    bool completed = entry.finishFileAndCheckFixedId(file, false);
    Slots::setAllDownloadSucceed(false);
    send(STATE_FILE_FAILURE, callback_text::file(id, file));
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return completed;
}

// Steps for a fix ID not present before the run; true when this file
// completed the fix ID.
bool handleFile(int slot, VarnelUpdatePackage* package, VarnelFixedIdData& entry, bool report)
{
    const std::string id = package->getUpdateId();
    const std::string file = package->getDownloadFilename();
    const std::string path = package->getDownloadPathname() + "/" + file;
    if (entry.markFixedIdStarted()) {
        send(STATE_FIXID_BEGIN, callback_text::join(id, progressCounts()));
    }
    if (VarnelFileOwners::isConflict(package)) {
        return conflictingFile(package, entry, report);
    }
    if (isSafeDownloadFilename(file) &&
        VarnelAcquireManagerImp::isVerifiedPresent(path, getVarnelUpdatePackageChecksum(package))) {
        if (report) {
            return false;
        }
        bool completed = entry.finishFileAndCheckFixedId(file, true);
        send(STATE_FILE_PRESENT, callback_text::file(id, file));
        return completed;
    }
    if (report) {
        send(STATE_REPORT_FILE_NEEDED, callback_text::file(id, file));
        return false;
    }
    bool ok = fetchFile(slot, package, entry, path);
    bool completed = entry.finishFileAndCheckFixedId(file, ok);
    if (ok) {
        send(STATE_FILE_SUCCESS, callback_text::file(id, file));
    } else {
        Slots::setAllDownloadSucceed(false);
        send(STATE_FILE_FAILURE, callback_text::file(id, file));
    }
    send(STATE_FILE_DONE, callback_text::file(id, file));
    return completed;
}

}  // namespace

int download_pkg_thread_varnel(int slot)
{
    VarnelUpdatePackage* package = Slots::getVarnelThreadSlotDatas()[slot].getVarnelUpdatePackage();
    const std::string id = package->getUpdateId();
    KLOG(3) << "File type = " << package->FileType();
    VarnelFixedIdData& entry = fixedIdEntry(id);
    bool report = Slots::getIsReport();

    if (entry.getIsFixedIdExist()) {
        if (entry.markFixedIdFinished()) {
            send(report ? STATE_REPORT_FIXID_PRESENT : STATE_FIXID_PRESENT, callback_text::join(id, progressCounts()));
        }
    } else if (handleFile(slot, package, entry, report)) {
        reportFixedIdFinished(id, entry, package->getDownloadPathname(), package->getDownloadFilename());
    }
    Slots::releaseSlot(slot);
    return 0;
}

int check_filesize_thread_varnel(int slot, std::string fileName)
{
    engine::monitorFileSize<Slots>(slot, fileName);
    return 0;
}

}  // namespace Korvex
