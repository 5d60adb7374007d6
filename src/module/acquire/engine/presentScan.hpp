#pragma once

// The download directory's files hashed while the query is in flight: the
// wait for the service's answer is most of a run that finds its files
// present, and the hashing then costs the run nothing. Once the answer is
// in, the scan is stopped and a package's file counts as hashed ahead only
// when the name still holds the very file that was read, unchanged since
// (the same device, inode, size, modification and change times), and that
// file had last changed before its read began by more than the clock's
// tick, so that no later write can have left its times as they were.
// Everything else is hashed after the answer as before.
//
// Only where the file system keeps those times itself, to the nanosecond
// (ext2/3/4, XFS, Btrfs, tmpfs): a network file system may answer a look
// at a name from a cache. At most AheadHashes::kMaxFiles files, each of at
// most kMaxFileBytes; a file is read only through one open that neither follows
// a link nor waits, as in the check after the answer.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fileChecksum.hpp"
#include "fileDescriptor.hpp"

namespace Korvex {
namespace engine {

// The hashes a scan took, by path.
class AheadHashes {
public:
    static constexpr std::size_t kMaxFiles = 200000;
    static constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;

    // True, with what was found (the hash taken ahead), when the file at
    // path (in the scanned directory) is the one that was read, unchanged.
    bool unchanged(const std::string& path, RegularFileHash& file) const;
    bool empty() const { return hashed.empty(); }

private:
    friend AheadHashes hashAhead(const std::string& directory, const std::atomic<bool>& stop);
    struct Hashed {
        FileIdentity identity;
        std::string sha1;
    };
    // By name; looked at again from the directory the scan read.
    std::unordered_map<std::string, Hashed> hashed;
    std::string directory;
    FileDescriptor dir;
};

// Hashes the regular files of directory as the scan does, on this thread
// and helpers (one fewer than the cores the process may use in all, at
// least one, at most seven), until every one is read or stop is set.
AheadHashes hashAhead(const std::string& directory, const std::atomic<bool>& stop);

// hashAhead on a thread of its own, from start to finish.
class PresentScan {
public:
    PresentScan() = default;
    ~PresentScan() { finish(); }
    PresentScan(const PresentScan&) = delete;
    PresentScan& operator=(const PresentScan&) = delete;

    // Starts the scan of directory. Once per scan.
    void start(const std::string& directory);
    // Stops the hashing, given up on files not read to their end, and waits
    // for its thread; what was hashed stays. Before the directory is
    // written to, and before hashes.
    void finish();
    const AheadHashes& hashes() const { return result; }

private:
    std::thread lead;
    std::atomic<bool> stop{false};
    bool started = false;
    // Written by the lead thread alone, read once it is joined.
    AheadHashes result;
};

}  // namespace engine
}  // namespace Korvex
