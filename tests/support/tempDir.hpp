// A private scratch directory removed with everything in it when the owner
// goes away; the fixtures keep certificates, proxy configurations and logs in
// one so that no test leaves files behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zvtest {

class TempDir {
public:
    // Creates /tmp/<prefix>-<pid>-XXXXXX with mode 0700; throws
    // std::runtime_error naming the reason when that fails.
    explicit TempDir(const std::string& prefix = "zvtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
    int ownerPid_;
};

// Writes `data` to `path` (truncating) with the given mode; throws on failure.
void writeFile(const std::string& path, const std::string& data, unsigned mode = 0600);
// Whole file as bytes; throws on failure.
std::string readFile(const std::string& path);
// The names in a directory, without "." and "..".
std::set<std::string> namesIn(const std::string& directory);
// Plants a symbolic link at a target, pointing at a file outside, and has
// replace(target, "new") write the target: what went wrong, empty when the
// link was replaced by a regular file holding "new" and the file it
// pointed at is unchanged.
std::string linkReplacedNotFollowed(const std::function<bool(const std::string&, const std::string&)>& replace);
// Removes a directory tree; errors are ignored (used on teardown).
void removeTree(const std::string& path);
// Sizes of the regular files that process pid holds open in directory
// without a name there (made with O_TMPFILE, or unlinked while open).
std::vector<long long> unnamedFileSizes(const std::string& directory, pid_t pid);

}  // namespace zvtest
