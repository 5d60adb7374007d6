/*
 * Locks the directory's own descriptor in two attempts: one that does not block, so that a wait
 * can be announced in the log, then a blocking one. The member fd is set only once the lock is
 * held, so after a failure it stays -1 and the destructor closes nothing.
 */
#include "directoryLock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.hpp"

namespace Korvex {
namespace engine {
namespace {

int lockNow(int fd, int operation)
{
    int rc;
    // A signal can interrupt a blocking flock; without the retry the caller would take that for a
    // failure and go on unlocked.
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void logCannotLock(const char* what, const std::string& directory)
{
    KLOG(3) << "Cannot lock the " << what << " " << directory << ": " << ::strerror(errno)
            << "; going on without the lock.";
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& directory, bool shared, const char* what) : fd(-1)
{
    const int opened = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        logCannotLock(what, directory);
        return;
    }
    const int kind = shared ? LOCK_SH : LOCK_EX;
    if (lockNow(opened, kind | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            // Logged before close, which may change the errno the message reads.
            logCannotLock(what, directory);
            ::close(opened);
            return;
        }
        KLOG(3) << "The " << what << " " << directory
                << " is in use by another acquisition; waiting until it has finished.";
        if (lockNow(opened, kind) != 0) {
            logCannotLock(what, directory);
            ::close(opened);
            return;
        }
        KLOG(3) << "The " << what << " " << directory << " is free again; the acquisition goes on.";
    }
    KLOG(4) << "Locked the " << what << " " << directory << (shared ? " (shared, report)" : "");
    fd = opened;
}

DirectoryLock::~DirectoryLock()
{
    if (fd >= 0) {
        // Closing the only descriptor of the open file releases the lock.
        ::close(fd);
    }
}

bool isSameDirectory(const std::string& a, const std::string& b)
{
    struct stat first;
    struct stat second;
    // Device and inode together identify a directory, so differently spelled paths or a symbolic
    // link to it compare equal; a missing path gives false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace engine
}  // namespace Korvex
