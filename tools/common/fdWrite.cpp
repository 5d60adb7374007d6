/*
 * Writes whole texts to descriptors and replaces files by way of a temporary in the target's
 * directory. A BesideFile creates the temporary; its user then writes to fd(), calls finish() and,
 * only if that succeeded, putInPlace(), while the destructor removes whatever was not renamed.
 * replaceFile() runs these steps in one go, and PendingReplacement holds the rename back until
 * commit(). FdStreamBuf sends its blocks through the same writeWhole().
 */
#include "fdWrite.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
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
        // A return of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Random letters for a private name, from the kernel's generator.
bool randomName(char* out, std::size_t count)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[32];
    if (count > sizeof bytes || ::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    return true;
}

}  // namespace

BesideFile::BesideFile(const std::string& target)
{
    const std::string::size_type slash = target.rfind('/');
    // "name" gives ".", "/name" gives "/" and "a/b/name" gives "a/b".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // Creating, renaming and unlinking all go through this open directory, so they act in the same
    // one even if its path changes meanwhile.
    ownDir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    dir_ = ownDir_;
    create(slash == std::string::npos ? target : target.substr(slash + 1));
}

BesideFile::BesideFile(int dirFd, const std::string& name) : dir_(dirFd)
{
    create(name);
}

void BesideFile::create(const std::string& base)
{
    name_ = base;
    const std::size_t kRandom = 12;
    // "." + base + "." + letters, within the room kept for the name.
    const std::size_t length = 1 + base.size() + 1 + kRandom;
    // A base of 241 characters gives 1 + 241 + 1 + 12 = 255, the longest that leaves room for the
    // closing null.
    if (dir_ < 0 || base.empty() || length >= sizeof temporary_) return;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_[0] = '.';
        base.copy(temporary_ + 1, base.size());
        temporary_[1 + base.size()] = '.';
        if (!randomName(temporary_ + 2 + base.size(), kRandom)) break;
        temporary_[length] = '\0';
        fd_ = ::openat(dir_, temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    // Forgets the last name tried, which may belong to another's file that discard() would then
    // unlink.
    if (fd_ < 0) temporary_[0] = '\0';
}

BesideFile::~BesideFile()
{
    if (fd_ >= 0) ::close(fd_);
    discard();
    if (ownDir_ >= 0) ::close(ownDir_);
}

bool BesideFile::finish(mode_t mode)
{
    if (fd_ < 0) return false;
    // fchmod ignores the umask, so the file gets exactly mode; syncing before the rename keeps the
    // target from naming content not yet on disk.
    bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    const int error = errno;
    // close() stands first so that it runs even after a failed step.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok && error != 0) errno = error;
    return ok;
}

bool BesideFile::putInPlace()
{
    // An open descriptor means finish() has not run. A failed finish() closes it as well, so
    // callers must check that result themselves.
    if (fd_ >= 0 || temporary_[0] == '\0') return false;
    if (::renameat(dir_, temporary_, dir_, name_.c_str()) != 0) return false;
    temporary_[0] = '\0';
    return true;
}

void BesideFile::discard()
{
    if (temporary_[0] != '\0') ::unlinkat(dir_, temporary_, 0);
    temporary_[0] = '\0';
}

mode_t writtenFileMode(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    // The umask can only be read by setting it, hence the second call to restore it; 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool replaceFile(const std::string& path, const std::string& text)
{
    BesideFile file(path);
    const mode_t mode = writtenFileMode(path);
    return file.valid() && writeWhole(file.fd(), text) && file.finish(mode) && file.putInPlace();
}

PendingReplacement::PendingReplacement(std::string path) : path_(std::move(path)) {}

PendingReplacement::~PendingReplacement() = default;

bool PendingReplacement::write(const std::string& text)
{
    file_ = std::make_unique<BesideFile>(path_);
    const mode_t mode = writtenFileMode(path_);
    if (file_->valid() && writeWhole(file_->fd(), text) && file_->finish(mode)) return true;
    file_.reset();
    return false;
}

bool PendingReplacement::commit()
{
    return file_ && file_->putInPlace();
}

}  // namespace zvtools

namespace zvtools {

FdStreamBuf::FdStreamBuf(int fd, std::size_t bufferSize) : fd_(fd), buffer_(bufferSize)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdStreamBuf::~FdStreamBuf()
{
    // A failure here can no longer be read from failed(), so flush first where it matters.
    flushBuffer();
}

bool FdStreamBuf::flushBuffer()
{
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    // Once set, failed_ stays set, and every later flush reports failure.
    if (pending > 0 && !writeWhole(fd_, pbase(), pending)) failed_ = true;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c)
{
    if (!flushBuffer()) return traits_type::eof();
    // The buffer is empty again, so c takes its first place; an eof argument asks for the flush
    // alone.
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
