// What serve answers from, read from a repository's index (mirrorIndex.hpp)
// at start and at each reload: the recorded answers taken apart into
// packages and updates, the files the repository holds, by name, and what
// every answer needs worked out once: the packages with files here, by
// query and by fix ID, and the words that say what the mirror holds.
#pragma once

#include "answerDocument.hpp"
#include "mirrorIndex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zvservice {

// A recorded answer that cannot be served: what() names where it is.
struct IndexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file of a recorded Quillon answer with the name the library gives it.
struct RecordedFile {
    AnswerFile file;
    std::string name;
};

struct RecordedPackage {
    AnswerPackage package;  // files left empty: they are in `files`
    std::vector<RecordedFile> files;
};

struct RecordedQuery {
    std::string service;  // "quillon" or "orv"
    std::string kind;     // "target" or "fixIds"
    std::string machineType;
    std::string operatingSystem;
    std::vector<std::string> fixIds;
    int resultCode = 0;  // Quillon: the answer's ResultCode
    std::string message;
    std::vector<RecordedPackage> packages;  // Quillon
    std::vector<std::string> orvUpdates;    // orv: each update object as compact JSON
};

// A Quillon package as serve sends it: only the files the repository holds
// (their URLs left empty, for the base of each request), with their names.
struct HeldPackage {
    AnswerPackage package;
    std::vector<std::string> fileNames;  // one per package.files
};

struct ServedIndex {
    std::string updated;  // the index's own time
    std::vector<RecordedQuery> queries;
    std::map<std::string, MirrorFile> files;  // by name
    // Names of `files` that break the file-name rule: never served.
    std::vector<std::string> refusedNames;
    // One per query (empty for orv): its packages with a file held here.
    std::vector<std::vector<HeldPackage>> held;
    // Lower-case fix ID: the (query, package) of held where it is first,
    // in the order of the recorded queries.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> byFixId;
    // "the mirror holds the targets ... and N fix IDs"
    std::string holdings;

    // Whether the repository holds the file by that name with that SHA-1
    // (either case), under a name that needs no escaping in a URL.
    bool holds(const std::string& name, const std::string& sha1) const;
};

// The name the library derives from a Quillon file URL: the text after the
// last "/", with a "?__token__" marker and what follows cut off first
// unless the file is protected.
std::string quillonFileName(const std::string& url, bool protect);

// The index as serve answers from it. isFileName: the library's file-name
// rule. Throws IndexError.
ServedIndex servedIndex(const MirrorIndex& index, const std::function<bool(const std::string&)>& isFileName);

}  // namespace zvservice
