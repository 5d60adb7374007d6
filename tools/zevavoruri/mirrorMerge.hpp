// What a mirror run does to its repository's index: the queries and files
// of the run merged in, files gone from files/ dropped, and --prune.
#pragma once

#include "mirrorIndex.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zvcli {

using zvservice::kMirrorIndexSchemaVersion;
using zvservice::MirrorFile;
using zvservice::MirrorIndex;
using zvservice::MirrorIndexError;
using zvservice::MirrorQuery;
using zvservice::mirrorIndexText;
using zvservice::parseMirrorIndex;

// What a run changed.
struct MirrorMerge {
    int queriesAdded = 0;     // keys not recorded before
    int queriesReplaced = 0;  // keys recorded before, answered again
    int queriesKept = 0;      // recorded before, not asked this time
    std::vector<std::string> filesAdded;  // names not listed before
};

// Adds the queries of a run (in their order; a later one with the key of
// an earlier one replaces it) and the files it fetched or found present.
// A file already listed takes the new facts; its fix IDs are joined when
// its SHA-1 is unchanged.
MirrorMerge mergeIntoIndex(MirrorIndex& index, const std::vector<MirrorQuery>& queries,
                           const std::vector<MirrorFile>& files);

// Drops the files whose names exists() denies (gone from files/).
void dropMissingFiles(MirrorIndex& index, const std::function<bool(const std::string& name)>& exists);

// The names listed by some recorded query, sorted.
std::vector<std::string> listedFileNames(const MirrorIndex& index);

// Removes every regular file of the directory open at filesDir that no
// recorded query lists and whose name isPackageName accepts (the others are
// the library's own), without following a link and never a directory; drops
// the removed files from the index. Returns the names removed, sorted;
// throws std::runtime_error when the directory cannot be read or a file
// cannot be removed.
std::vector<std::string> pruneFiles(MirrorIndex& index, int filesDir,
                                    const std::function<bool(const std::string& name)>& isPackageName);



// What a mirror run did to its repository, for the summary and the report.
struct MirrorReport {
    std::string repository;  // absolute
    MirrorMerge merge;
    std::vector<std::string> pruned;
    bool pruneAsked = false;
    int queriesNotRecorded = 0;  // failed, or came without an answer
    bool indexWritten = false;
    int queries = 0;  // recorded in the index now
    int files = 0;    // listed in the index now
};

}  // namespace zvcli
