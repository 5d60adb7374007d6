/*
 * Replaces a file's content in one step by writing a sibling temporary file, flushing it and
 * renaming it over the target. TemporaryFile owns both the descriptor and the name, so each early
 * return closes the one and removes the other.
 */
#include "orvFileReplace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Log.hpp"

namespace Korvex {
namespace {

// Closes the descriptor and removes the temporary file unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : name(target.begin(), target.end())
    {
        // The six X are the pattern mkstemp replaces. Building on the target's own path keeps both
        // files in one directory, as rename cannot cross file systems.
        const std::string suffix = ".XXXXXX";
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        fd = ::mkstemp(name.data());
        created = fd >= 0;
    }
    ~TemporaryFile()
    {
        closeFile();
        if (created && !kept) {
            ::unlink(name.data());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return fd >= 0; }
    bool write(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            // A write may take only part of the text, so the loop goes on from the bytes already
            // done.
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return ::fsync(fd) == 0;
    }
    bool closeFile()
    {
        if (fd < 0) {
            return true;
        }
        int rc = ::close(fd);
        // Cleared even when close fails, so the destructor does not close the number again.
        fd = -1;
        return rc == 0;
    }
    bool renameTo(const std::string& target)
    {
        kept = ::rename(name.data(), target.c_str()) == 0;
        return kept;
    }
    void keepMode(const std::string& target)
    {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0) {
            ::fchmod(fd, st.st_mode & 07777);
        }
    }

private:
    std::vector<char> name;
    int fd = -1;
    bool kept = false;
    bool created = false;
};

}  // namespace

bool replaceFileAtomically(const std::string& path, const std::string& text)
{
    TemporaryFile temporary(path);
    if (!temporary.valid()) {
        KLOG(3) << "cannot write " << path;
        return false;
    }
    // mkstemp creates the file for its owner only; an existing target's permission bits are
    // carried over before the rename.
    temporary.keepMode(path);
    if (!temporary.write(text) || !temporary.closeFile() || !temporary.renameTo(path)) {
        KLOG(3) << "cannot write " << path << ", the old file stays";
        return false;
    }
    return true;
}

}  // namespace Korvex
