/*
 * Handles the parts of a run around its transfers: telling the caller the fix-ID counts, checking
 * free space before the first fetch, and flushing files to the device after the last. The two
 * checks share the run's RunFiles, from which they take the directory and the transfer settings.
 * Both return true when their check is skipped as well as when it passes; false comes only after
 * the error is logged and, if there is a callback, sent as a state message.
 */
#include "runSteps.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.hpp"
#include "callbackText.hpp"
#include "resultCodes.hpp"
#include "transferAttempts.hpp"

namespace Korvex {
namespace engine {

void sendCounts(AcquireCallbackIfc* callback, bool byTarget, bool report, const std::string& machineType,
                const std::string& operatingSystem, std::size_t fixIds, int updateType)
{
    if (callback == nullptr) {
        return;
    }
    const std::string count = std::to_string(fixIds);
    if (byTarget) {
        callback->onStateMessage(report ? STATE_REPORT_TARGET_COUNT : STATE_TARGET_COUNT,
                                 callback_text::targetCount(machineType, operatingSystem,
                                                            static_cast<std::int64_t>(fixIds)),
                                 0);
    }
    // Independent of byTarget: a by-target tools run with 12 fix IDs sends the target count, then
    // "updates:tools:12". Another updateType sends no kind message.
    if (updateType == UPDATES_TOOLS) {
        callback->onStateMessage(STATE_UPDATES_KIND_COUNT, "updates:tools:" + count, 0);
    } else if (updateType == UPDATES_ESXI) {
        callback->onStateMessage(STATE_UPDATES_KIND_COUNT, "updates:VMWare ESXi:" + count, 0);
    }
}

bool hasRoomForRun(const RunFiles& files, std::int64_t toFetch, bool report, AcquireCallbackIfc* callback)
{
    const TransferSettings& settings = files.transfers.settings();
    if (report || !settings.checkFreeSpace || toFetch <= 0) {
        return true;
    }
    struct statvfs fs;
    if (::statvfs(files.directory().c_str(), &fs) != 0) {
        // Nothing to judge by: the writes will say it if the space runs out.
        return true;
    }
    // f_bavail is what unprivileged users may fill, counted in f_frsize units. Widening comes
    // before multiplying: 2000000 blocks of 4096 bytes are 8192000000, too many for 32 bits.
    const std::int64_t free = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    const std::int64_t needed = addSizes(toFetch, settings.freeSpaceMarginBytes);
    // An exact fit passes: 900 to fetch with a margin of 100 runs on 1000 free bytes but not on
    // 999.
    if (needed <= free) {
        return true;
    }
    const std::string text = "Not enough free space in " + files.directory() + ": the run needs " +
                             sizeWords(needed) + " (" + sizeWords(toFetch) + " to fetch and a margin of " +
                             sizeWords(settings.freeSpaceMarginBytes) + "), " + sizeWords(free) + " are free";
    KLOG(3) << text;
    if (callback != nullptr) {
        callback->onStateMessage(STATE_ERROR, text, RUN_FILE_ERROR);
    }
    return false;
}

// takePlaced is asked last, so a report run, or one with syncFiles off, never calls it.
bool flushRunFiles(RunFiles& files, bool report, AcquireCallbackIfc* callback)
{
    // A run that gave no file its name has nothing of its own to flush, and
    // a syncfs would wait for every other writer of the file system.
    if (report || !files.transfers.settings().syncFiles || !files.partial.takePlaced()) {
        return true;
    }
    const int fd = ::open(files.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open skips syncfs, so errno still tells why the open failed.
    const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
    // Saved before close, which may overwrite errno; used only when the flush failed.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (flushed) {
        return true;
    }
    const std::string text = "cannot flush the fetched files in " + files.directory() + " to the device: " +
                             std::strerror(error);
    KLOG(3) << text;
    if (callback != nullptr) {
        callback->onStateMessage(STATE_ERROR, text, RUN_FILE_ERROR);
    }
    return false;
}

}  // namespace engine
}  // namespace Korvex
