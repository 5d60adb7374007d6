#pragma once

#include <string>

namespace orvl {
namespace detail {

// Owns a file descriptor; closed when it goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd_) : fd(fd_) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    int release();
    // Closes now; false when close reports an error (a write may be lost).
    bool reset();

private:
    int fd = -1;
};

std::string joinPath(const std::string& dir, const std::string& name);
// "KEY = value": true with both trimmed; false for comments and blanks.
bool parsePropertyLine(const std::string& line, std::string& key, std::string& value);
std::string trim(const std::string& text);

bool writeAll(int fd, const char* data, size_t size);

// A new file at path for writing that no link can redirect: a file or link
// standing there is removed first (a directory stays, and this fails), and
// the file is created exclusively without following links. Invalid on
// failure, with errno set.
UniqueFd createFileInPlace(const std::string& path, unsigned mode);

// Writes the file without following a link at path; atomically: into a
// private temporary file beside it, then renamed over it (a link standing
// there is replaced, never written through). False when it could not be
// written.
bool writeWholeFile(const std::string& path, const std::string& data, bool atomically);

// Appends to the file at path. Only a regular file with no other name is
// appended to; a link or anything else standing there is replaced by a new
// file. False when it could not be written.
bool appendToFile(const std::string& path, const std::string& data);

enum class LinkPolicy { Follow, Refuse };

// Opens a local file for reading: a regular file only (no device, pipe or
// directory), and none of the kernel's pseudo file systems (procfs, sysfs
// and the like report regular files of made-up size). Invalid on refusal,
// with why saying the reason.
UniqueFd openRegularFile(const std::string& path, LinkPolicy links, std::string& why);

// The whole of an open file; false on a read error.
bool readWholeFile(int fd, std::string& out);

}  // namespace detail
}  // namespace orvl
