// The answer document of the search exchange, as the library reads it: the
// packages with their files, and the requested fix IDs without a package.
#pragma once

#include <string>
#include <vector>

namespace zvservice {

struct AnswerFile {
    std::string type;  // "Fix", "InstallXML", "Readme", "ChangeHistory", ...
    std::string description;
    std::string url;
    std::string fileHash;  // SHA-1, hexadecimal; empty: none given
    std::string size;      // decimal text, as the service sends it
};

struct AnswerPackage {
    std::string type;  // "Firmware", "Driver", ...
    std::string fixId;
    std::vector<std::string> supersedes;
    std::vector<std::string> requisites;
    std::string component;
    std::string submitter;
    std::string submitterVersion;
    std::vector<AnswerFile> files;
    std::vector<std::string> fixIdGroup;
    bool protect = false;
};

// ResultCode 0 with the packages, and FixIdsNotFound when notFound is not
// empty. The texts go out byte for byte, as a service sends whatever it
// holds; the fix IDs of notFound are the client's own and are made valid.
std::string answerDocument(const std::vector<AnswerPackage>& packages, const std::vector<std::string>& notFound,
                           const std::string& message = "Success");

// An answer that the client reads as a failed search.
std::string errorAnswer(int resultCode, const std::string& message);

}  // namespace zvservice
