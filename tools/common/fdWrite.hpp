#pragma once

#include <cstddef>
#include <string>

namespace zvtools {

// Writes all of text to the descriptor, again after an interrupted or short
// write; false when the system refuses.
bool writeWhole(int fd, const std::string& text);
bool writeWhole(int fd, const char* data, std::size_t size);

// Replaces the file at path with text: written to a private name beside it
// (created exclusively, never through a link) and renamed into place, so
// that a link at path is replaced, never followed, and a failure leaves the
// old file as it was. A new file gets 0666 less the umask. False when it
// could not be written.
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
    std::string temporary_;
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
