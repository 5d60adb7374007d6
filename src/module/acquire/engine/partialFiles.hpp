#pragma once

// The files of a run while they arrive: written in a private directory of
// the run inside the download directory (mode 0700, named
// kPartialDirectoryPrefix and six random characters), never under their
// final names, and moved into place only once complete and verified. A
// transfer cut short, a failed check or a crash of the process thus leaves
// nothing under a package's name; a directory a crashed run left is removed
// by the next download into the same directory.

#include <mutex>
#include <string>

namespace Korvex {
namespace engine {

class PartialFiles {
public:
    explicit PartialFiles(std::string downloadDirectory);
    // Removes what is left in the run's directory, and the directory.
    ~PartialFiles();
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

    // The run's private directory, made on first use (with a missing
    // download directory first, when asked to); empty (with why) when it
    // cannot be made. Safe from several workers at once.
    std::string directory(bool makeDownloadDirectory, std::string& why);
    // Moves the arrived file of that name into the download directory,
    // replacing a file or symlink there (never writing through it); a
    // directory at the final path stays and the move fails (false, why).
    bool moveIntoPlace(const std::string& name, std::string& why);
    // Removes the arrived file of that name, if any.
    void discard(const std::string& name);

    // Removes the partial-file directories earlier runs left in the
    // download directory; only a download run holding the directory's
    // exclusive lock may call it.
    static void removeStale(const std::string& downloadDirectory);

private:
    std::string downloadDirectory;
    std::mutex mutex;
    std::string made;
};

}  // namespace engine
}  // namespace Korvex
