#pragma once

// What a Quillon download may remove in the download directory: the file or
// symlink standing at a package's own path, and the leftovers of a failed
// fix ID. Never a directory tree, never a name another fix ID of the
// acquisition owns.

#include <functional>
#include <string>
#include <vector>

namespace Korvex {

enum class PathRemoval {
    Absent,       // nothing stood at the path
    Removed,      // a file, symlink or other non-directory was removed
    IsDirectory,  // a directory stands at the path; it stays
    Failed,       // something else stands there and could not be removed
};

// Removes the file or symlink at path (a symlink itself, never its target);
// a directory is left alone and reported.
PathRemoval removeFileAtPath(const std::string& path);

// The base name of a failed file whose leftovers go: the name cut at its
// last "."; empty when that leaves "" or "." (".bin", "..bin"), for which
// nothing is removed. A name without "." is its own base and only that exact
// name goes (exactOnly).
struct LeftoverBase {
    std::string base;
    bool exactOnly;
};
LeftoverBase leftoverBase(const std::string& file);

// Whether a directory entry is a leftover of the base: exactly the base, or
// (unless exactOnly) the base followed by "." and a non-empty extension.
bool isLeftoverName(const std::string& entry, const LeftoverBase& base);

// Removes, directly in directory, the regular files and symlinks that are
// leftovers of the failed file; names for which ownedElsewhere is true stay.
// Returns the names removed.
std::vector<std::string> removeLeftovers(const std::string& directory, const std::string& file,
                                         const std::function<bool(const std::string&)>& ownedElsewhere);

}  // namespace Korvex
