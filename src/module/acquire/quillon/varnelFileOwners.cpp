/*
 * Keeps two static tables for an acquisition: the owners of each file name, and the packages whose
 * hash differs from the name's first one. add fills both and the other queries only read them, so
 * every package has to be added before the answers are complete. reset empties both together.
 */
#include "varnelFileOwners.hpp"

#include "VarnelUpdatePackage.hpp"

namespace Korvex {

std::map<std::string, VarnelFileOwners::Owners> VarnelFileOwners::s_names;
std::set<const VarnelUpdatePackage*> VarnelFileOwners::s_conflicts;

void VarnelFileOwners::reset()
{
    s_names.clear();
    s_conflicts.clear();
}

bool VarnelFileOwners::add(const VarnelUpdatePackage* package)
{
    const std::string name = package->getDownloadFilename();
    const std::string id = package->getUpdateId();
    const std::string hash = package->getFileHash();
    std::map<std::string, Owners>::iterator found = s_names.find(name);
    if (found == s_names.end()) {
        Owners owners;
        owners.firstFixId = id;
        owners.firstHash = hash;
        owners.fixIds.insert(id);
        s_names.insert(std::make_pair(name, owners));
        s_conflicts.erase(package);
        return false;
    }
    // The fix ID is recorded before the hashes are compared, so ownedByOtherFixId also counts one
    // whose package conflicts.
    found->second.fixIds.insert(id);
    // The comparison is with the first hash only: after h1, a package with h2 conflicts, and a
    // third with h1 does not.
    if (found->second.firstHash != hash) {
        s_conflicts.insert(package);
        return true;
    }
    s_conflicts.erase(package);
    return false;
}

bool VarnelFileOwners::isConflict(const VarnelUpdatePackage* package)
{
    return s_conflicts.count(package) != 0;
}

bool VarnelFileOwners::firstOwner(const std::string& name, std::string& fixId, std::string& hash)
{
    std::map<std::string, Owners>::const_iterator found = s_names.find(name);
    if (found == s_names.end()) {
        return false;
    }
    fixId = found->second.firstFixId;
    hash = found->second.firstHash;
    return true;
}

bool VarnelFileOwners::ownedByOtherFixId(const std::string& name, const std::string& fixId)
{
    std::map<std::string, Owners>::const_iterator found = s_names.find(name);
    if (found == s_names.end()) {
        return false;
    }
    for (const std::string& owner : found->second.fixIds) {
        if (owner != fixId) {
            return true;
        }
    }
    return false;
}

}  // namespace Korvex
