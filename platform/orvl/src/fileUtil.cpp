/*
 * File helpers on top of the POSIX calls: an owning descriptor, small text parsing, and functions
 * that create, replace, append to and read files. Writers report success as a bool that includes
 * the result of close, as some write errors show up only there. createFileInPlace() is the common
 * way to make a fresh file at a path and also serves as the fallback of appendToFile().
 * openRegularFile() examines the opened descriptor rather than the path, so the file checked is
 * the file read.
 */
#include "fileUtil.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace orvl {
namespace detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and then keep nothing.
    if (this != &other) {
        reset();
        fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    int out = fd;
    fd = -1;
    return out;
}

bool UniqueFd::reset()
{
    if (fd < 0) {
        return true;
    }
    int rc = ::close(fd);
    // Cleared even if close fails: Linux has freed the number by then, and a second close could
    // hit a descriptor opened since.
    fd = -1;
    return rc == 0;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". Blank lines, comments, and
// lines without '=' or without a key return false; in the last case value may still be filled.
bool parsePropertyLine(const std::string& line, std::string& key, std::string& value)
{
    key.clear();
    value.clear();
    std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == '!') {
        return false;
    }
    std::string::size_type equals = text.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    key = trim(text.substr(0, equals));
    value = trim(text.substr(equals + 1));
    return !key.empty();
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0 counts as failure, since repeating it could loop forever. A size of 0 succeeds without a call.
bool writeAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns an invalid descriptor on failure. The process umask still narrows mode. Whatever file
// stood at the path is gone once the second open is tried, so callers do their refusals
// beforehand.
UniqueFd createFileInPlace(const std::string& path, unsigned mode)
{
    // Created exclusively: a link at the path is never followed. Only when
    // something stands there does it go first (a removal takes the
    // directory's write lock, which parallel downloads contend for);
    // whatever unlink cannot remove (a directory) makes the create fail, as
    // does a link planted in between.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0 && (errno == EEXIST || errno == ELOOP)) {
        ::unlink(path.c_str());
        fd = UniqueFd(::open(path.c_str(), flags, mode));
    }
    return fd;
}

namespace {

bool writeInPlace(const std::string& path, const std::string& data)
{
    UniqueFd fd = createFileInPlace(path, 0600);
    if (!fd.valid()) {
        return false;
    }
    bool ok = writeAll(fd.get(), data.data(), data.size());
    // reset() comes first so that the file is closed even after a failed write.
    return fd.reset() && ok;
}

// Readers of path see either the old content or the new, never a part. The temporary file lies in
// the same directory because rename() cannot cross file systems.
bool writeBesideAndRename(const std::string& path, const std::string& data)
{
    std::string pattern = path + ".XXXXXX";
    // mkostemp() writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A fresh name of its own, created exclusively.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // Synced before the rename, so that a crash does not leave the new name on data that never
    // reached the disk.
    bool ok = writeAll(fd.get(), data.data(), data.size()) && ::fsync(fd.get()) == 0;
    ok = fd.reset() && ok;
    // rename replaces a link standing at path; it never writes through it.
    if (!ok || ::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    return true;
}

// Files on these systems can pass as regular in fstat(), so the type of the file system has to
// tell them apart.
bool isPseudoFileSystem(long type)
{
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string errnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

// Without atomically, a failed write can leave a partial file at path, and the old one is already
// gone.
bool writeWholeFile(const std::string& path, const std::string& data, bool atomically)
{
    return atomically ? writeBesideAndRename(path, data) : writeInPlace(path, data);
}

bool appendToFile(const std::string& path, const std::string& data)
{
    // O_NONBLOCK: a pipe standing there must not hold the writer.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // A second name (a hard link) may be a file someone else reads.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        // The rejected file is closed before a new one takes its place. The fallback starts empty,
        // and it also covers a missing file, as the first open has no O_CREAT.
        fd.reset();
        fd = createFileInPlace(path, 0666);
        if (!fd.valid()) {
            return false;
        }
    }
    bool ok = writeAll(fd.get(), data.data(), data.size());
    return fd.reset() && ok;
}

// On failure the descriptor is invalid and why holds a phrase meant to follow the file's name; on
// success why is left unchanged.
UniqueFd openRegularFile(const std::string& path, LinkPolicy links, std::string& why)
{
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        int error = errno;
        // ELOOP can also come from a chain of too many links, so it means "is a link" only when
        // links are refused.
        const bool link = error == ELOOP && links == LinkPolicy::Refuse;
        why = link ? "is a symbolic link" : "cannot be opened: " + errnoText(error);
        return UniqueFd();
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        why = "cannot be examined: " + errnoText(errno);
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("is ") + kindOf(st.st_mode) + ", not a regular file";
        return UniqueFd();
    }
    struct statfs fs;
    if (::fstatfs(fd.get(), &fs) != 0) {
        why = "cannot be examined: " + errnoText(errno);
        return UniqueFd();
    }
    if (isPseudoFileSystem(static_cast<long>(fs.f_type))) {
        why = "lies on a kernel pseudo file system";
        return UniqueFd();
    }
    return fd;
}

// Reads from the descriptor's current position, not from the start, and sets no limit on size. If
// a read fails, out keeps what had arrived, so the result must be checked before out is used.
bool readWholeFile(int fd, std::string& out)
{
    out.clear();
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace detail
}  // namespace orvl
