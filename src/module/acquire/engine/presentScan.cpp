#include "presentScan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <time.h>

#include <algorithm>
#include <system_error>

#include "directoryEntries.hpp"
#include "fileDescriptor.hpp"
#include "fileNames.hpp"

namespace Korvex {
namespace engine {
namespace {

// File systems that keep a file's times themselves, to the nanosecond.
bool keepsFineTimes(int dirFd)
{
    struct statfs fs;
    if (::fstatfs(dirFd, &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
            return true;
        default:
            return false;
    }
}

// The names of the directory's entries that may be regular files.
std::vector<std::string> candidateNames(int dirFd)
{
    std::vector<std::string> names;
    forEachEntry(dirFd, [&names](const dirent& entry) {
        if ((entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN) && isSafeDownloadFilename(entry.d_name)) {
            names.emplace_back(entry.d_name);
        }
        return names.size() < AheadHashes::kMaxFiles;
    });
    return names;
}

std::int64_t nowNs(clockid_t clock)
{
    struct timespec t;
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long before a read began its file must have last changed: a write
// after the read begins then gets other times. The times a file system
// gives come from the clock's coarse ticks; a time of whole seconds is of a
// file system that keeps seconds only.
std::int64_t settledBeforeNs(const FileIdentity& identity)
{
    if (identity.changedNs % 1000000000 == 0) {
        return 2000000000;
    }
    struct timespec tick;
    const std::int64_t coarse =
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 ? tick.tv_sec * 1000000000 + tick.tv_nsec : 10000000;
    return std::max<std::int64_t>(coarse, 1000000) + 1000000;
}

}  // namespace

AheadHashes hashAhead(const std::string& directory, const std::atomic<bool>& stop)
{
    AheadHashes ahead;
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !keepsFineTimes(dir.get())) {
        return ahead;
    }
    const int dirFd = dir.get();
    const std::vector<std::string> names = candidateNames(dirFd);
    std::vector<AheadHashes::Hashed> results(names.size());
    // One core is left to the run's own thread, which reads the answer
    // meanwhile.
    const unsigned threads = std::min(7u, std::max(2u, usableCores()) - 1);
    forEachOnThreads(names.size(), threads, [&](std::size_t i, FileHasher& hasher) {
        if (stop.load(std::memory_order_relaxed)) {
            return;
        }
        const std::int64_t began = nowNs(CLOCK_REALTIME);
        RegularFileHash file = hasher.hashRegularAt(dirFd, names[i], kAnySize, &stop, AheadHashes::kMaxFileBytes);
        if (!file.sha1.empty() && file.identity.changedNs < began - settledBeforeNs(file.identity)) {
            results[i].identity = file.identity;
            results[i].sha1 = std::move(file.sha1);
        }
    });
    ahead.hashed.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!results[i].sha1.empty()) {
            ahead.hashed.emplace(names[i], std::move(results[i]));
        }
    }
    ahead.directory = directory;
    ahead.dir = std::move(dir);
    return ahead;
}

bool AheadHashes::unchanged(const std::string& path, RegularFileHash& file) const
{
    // path is the directory's path and a name, as the run makes it.
    if (hashed.empty() || path.size() <= directory.size() + 1 || path.compare(0, directory.size(), directory) != 0 ||
        path[directory.size()] != '/') {
        return false;
    }
    const auto found = hashed.find(path.substr(directory.size() + 1));
    struct stat now;
    if (found == hashed.end() || ::fstatat(dir.get(), found->first.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now.st_mode) || !(identityOf(now) == found->second.identity)) {
        return false;
    }
    file.regular = true;
    file.sha1 = found->second.sha1;
    file.identity = found->second.identity;
    return true;
}

void PresentScan::start(const std::string& directory)
{
    if (started) {
        return;
    }
    started = true;
    try {
        lead = std::thread([this, directory] { result = hashAhead(directory, stop); });
    } catch (const std::system_error&) {
        // Nothing hashed ahead: the check after the answer does it all.
    }
}

void PresentScan::finish()
{
    stop.store(true);
    if (lead.joinable()) {
        lead.join();
    }
}

}  // namespace engine
}  // namespace Korvex
