#include "fdWrite.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace zvtools {

bool writeWhole(int fd, const std::string& text)
{
    return writeWhole(fd, text.data(), text.size());
}

bool writeWhole(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

PendingReplacement::PendingReplacement(std::string path) : path_(std::move(path)) {}

PendingReplacement::~PendingReplacement()
{
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool PendingReplacement::write(const std::string& text)
{
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    temporary_ = temporary;
    // mkostemp makes 0600; a report or an output file is the user's to read
    // as any file they write.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool written = ::fchmod(fd, 0666 & ~mask) == 0 && writeWhole(fd, text) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written) return true;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
}

bool PendingReplacement::commit()
{
    if (temporary_.empty() || ::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
}

bool replaceFile(const std::string& path, const std::string& text)
{
    PendingReplacement next(path);
    return next.write(text) && next.commit();
}

}  // namespace zvtools

namespace zvtools {

FdStreamBuf::FdStreamBuf(int fd, std::size_t bufferSize) : fd_(fd), buffer_(bufferSize)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdStreamBuf::~FdStreamBuf()
{
    flushBuffer();
}

bool FdStreamBuf::flushBuffer()
{
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending > 0 && !writeWhole(fd_, pbase(), pending)) failed_ = true;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c)
{
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdStreamBuf::sync()
{
    return flushBuffer() ? 0 : -1;
}

}  // namespace zvtools
