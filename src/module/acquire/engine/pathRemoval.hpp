#pragma once

// What a download may remove in the download directory: the file or symlink
// standing at a package's own path, and the files of a failed fix ID. Never
// a directory, never a name another fix ID of the acquisition owns.

#include <functional>
#include <string>
#include <vector>

namespace Korvex {
namespace engine {

enum class PathRemoval {
    Absent,       // nothing stood at the path
    Removed,      // a file, symlink or other non-directory was removed
    IsDirectory,  // a directory stands at the path; it stays
    Failed,       // something else stands there and could not be removed
};

// Removes the file or symlink at path (a symlink itself, never its target);
// a directory is left alone and reported.
PathRemoval removeFileAtPath(const std::string& path);

// Whether a directory (not a symlink to one) stands at path.
bool isDirectoryAtPath(const std::string& path);

// Removes, directly in directory, the regular files and symlinks of exactly
// these names (names of the directory, see isSafeDownloadFilename); names
// for which ownedElsewhere is true stay. Returns the names removed.
std::vector<std::string> removeOwnFiles(const std::string& directory, const std::vector<std::string>& names,
                                        const std::function<bool(const std::string&)>& ownedElsewhere);

}  // namespace engine
}  // namespace Korvex
