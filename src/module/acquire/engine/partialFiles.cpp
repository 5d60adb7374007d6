#include "partialFiles.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "Log.hpp"
#include "acquireTypes.hpp"
#include "directoryEntries.hpp"
#include "fileDescriptor.hpp"
#include "pathRemoval.hpp"

namespace Korvex {
namespace engine {
namespace {

bool hasPartialPrefix(const std::string& name)
{
    return name.compare(0, sizeof kPartialFilePrefix - 1, kPartialFilePrefix) == 0;
}

bool hasKeptPrefix(const std::string& name)
{
    return name.compare(0, sizeof kKeptFilePrefix - 1, kKeptFilePrefix) == 0;
}

bool isSha1Text(const std::string& text)
{
    if (text.size() != 40) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A validator is a header value: short, printable.
constexpr std::size_t kMaxValidatorBytes = 512;

std::string readValidator(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::string();
    }
    char buffer[kMaxValidatorBytes + 1];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0 || static_cast<std::size_t>(got) > kMaxValidatorBytes) {
        return std::string();
    }
    for (ssize_t i = 0; i < got; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c < 0x20 || c == 0x7f) {
            return std::string();
        }
    }
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::vector<std::string> entriesOf(int dirFd)
{
    std::vector<std::string> names;
    forEachEntry(dirFd, [&names](const dirent& entry) {
        names.emplace_back(entry.d_name);
        return true;
    });
    return names;
}

// A partial file or symlink is removed itself. A directory of that name is
// no file of a run (runs make none) and is the user's: it stays.
void removePartialEntry(int parentFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
        return;
    }
    ::unlinkat(parentFd, name.c_str(), 0);
}

// Eight hex digits of its own for each run: two runs, or a run and what a
// crashed one left, never share a name.
// How often a link is tried again after removing what stood at the name:
// something that keeps reappearing there is not this run's to fight.
constexpr int kLinkAttempts = 3;

std::string errorText(const char* what, int error) { return std::string(what) + ::strerror(error); }

// A file system that cannot make a file without a name says so in one of
// these (EISDIR: a kernel older than O_TMPFILE takes it for O_DIRECTORY).
bool refusesUnnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string runTag()
{
    std::random_device random;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
    return text;
}

}  // namespace

bool emptyFile(int fd)
{
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

void startWriteback(int fd)
{
    // SYNC_FILE_RANGE_WRITE alone queues the dirty pages and returns.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void ArrivingFile::discard()
{
    if (file && !partialPath.empty()) {
        ::unlink(partialPath.c_str());
    }
    if (file && !validatorPath.empty()) {
        ::unlink(validatorPath.c_str());
    }
    file.reset();
    partialPath.clear();
    viewPath.clear();
    validatorPath.clear();
}

PartialFiles::PartialFiles(std::string downloadDirectory_)
    : downloadDirectory(std::move(downloadDirectory_)), tag(runTag()),
      // The bytes of a file without a name are watched and read through
      // /proc: without it, private names serve.
      unnamedFiles(::access("/proc/self/fd", X_OK) == 0)
{
}

std::string PartialFiles::newName()
{
    return std::string(kPartialFilePrefix) + tag + "-" + std::to_string(counter.fetch_add(1) + 1);
}

bool PartialFiles::open(ArrivingFile& into, std::string& why)
{
    into.discard();
    if (unnamedFiles.load(std::memory_order_relaxed)) {
        const int fd = ::open(downloadDirectory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            into.file.reset(fd);
            into.viewPath = "/proc/self/fd/" + std::to_string(fd);
            return true;
        }
        if (refusesUnnamed(errno)) {
            unnamedFiles.store(false, std::memory_order_relaxed);
        }
        // Any other failure the named file meets too, and says it in the
        // words it always has.
    }
    return openNamed(into, why);
}

bool PartialFiles::openNamed(ArrivingFile& into, std::string& why)
{
    into.discard();
    const std::string path = downloadDirectory + "/" + newName();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        why = errorText("cannot create a file in the download directory: ", error);
        errno = error;
        return false;
    }
    into.file.reset(fd);
    into.partialPath = path;
    into.viewPath = path;
    return true;
}

bool PartialFiles::moveIntoPlace(ArrivingFile& file, const std::string& name, std::string& why)
{
    const std::string to = downloadDirectory + "/" + name;
    if (!file.isNamed()) {
        const bool linked = linkIntoPlace(file, to, why);
        const int error = errno;
        file.discard();
        errno = error;
        if (linked) {
            placed.store(true);
        }
        return linked;
    }
    // rename replaces the entry at the final path: a symlink planted there
    // is replaced, never followed; a directory there makes it fail.
    if (::rename(file.partialPath.c_str(), to.c_str()) != 0) {
        const int error = errno;
        const bool directory = error == EISDIR || error == ENOTEMPTY || error == EEXIST;
        why = directory ? std::string("a directory stands at ") + to + "; it stays"
                        : errorText("cannot move the file into place: ", error);
        file.discard();
        errno = directory ? EISDIR : error;
        return false;
    }
    file.partialPath.clear();
    file.discard();
    placed.store(true);
    return true;
}

bool PartialFiles::openKept(ArrivingFile& into, const std::string& sha1, std::int64_t declared, std::int64_t& have,
                            std::string& validator, std::string& why)
{
    into.discard();
    have = 0;
    validator.clear();
    if (!isSha1Text(sha1)) {
        why = "no SHA-1 to name a kept file by";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (!keptTaken.insert(sha1).second) {
            why = "another file of this acquisition has taken up the kept file of its SHA-1";
            return false;
        }
    }
    const std::string path = downloadDirectory + "/" + kKeptFilePrefix + sha1;
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = fd ? "the kept file is no file of its own" : errorText("cannot make the kept file: ", errno);
        return false;
    }
    into.validatorPath = path + kKeptValidatorSuffix;
    validator = readValidator(into.validatorPath);
    const std::int64_t size = static_cast<std::int64_t>(st.st_size);
    if (size > 0 && !validator.empty() && (declared <= 0 || size < declared)) {
        have = size;
    } else if (size > 0 && !emptyFile(fd.get())) {
        why = errorText("cannot empty the kept file: ", errno);
        return false;
    }
    ::lseek(fd.get(), 0, SEEK_END);
    // Taken up again now: its age counts from here.
    ::futimens(fd.get(), nullptr);
    into.file.reset(fd.release());
    into.partialPath = path;
    into.viewPath = path;
    return true;
}

