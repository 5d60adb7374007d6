/*
 * Finds out whether a directory's flock is free and, when it is not, waits for it with a message
 * naming the holder. waitForDirectory tries the lock without blocking, asks lockHolder for a name
 * from /proc/locks, then polls until the lock is free or the time limit is reached. The lock is
 * only a probe: the descriptor closes on return and gives it back, so another run may still take
 * it first.
 */
#include "lockWait.hpp"

#include "descriptor.hpp"
#include "terminal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zvcli {
namespace {

// On false, errno says why: waitForDirectory reads EWOULDBLOCK as held by someone else and
// anything else as a lock that cannot be tried.
bool tryLock(int fd, bool shared)
{
    int rc;
    do {
        rc = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF",
// the device's major and minor in hex, the inode in decimal.
bool namesFile(const std::string& where, const struct stat& info)
{
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    char colon1 = 0, colon2 = 0;
    // "08:01:5678" gives major 8, minor 1 and inode 5678; "fd:00:131" gives major 253, as the
    // device parts are hex.
    std::istringstream in(where);
    in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
    return in && colon1 == ':' && colon2 == ':' && major == ::major(info.st_dev) &&
           minor == ::minor(info.st_dev) && inode == static_cast<unsigned long long>(info.st_ino);
}

// The name stays empty when the process has ended meanwhile; lockHolder then shows the pid alone.
std::string processName(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::string lockHolder(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string();
    std::ifstream locks("/proc/locks");
    std::string line;
    // A bound on what is read: the table of a busy host is long, not endless.
    for (int lines = 0; lines < 100000 && std::getline(locks, line); ++lines) {
        std::istringstream fields(line);
        std::string number, type, advisory, access, where;
        long pid = 0;
        fields >> number >> type;
        if (type == "->") fields >> type;  // a waiter of the lock above
        fields >> advisory >> access >> pid >> where;
        // Lines that do not parse, other lock types and this process's own locks are passed over.
        if (!fields || type != "FLOCK" || pid <= 0 || pid == ::getpid() || !namesFile(where, info)) continue;
        const std::string name = processName(pid);
        return "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + printable(name) + ")");
    }
    return std::string();
}

std::string waitForDirectory(const std::string& directory, const char* what, bool shared, long timeoutSeconds,
                             std::ostream& err)
{
    zvtools::Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be opened, such as one not created yet, counts as free.
    if (fd.get() < 0) return std::string();
    if (tryLock(fd.get(), shared) || errno != EWOULDBLOCK) return std::string();
    const std::string holder = lockHolder(fd.get());
    const std::string inUse = std::string("the ") + what + " " + directory + " is in use by " +
                              (holder.empty() ? std::string("another run") : holder);
    if (timeoutSeconds == 0) return inUse + "; not waiting (--no-wait)";
    err << "zevavoruri: " << printable(inUse) << "; waiting"
        << (timeoutSeconds > 0 ? " up to " + std::to_string(timeoutSeconds) + " s" : std::string(" until it is free"))
        << " (--lock-timeout, --no-wait)\n"
        << std::flush;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Polled: a blocking flock could not end at the time limit.
    while (!tryLock(fd.get(), shared)) {
        if (errno != EWOULDBLOCK) return std::string();
        // A negative limit puts the deadline in the past, so the deadline counts only for a
        // positive one.
        if (timeoutSeconds > 0 && std::chrono::steady_clock::now() >= deadline)
            return inUse + " after " + std::to_string(timeoutSeconds) + " s (--lock-timeout)";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::string();
}

}  // namespace zvcli
