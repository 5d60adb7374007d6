#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace zvtools {

// A file descriptor owned by this object, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        close();
        fd_ = fd;
    }
    // Closes now and says whether the close succeeded (a write error may
    // show only here).
    bool close()
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Takes the advisory lock on fd for this process, waiting while another
// holds it; waiting() runs once before the wait, to say so. False when the
// lock cannot be taken (errno says why).
inline bool lockExclusive(int fd, const std::function<void()>& waiting)
{
    auto lock = [fd](int operation) {
        int rc;
        do {
            rc = ::flock(fd, operation);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    };
    if (lock(LOCK_EX | LOCK_NB)) return true;
    if (errno != EWOULDBLOCK) return false;
    waiting();
    return lock(LOCK_EX);
}

}  // namespace zvtools
