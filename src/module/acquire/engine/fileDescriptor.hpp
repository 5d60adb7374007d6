/*
 * A move-only holder that closes its descriptor when destroyed or given another; -1 means it holds
 * none, and a move leaves the source at -1, so the two objects do not both close it.
 */
#pragma once

// Owns one file descriptor.

#include <unistd.h>

namespace Korvex {
namespace engine {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd_ = -1) : fd(fd_) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Gives up ownership without closing: the caller must now close the result.
    int release()
    {
        int kept = fd;
        fd = -1;
        return kept;
    }
    void reset(int next = -1)
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = next;
    }

private:
    int fd;
};

}  // namespace engine
}  // namespace Korvex
