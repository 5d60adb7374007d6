/*
 * Keeps, per file name, the first registration's fix ID and hash, against which later ones are
 * judged, plus every distinct fix ID that named it.
 */
#include "fileOwners.hpp"

#include <algorithm>

namespace Korvex {
namespace engine {

bool FileOwners::add(const std::string& name, const std::string& fixId, const std::string& hash)
{
    const auto placed = names.try_emplace(name);
    Owners& owners = placed.first->second;
    if (placed.second) {
        owners.firstFixId = fixId;
        owners.firstHash = hash;
        owners.fixIds.push_back(fixId);
        return false;
    }
    // A conflicting fix ID is listed too, so ownedByOtherFixId counts it as an owner.
    if (std::find(owners.fixIds.begin(), owners.fixIds.end(), fixId) == owners.fixIds.end()) {
        owners.fixIds.push_back(fixId);
    }
    // The first hash is never replaced: hashes A, B, A for one name return false, true, false.
    return owners.firstHash != hash;
}

bool FileOwners::isConflict(const std::string& name, const std::string& hash) const
{
    auto found = names.find(name);
    return found != names.end() && found->second.firstHash != hash;
}

bool FileOwners::firstOwner(const std::string& name, std::string& fixId, std::string& hash) const
{
    auto found = names.find(name);
    // For an unknown name both output strings keep what the caller had in them.
    if (found == names.end()) {
        return false;
    }
    fixId = found->second.firstFixId;
    hash = found->second.firstHash;
    return true;
}

bool FileOwners::ownedByOtherFixId(const std::string& name, const std::string& fixId) const
{
    auto found = names.find(name);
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