void PartialFiles::recordValidator(const ArrivingFile& file, const std::string& validator)
{
    if (!file.isKept()) {
        return;
    }
    if (validator.empty() || validator.size() > kMaxValidatorBytes) {
        ::unlink(file.validatorPath.c_str());
        return;
    }
    FileDescriptor fd(::open(file.validatorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    // A record cut short names no validator a server sends: the bytes are
    // then fetched anew, never trusted.
    if (!fd || ::write(fd.get(), validator.data(), validator.size()) != static_cast<ssize_t>(validator.size())) {
        ::unlink(file.validatorPath.c_str());
    }
}

void PartialFiles::keep(ArrivingFile& file)
{
    file.partialPath.clear();
    file.validatorPath.clear();
    file.discard();
}

// A link never replaces: what stands at the name goes first, if it is a
// file or symlink (removed itself, never followed).
bool PartialFiles::linkIntoPlace(ArrivingFile& file, const std::string& to, std::string& why)
{
    for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
        if (linkUnnamed(file, to) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            const int error = errno;
            why = errorText("cannot move the file into place: ", error);
            errno = error;
            return false;
        }
        if (removeFileAtPath(to) == PathRemoval::IsDirectory) {
            why = std::string("a directory stands at ") + to + "; it stays";
            errno = EISDIR;
            return false;
        }
    }
    why = "cannot move the file into place: something keeps appearing at " + to;
    errno = EEXIST;
    return false;
}

int PartialFiles::linkUnnamed(const ArrivingFile& file, const std::string& to)
{
    if (linkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(file.fd(), "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        // Refused without the capability (ENOENT), or by a policy (EPERM).
        if (errno != ENOENT && errno != EPERM) {
            return -1;
        }
        linkByDescriptor.store(false, std::memory_order_relaxed);
    }
    return ::linkat(AT_FDCWD, file.path().c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

void PartialFiles::removeStale(const std::string& downloadDirectory, long keptMaxAgeSeconds)
{
    FileDescriptor parent(::open(downloadDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return;
    }
    const std::time_t oldest = std::time(nullptr) - std::max(keptMaxAgeSeconds, 0L);
    for (const std::string& name : entriesOf(parent.get())) {
        if (hasKeptPrefix(name)) {
            struct stat st;
            if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtime < oldest &&
                !S_ISDIR(st.st_mode)) {
                KLOG(3) << "Removing bytes kept " << (std::time(nullptr) - st.st_mtime) / 3600
                        << " hours ago that no acquisition took up: " << downloadDirectory << "/" << name;
                ::unlinkat(parent.get(), name.c_str(), 0);
            }
            continue;
        }
        if (hasPartialPrefix(name)) {
            KLOG(3) << "Removing a partial file an earlier run left: " << downloadDirectory << "/" << name;
            removePartialEntry(parent.get(), name);
        }
    }
}

}  // namespace engine
}  // namespace Korvex
