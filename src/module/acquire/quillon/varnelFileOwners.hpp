#pragma once

// Which fix IDs of one acquisition (one StartDownload, all its targets) own
// which file names of the download directory. Fix IDs often share a file
// (a common licence, say): one writer per name. A later package whose name
// an earlier one registered with the same expected hash finds the file
// fetched and verified; with a different hash it conflicts and fails, and
// the earlier one's file stays.
//
// Written only by the acquisition's own thread before the workers of a run
// start, read by the workers while they run (the discipline of the fix-ID
// table), so it needs no lock of its own.

#include <map>
#include <set>
#include <string>

class VarnelUpdatePackage;

namespace Korvex {

class VarnelFileOwners {
public:
    // Forgets every name: at the start of an acquisition.
    static void reset();
    // Registers the package's file name for its fix ID; returns true when it
    // conflicts with an earlier package of another expected hash.
    static bool add(const VarnelUpdatePackage* package);
    static bool isConflict(const VarnelUpdatePackage* package);
    // The fix ID that first registered the name, with its expected hash.
    static bool firstOwner(const std::string& name, std::string& fixId, std::string& hash);
    // Whether a fix ID other than fixId registered the name.
    static bool ownedByOtherFixId(const std::string& name, const std::string& fixId);

private:
    struct Owners {
        std::string firstFixId;
        std::string firstHash;
        std::set<std::string> fixIds;
    };
    static std::map<std::string, Owners> s_names;
    static std::set<const VarnelUpdatePackage*> s_conflicts;
};

}  // namespace Korvex
