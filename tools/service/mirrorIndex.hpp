// The index of a mirror repository (DIR/index.json, schema version 1, as
// docs/mirror.md describes it), read once when a server starts: the
// recorded queries with their answers, and the files the repository holds.
#pragma once

#include "answerDocument.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvservice {

constexpr int kMirrorSchemaVersion = 1;

// An index that cannot be used: not JSON, a schema version this program
// does not know, or a member of the wrong form. what() names the member.
struct IndexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct IndexFile {
    std::string name;
    std::uint64_t size = 0;
    std::string sha1;  // lower-case hexadecimal, or empty
    std::string type;
    std::vector<std::string> fixIds;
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

struct MirrorIndex {
    std::vector<RecordedQuery> queries;
    std::map<std::string, IndexFile> files;  // by name
    // Names of `files` that break the file-name rule: never served.
    std::vector<std::string> refusedNames;
};

// The name the library derives from a Quillon file URL: the text after the
// last "/", with a "?__token__" marker and what follows cut off first
// unless the file is protected.
std::string quillonFileName(const std::string& url, bool protect);

// Reads the index text. isFileName: the library's file-name rule. Throws
// IndexError.
MirrorIndex parseMirrorIndex(const std::string& text, const std::function<bool(const std::string&)>& isFileName);

}  // namespace zvservice
