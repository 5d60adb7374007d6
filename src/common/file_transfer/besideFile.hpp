#pragma once

// Write beside and rename: a file is written under a private new name in
// the target's directory and renamed over the target only once it is whole,
// so that a crash, a full disk or a failed write leaves what stood at the
// target as it was, and a link standing at the target is replaced, never
// written through.

#include <sys/types.h>

#include <string>

namespace zvfile {

class BesideFile {
public:
    // Creates target + ".XXXXXX" exclusively, mode 0600 until commit.
    explicit BesideFile(const std::string& target);
    // Removes the file unless it was committed.
    ~BesideFile();
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Gives the file mode (keepMode: the mode of a regular file at the
    // target, if any), writes it to disk, closes it and renames it over the
    // target. False when a step fails; the target is then untouched.
    bool commit(mode_t mode, bool keepMode);

private:
    std::string target_;
    std::string temporary_;  // empty once renamed or removed
    int fd_ = -1;
};

// Replaces the file at path with text through a BesideFile; a regular file
// there keeps its mode, a new one gets mode.
bool replaceFileWith(const std::string& path, const std::string& text, mode_t mode = 0600);

}  // namespace zvfile
