// What serve answers from, read once when it starts from a repository's
// index (mirrorIndex.hpp): the recorded answers taken apart into packages
// and updates, and the files the repository holds, by name.
#pragma once

#include "answerDocument.hpp"
#include "mirrorIndex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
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

struct ServedIndex {
    std::vector<RecordedQuery> queries;
    std::map<std::string, MirrorFile> files;  // by name
    // Names of `files` that break the file-name rule: never served.
    std::vector<std::string> refusedNames;
};

// The name the library derives from a Quillon file URL: the text after the
// last "/", with a "?__token__" marker and what follows cut off first
// unless the file is protected.
std::string quillonFileName(const std::string& url, bool protect);

// The index as serve answers from it. isFileName: the library's file-name
// rule. Throws IndexError.
ServedIndex servedIndex(const MirrorIndex& index, const std::function<bool(const std::string&)>& isFileName);

}  // namespace zvservice
