#pragma once

// The files of a run while they arrive: written under private names of the
// run in the download directory (kPartialFilePrefix, a tag of the run and a
// number), never under their final names, and renamed into place only once
// complete and verified. A transfer cut short, a failed check or a crash of
// the process thus leaves nothing under a package's name; what a crashed
// run left is removed by the next download into the same directory. The
// names stay in the download directory itself: a rename within one
// directory takes that directory's lock alone, where one across directories
// is serialised over the whole file system.

#include <atomic>
#include <string>

namespace Korvex {
namespace engine {

class PartialFiles {
public:
    explicit PartialFiles(std::string downloadDirectory);
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

    // A fresh private name for one file's bytes; safe from several workers.
    std::string newName();
    // Renames the arrived file into place under name, replacing a file or
    // symlink there (never writing through it); a directory at the final
    // path stays and the move fails (false, why; the partial file goes).
    bool moveIntoPlace(const std::string& partialName, const std::string& name, std::string& why);
    // Removes the arrived file of that private name, if any.
    void discard(const std::string& partialName);

    // Removes what earlier runs left in the download directory under the
    // library's partial names (files, and the directories older versions
    // made); only a download run holding the directory's exclusive lock
    // may call it.
    static void removeStale(const std::string& downloadDirectory);

private:
    std::string downloadDirectory;
    std::string tag;
    std::atomic<unsigned long> counter{0};
};

}  // namespace engine
}  // namespace Korvex
