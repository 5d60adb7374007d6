#include "accessLog.hpp"

#include "fdWrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvservice {

class AccessLog::File {
public:
    explicit File(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~File()
    {
        if (owned_) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

namespace {

int openLog(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) throw std::runtime_error("cannot open the access log " + path + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

AccessLog::AccessLog() : file_(std::make_shared<const File>(STDERR_FILENO, false)) {}

AccessLog::AccessLog(const std::string& path) : path_(path), file_(std::make_shared<const File>(openLog(path), true))
{
}

void AccessLog::reopen()
{
    if (path_.empty()) return;
    std::atomic_store(&file_, std::shared_ptr<const File>(std::make_shared<const File>(openLog(path_), true)));
}

void AccessLog::write(const std::string& line) const
{
    // The file stays open until the last line begun on it is written.
    const std::shared_ptr<const File> file = std::atomic_load(&file_);
    zvtools::writeWhole(file->fd(), line);
}

}  // namespace zvservice
