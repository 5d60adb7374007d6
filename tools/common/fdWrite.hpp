#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zvtools {

// Writes all of text to the descriptor, again after an interrupted or short
// write; false when the system refuses.
bool writeWhole(int fd, const std::string& text);
bool writeWhole(int fd, const char* data, std::size_t size);

// Write beside and rename: a file written under a private new name in the
// target's directory (created exclusively, never through a link) and
// renamed over the target only once it is whole, so that a link at the
// target is replaced, never followed, and a failure leaves the old file as
// it was. Removed on every way out unless put in place.
class BesideFile {
public:
    // Beside the path target (".NAME.XXXXXXXXXXXX" in its directory).
    explicit BesideFile(const std::string& target);
    // Beside name in the open directory dirFd, which stays the caller's and
    // must outlive this.
    BesideFile(int dirFd, const std::string& name);
    ~BesideFile();
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Gives the file mode, writes it to disk and closes it; false (errno
    // set) when a step fails.
    bool finish(mode_t mode);
    // Renames the finished file over the target; false (errno set) when
    // that fails, the target then as it was.
    bool putInPlace();
    // Removes the file now (also from a signal handler: no allocation).
    void discard();

private:
    void create(const std::string& base);

    int ownDir_ = -1;  // the directory opened for a path target
    int dir_ = -1;
    std::string name_;
    char temporary_[256] = {};  // empty once put in place or removed
    int fd_ = -1;
};

// The mode a written file gets: that of a regular file at path, else 0666
// less the umask, as for any file created.
mode_t writtenFileMode(const std::string& path);

// Replaces the file at path with text through a BesideFile; a new file gets
// 0666 less the umask, an existing one keeps its mode. False when it could
// not be written.
bool replaceFile(const std::string& path, const std::string& text);

// replaceFile in two steps, for a caller that must know the new version is
// written before it changes anything else: write() puts it beside path
// under a private name, commit() renames it into place. An uncommitted
// version goes with the object.
class PendingReplacement {
public:
    explicit PendingReplacement(std::string path);
    ~PendingReplacement();
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    bool write(const std::string& text);
    bool commit();

private:
    std::string path_;
    std::unique_ptr<BesideFile> file_;
};

}  // namespace zvtools

#include <streambuf>
#include <vector>

namespace zvtools {

// An output stream buffer over a descriptor it does not own: writes in
// blocks, so that a large document never has to be held whole. failed()
// tells whether any write came up short.
class FdStreamBuf : public std::streambuf {
public:
    explicit FdStreamBuf(int fd, std::size_t bufferSize = 64 * 1024);
    ~FdStreamBuf() override;
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

    bool failed() const { return failed_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool flushBuffer();

    int fd_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

}  // namespace zvtools
