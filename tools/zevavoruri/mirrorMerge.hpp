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
using zvservice::sortedUnique;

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

// The regular files of the directory open at filesDir that no recorded
// query lists and whose name isPackageName accepts (the others are the
// library's own), never a link or a directory: what --prune removes. Sorted; throws std::runtime_error when it cannot be read.
std::vector<std::string> unlistedFiles(const MirrorIndex& index, int filesDir,
                                       const std::function<bool(const std::string& name)>& isPackageName);

// Drops the files no recorded query lists from the index.
void dropUnlistedFiles(MirrorIndex& index);



// A file of an asked query that is not stored, and why.
struct RefusedFile {
    std::string name;
    std::string fixId;
    std::string reason;
};

// An asked query that could not have all of its files.
struct IncompleteQuery {
    std::string label;       // what was asked, for the reader
    bool recordedBefore = false;  // its recorded answer stays; else it is recorded with what there is
    std::string recordedAt;  // when that recorded answer came
    std::vector<RefusedFile> missing;
};

// What a mirror run did to its repository, for the summary and the report.
struct MirrorReport {
    std::string repository;  // absolute
    MirrorMerge merge;
    std::vector<std::string> pruned;   // or, in a report, that would be
    bool pruneAsked = false;
    bool pruneFailed = false;
    bool reportOnly = false;           // --report: nothing was written
    std::vector<std::string> filesReplaced;
    std::vector<IncompleteQuery> incomplete;  // answers whose files could not all be stored
    std::vector<RefusedFile> refused;  // names serve could not offer, and name conflicts
    int queriesNotRecorded = 0;  // failed, or came without an answer
    bool indexWritten = false;
    int queries = 0;  // recorded in the index now
    int files = 0;    // listed in the index now
};

}  // namespace zvcli
