#pragma once

// Which fix IDs of one acquisition (one StartDownload, all its targets) own
// which file names of the download directory. Fix IDs often share a file
// (a common licence, say): one writer per name. A later package whose name
// an earlier one registered with the same expected hash finds the file
// fetched and verified; with a different hash it conflicts and fails, and
// the earlier one's file stays.
//
// One table per acquisition. Written only by the acquisition's own thread
// before the workers of a run start, read by the workers while they run
// (the discipline of the fix-ID table), so it needs no lock of its own.

#include <string>
#include <unordered_map>
#include <vector>

namespace Korvex {
namespace engine {

class FileOwners {
public:
    // Registers the name for the fix ID; true when it conflicts with an
    // earlier registration of another expected hash.
    bool add(const std::string& name, const std::string& fixId, const std::string& hash);
    bool isConflict(const std::string& name, const std::string& hash) const;
    // The fix ID that first registered the name, with its expected hash.
    bool firstOwner(const std::string& name, std::string& fixId, std::string& hash) const;
    // Whether a fix ID other than fixId registered the name.
    bool ownedByOtherFixId(const std::string& name, const std::string& fixId) const;

private:
    struct Owners {
        std::string firstFixId;
        std::string firstHash;
        // Nearly always one: a list, looked through, beats a tree.
        std::vector<std::string> fixIds;
    };
    // Looked up once per package of a run; the order of names is never used.
    std::unordered_map<std::string, Owners> names;
};

}  // namespace engine
}  // namespace Korvex
