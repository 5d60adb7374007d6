/*
 * Keeps for each file name the fix ID and hash of its first registration, which later calls never
 * change, and the set of fix IDs that registered it. Conflicts are judged against that first hash
 * alone, so the order of the add calls decides which fix ID prevails.
 */
#include "fileOwners.hpp"

namespace Korvex {
namespace engine {

bool FileOwners::add(const std::string& name, const std::string& fixId, const std::string& hash)
{
    std::map<std::string, Owners>::iterator found = names.find(name);
    if (found == names.end()) {
        Owners owners;
        owners.firstFixId = fixId;
        owners.firstHash = hash;
        owners.fixIds.insert(fixId);
        names.emplace(name, std::move(owners));
        return false;
    }
    // Joins the owners even when the hash conflicts. If A registers a name with hash 11 and B with
    // 22, B's call returns true, yet ownedByOtherFixId then gives true for A.
    found->second.fixIds.insert(fixId);
    return found->second.firstHash != hash;
}

bool FileOwners::isConflict(const std::string& name, const std::string& hash) const
{
    std::map<std::string, Owners>::const_iterator found = names.find(name);
    return found != names.end() && found->second.firstHash != hash;
}

bool FileOwners::firstOwner(const std::string& name, std::string& fixId, std::string& hash) const
{
    std::map<std::string, Owners>::const_iterator found = names.find(name);
    if (found == names.end()) {
        return false;
    }
    fixId = found->second.firstFixId;
    hash = found->second.firstHash;
    return true;
}

bool FileOwners::ownedByOtherFixId(const std::string& name, const std::string& fixId) const
{
    std::map<std::string, Owners>::const_iterator found = names.find(name);
    if (found == names.end()) {
        return false;
    }
    for (const std::string& owner : found->second.fixIds) {
        if (owner != fixId) {
            return true;
        }
    }
    return false;
}

}  // namespace engine
}  // namespace Korvex
