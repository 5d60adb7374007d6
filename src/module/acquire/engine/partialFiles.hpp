#pragma once

// The files of a run while they arrive: each is written to a file of the
// download directory that has no name (O_TMPFILE) where the file system
// allows one, else one under a private name of the run (kPartialFilePrefix,
// a tag of the run and a number), never under its final name, and linked or
// renamed into place only once complete and verified. A transfer cut short,
// a failed check or a crash of the process thus leaves nothing under a
// package's name; a file without a name goes with its descriptor, and what a
// crashed run left under a private name is removed by the next download into
// the same directory. Both stay in the download directory itself: a link or
// rename within one directory takes that directory's lock alone, where one
// across directories is serialised over the whole file system; and a file
// without a name takes that lock once, when it gets its name, where a
// private name takes it twice (create, rename).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "fileDescriptor.hpp"

namespace Korvex {
namespace engine {

// One file's bytes on their way in, open for writing and reading; what
// stays of it, unless placed, goes when it does.
class ArrivingFile {
public:
    ArrivingFile() = default;
    ~ArrivingFile() { discard(); }
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    bool isOpen() const { return static_cast<bool>(file); }
    int fd() const { return file.get(); }
    // Where its bytes can be looked at (size, hash) while it is open: the
    // descriptor's entry in /proc for a file without a name, else its
    // private path.
    const std::string& path() const { return viewPath; }
    // Whether it has a (private) name in the directory.
    bool isNamed() const { return !partialPath.empty(); }
    // Whether it is a kept file (PartialFiles::openKept).
    bool isKept() const { return !validatorPath.empty(); }
    // Closes it; a private name goes too, and a kept file's validator.
    void discard();

private:
    friend class PartialFiles;
    FileDescriptor file;
    std::string partialPath;  // empty: no name
    std::string viewPath;
    std::string validatorPath;  // a kept file's; empty: none
};

// Empties the open file fd and sets its offset to the start, for a transfer
// tried again; false when it cannot.
bool emptyFile(int fd);

// Asks the kernel to start writing the file's bytes to the device, without
// waiting: the sync at the end of the run then finds most of them written
// while the other files still arrived, instead of all at once. Best effort.
void startWriteback(int fd);

class PartialFiles {
public:
    explicit PartialFiles(std::string downloadDirectory);
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

    // Opens a new file for one file's bytes: without a name where the file
    // system allows, else under a fresh private name (openNamed). False
    // (why, and errno the system's reason) when neither could be made. Safe
    // from several workers.
    bool open(ArrivingFile& into, std::string& why);
    // A new file under a fresh private name, created exclusively, never
    // through a link; what open falls back to. False as open.
    bool openNamed(ArrivingFile& into, std::string& why);
    // Gives the arrived file its final name in the download directory. A
    // file or symlink standing at the name is replaced, never written
    // through or followed; a directory there stays and the move fails
    // (false, why, errno EISDIR or the system's reason). Either way the
    // file is closed after.
    bool moveIntoPlace(ArrivingFile& file, const std::string& name, std::string& why);
    // Whether a file was moved into place since the last call.
    bool takePlaced() { return placed.exchange(false); }

    // The kept file of the expected SHA-1 (40 lower-case hex digits): opened
    // where an earlier acquisition left it, else made; never through a link,
    // never a file of more than one name. have: the bytes it holds that may
    // be gone on from with validator (0 and the file emptied when there are
    // none, or no validator, or more than declared). False (why) when no kept
    // file can serve: a hash of another form, one already taken up in this
    // acquisition, a file that cannot be made.
    bool openKept(ArrivingFile& into, const std::string& sha1, std::int64_t declared, std::int64_t& have,
                  std::string& validator, std::string& why);
    // Records beside the kept file the validator of the answer its bytes come
    // from, before they come; an empty one removes the record.
    void recordValidator(const ArrivingFile& file, const std::string& validator);
    // Closes the kept file and leaves it, with its validator, to the next
    // acquisition.
    static void keep(ArrivingFile& file);

    // Removes what earlier runs left in the download directory under the
    // library's partial names (files and links; a directory stays), and kept
    // files (with their validators) older than
    // keptMaxAgeSeconds; only a download run holding the directory's
    // exclusive lock may call it.
    static void removeStale(const std::string& downloadDirectory, long keptMaxAgeSeconds);

private:
    std::string newName();
    bool linkIntoPlace(ArrivingFile& file, const std::string& to, std::string& why);
    int linkUnnamed(const ArrivingFile& file, const std::string& to);

    std::string downloadDirectory;
    std::string tag;
    std::atomic<unsigned long> counter{0};
    // Cleared for the run once the directory's file system turns a file
    // without a name down.
    std::atomic<bool> unnamedFiles;
    // Cleared once linking by the descriptor itself is refused (it needs
    // CAP_DAC_READ_SEARCH on older kernels): the /proc entry serves.
    std::atomic<bool> linkByDescriptor{true};
    std::atomic<bool> placed{false};
    // The hashes whose kept file a file of this acquisition has taken up:
    // two files of one hash never write one kept file.
    std::set<std::string> keptTaken;
    std::mutex keptMutex;
};

}  // namespace engine
}  // namespace Korvex
