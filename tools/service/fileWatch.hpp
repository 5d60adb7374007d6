// Whether a file has changed since it was last looked at, by what stat
// says of it: device, inode, size and the two change times (or why it
// cannot be looked at). A file renamed into place is a new inode; one
// rewritten in place changes its size or times. Polling a path, unlike
// inotify, follows a directory that is replaced or mounted anew and works
// on network file systems (within their attribute caching).
#pragma once

#include <sys/stat.h>

#include <string>

namespace zvservice {

struct FileSignature {
    int error = 0;  // errno of stat; 0: the fields below hold
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool operator==(const FileSignature& a, const FileSignature& b);

// stat(path), following a link as a reader of the path does.
FileSignature fileSignature(const std::string& path);

class FileWatch {
public:
    // The file as it is now counts as seen.
    explicit FileWatch(std::string path);

    // True once for each change: the file now differs from what was last
    // seen, which it then becomes. Look before reading the file, so that a
    // change made during the read is seen the next time.
    bool changed();
    // The file as it is now counts as seen (before a read made for another reason).
    void markSeen();

private:
    std::string path_;
    FileSignature seen_;
};

}  // namespace zvservice
