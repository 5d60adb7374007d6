// Where a mirror run has the library fetch: a private directory inside the
// repository's files/ (same file system, and a name serve never offers).
// Every file of files/ is linked into it first, so that the library finds
// what is already held and fetches only the rest; whatever the library then
// removes or replaces there is a link of its own, never the repository's
// file. Mirror moves a fetched file into files/ only once it has decided
// the file belongs there. What is left goes with the staging directory.
#pragma once

#include "descriptor.hpp"

#include <string>

namespace zvcli {

class MirrorStaging {
public:
    static constexpr const char* kName = ".zevavoruri-staging";

    // filesDir: files/ open; shownFiles: its path for messages. Clears what
    // an earlier run left and links the regular files of files/ whose name
    // isPackageName accepts. Throws std::runtime_error saying why.
    MirrorStaging(int filesDir, const std::string& shownFiles, bool (*isPackageName)(const std::string&));
    ~MirrorStaging();
    MirrorStaging(const MirrorStaging&) = delete;
    MirrorStaging& operator=(const MirrorStaging&) = delete;

    // Where the library is to fetch.
    const std::string& path() const { return path_; }
    int fd() const { return dir_.get(); }
    // The staged file name as a regular file: renamed over files/NAME (a
    // file or link there is replaced, never followed). False (why) when it
    // is not there or cannot be moved.
    bool moveIntoFiles(const std::string& name, std::string& why);
    // Removes the staging directory and all in it; also done when it goes.
    void remove();

private:
    int filesDir_;
    std::string path_;
    zvtools::Descriptor dir_;
};

// Removes the entry name of the directory open at dir, a whole tree when it
// is a directory, never following a link; true when nothing is left of it.
bool removeTreeAt(int dir, const std::string& name);

}  // namespace zvcli
