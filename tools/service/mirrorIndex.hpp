// The index of a mirror repository (REPO/index.json, schema version 1):
// the queries recorded with the service's answers, and the files held in
// REPO/files/. The one reader and writer of the format: mirror reads, merges
// and writes it, serve reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvservice {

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

// The names sorted, each once.
std::vector<std::string> sortedUnique(std::vector<std::string> items);

// The library takes a file's name from its URL as it stands, without
// decoding: a name is served (and stored by mirror) only when it needs no
// escaping in a URL path.
bool isUrlPathSafeName(const std::string& name);

// The index in text; throws MirrorIndexError naming what is wrong (also a
// SHA-1 that is no lower-case hexadecimal and a file listed twice).
MirrorIndex parseMirrorIndex(const std::string& text);
// The index as a document with a final newline.
std::string mirrorIndexText(const MirrorIndex& index);

}  // namespace zvservice
