// The index of a mirror repository (REPO/index.json, schema version 1):
// the queries recorded with the service's answers, and the files held in
// REPO/files/. Read whole, merged with what a run recorded, and written
// whole under a private name that is renamed into place.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvcli {

constexpr int kMirrorIndexSchemaVersion = 1;

struct MirrorQuery {
    std::string service;          // "quillon" or "orv"
    std::string kind;             // "target" or "fixIds"
    std::string machineType;
    std::string operatingSystem;
    std::vector<std::string> fixIds;
    std::string flags;            // a JSON object, compact
    std::string recorded;         // RFC 3339, UTC
    std::string request;          // a JSON value, compact ("null" for orv)
    std::string answer;           // a JSON value, compact
    std::vector<std::string> files;

    // Service, kind, machine type, operating system and the fix IDs as a set.
    bool sameKey(const MirrorQuery& other) const;
};

struct MirrorFile {
    std::string name;
    std::int64_t size = 0;
    std::string sha1;  // 40 lower-case hex digits, or empty
    std::string type;
    std::vector<std::string> fixIds;  // sorted, each once
};

struct MirrorIndex {
    std::string generator;
    std::string updated;
    std::vector<MirrorQuery> queries;
    std::vector<MirrorFile> files;  // sorted by name
};

// An index.json that is there but cannot be taken as an index.
struct MirrorIndexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The index in text; throws MirrorIndexError naming what is wrong.
MirrorIndex parseMirrorIndex(const std::string& text);
// The index as a document with a final newline.
std::string mirrorIndexText(const MirrorIndex& index);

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

}  // namespace zvcli

namespace zvcli {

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
