#include "besideFile.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvfile {

BesideFile::BesideFile(const std::string& target) : target_(target), temporary_(target + ".XXXXXX")
{
    fd_ = ::mkostemp(&temporary_[0], O_CLOEXEC);
    if (fd_ < 0) {
        temporary_.clear();
    }
}

BesideFile::~BesideFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool BesideFile::commit(mode_t mode, bool keepMode)
{
    if (fd_ < 0) {
        return false;
    }
    struct stat st;
    if (keepMode && ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    temporary_.clear();
    return true;
}

bool replaceFileWith(const std::string& path, const std::string& text, mode_t mode)
{
    BesideFile file(path);
    std::size_t done = 0;
    while (file.valid() && done < text.size()) {
        const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return file.commit(mode, true);
}

}  // namespace zvfile
