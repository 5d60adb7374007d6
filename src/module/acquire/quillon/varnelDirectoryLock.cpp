/*
 * Holds a flock on a directory for the lifetime of a DownloadDirectoryLock object. The constructor
 * first tries without blocking, and only when another holder is in the way does it log that and
 * wait. Every failure is logged and leaves the object without a lock, so callers go on either way
 * and can ask held().
 */
#include "varnelDirectoryLock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "Log.hpp"

namespace Korvex {
namespace {

// A signal can interrupt a waiting flock with EINTR, which is no refusal, so the call is repeated;
// other errors return with errno intact.
int lockNow(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

DownloadDirectoryLock::DownloadDirectoryLock(const std::string& directory, bool shared) : fd(-1)
{
    const int opened = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        KLOG(3) << "Cannot lock the download directory " << directory << ": " << ::strerror(errno)
                << "; going on without the lock.";
        return;
    }
    const int kind = shared ? LOCK_SH : LOCK_EX;
    if (lockNow(opened, kind | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            KLOG(3) << "Cannot lock the download directory " << directory << ": " << ::strerror(errno)
                    << "; going on without the lock.";
            ::close(opened);
            return;
        }
        KLOG(3) << "The download directory " << directory
                << " is in use by another acquisition; waiting until it has finished.";
        if (lockNow(opened, kind) != 0) {
            KLOG(3) << "Cannot lock the download directory " << directory << ": " << ::strerror(errno)
                    << "; going on without the lock.";
            ::close(opened);
            return;
        }
        KLOG(3) << "The download directory " << directory << " is free again; the acquisition goes on.";
    }
    KLOG(4) << "Locked the download directory " << directory << (shared ? " (shared, report)" : "");
    // Set only once the lock is held: the early returns close the descriptor themselves and leave
    // fd at -1 for the destructor.
    fd = opened;
}

DownloadDirectoryLock::~DownloadDirectoryLock()
{
    if (fd >= 0) {
        // Closing the only descriptor of the open file releases the lock.
        ::close(fd);
    }
}

}  // namespace Korvex
