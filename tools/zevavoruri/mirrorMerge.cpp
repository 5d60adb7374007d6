#include "mirrorMerge.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace zvcli {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

MirrorMerge mergeIntoIndex(MirrorIndex& index, const std::vector<MirrorQuery>& queries,
                           const std::vector<MirrorFile>& files)
{
    MirrorMerge merge;
    // Runs parallel to index.queries, so every query appended below must append a flag here too.
    // With A and B recorded and a run of B, C, C: B is replaced, the first C is added, the second
    // C overwrites it uncounted, and A stays false and is counted as kept.
    std::vector<bool> answered(index.queries.size(), false);
    for (const MirrorQuery& q : queries) {
        auto same = std::find_if(index.queries.begin(), index.queries.end(),
                                 [&](const MirrorQuery& old) { return old.sameKey(q); });
        if (same == index.queries.end()) {
            index.queries.push_back(q);
            answered.push_back(true);
            ++merge.queriesAdded;
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(same - index.queries.begin());
        // A key asked twice in one run was counted when first seen.
        if (!answered[at]) ++merge.queriesReplaced;
        answered[at] = true;
        *same = q;
    }
    merge.queriesKept = static_cast<int>(std::count(answered.begin(), answered.end(), false));

    // Keying by name gives the lookup and, when copied back, the sorted order that index.files
    // keeps.
    std::map<std::string, MirrorFile> byName;
    for (MirrorFile& f : index.files) byName.emplace(f.name, std::move(f));
    for (const MirrorFile& f : files) {
        auto found = byName.find(f.name);
        if (found == byName.end()) {
            merge.filesAdded.push_back(f.name);
            MirrorFile added = f;
            added.fixIds = sortedUnique(added.fixIds);
            byName.emplace(f.name, std::move(added));
            continue;
        }
        MirrorFile& held = found->second;
        std::vector<std::string> fixIds = f.fixIds;
        // Fix IDs of the held entry are taken before it is overwritten; with a different SHA-1 the
        // name now stands for other content, so the old IDs are left behind.
        if (held.sha1 == f.sha1) fixIds.insert(fixIds.end(), held.fixIds.begin(), held.fixIds.end());
        held = f;
        held.fixIds = sortedUnique(std::move(fixIds));
    }
    index.files.clear();
    for (auto& entry : byName) index.files.push_back(std::move(entry.second));
    merge.filesAdded = sortedUnique(std::move(merge.filesAdded));
    return merge;
}

void dropMissingFiles(MirrorIndex& index, const std::function<bool(const std::string& name)>& exists)
{
    index.files.erase(std::remove_if(index.files.begin(), index.files.end(),
                                     [&](const MirrorFile& f) { return !exists(f.name); }),
                      index.files.end());
}

std::vector<std::string> listedFileNames(const MirrorIndex& index)
{
    std::vector<std::string> names;
    for (const MirrorQuery& q : index.queries) names.insert(names.end(), q.files.begin(), q.files.end());
    return sortedUnique(std::move(names));
}

std::vector<std::string> unlistedFiles(const MirrorIndex& index, int filesDir,
                                       const std::function<bool(const std::string& name)>& isPackageName)
{
    const std::vector<std::string> listed = listedFileNames(index);
    // Read through a descriptor of its own: closedir closes it.
    const int readFd = ::openat(filesDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readFd < 0) throw std::runtime_error(std::string("cannot read the files directory: ") + std::strerror(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(readFd));
    if (!dir) {
        ::close(readFd);
        throw std::runtime_error(std::string("cannot read the files directory: ") + std::strerror(errno));
    }
    std::vector<std::string> unlisted;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !isPackageName(name)) continue;
        if (std::binary_search(listed.begin(), listed.end(), name)) continue;
        struct stat info{};
        if (::fstatat(filesDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        unlisted.push_back(name);
    }
    return sortedUnique(std::move(unlisted));
}

void dropUnlistedFiles(MirrorIndex& index)
{
    const std::vector<std::string> listed = listedFileNames(index);
    index.files.erase(std::remove_if(index.files.begin(), index.files.end(),
                                     [&](const MirrorFile& f) {
                                         return !std::binary_search(listed.begin(), listed.end(), f.name);
                                     }),
                      index.files.end());
}

}  // namespace zvcli
