// Whether a file a report names is in its download directory as the report
// says: there, a regular file, of its size and SHA-1. A name is looked up
// only inside the directory, never through a link or a path out of it.
#pragma once

#include "reportFiles.hpp"

#include <string>

namespace zvcli {

enum class Difference {
    None,
    Missing,
    WrongSize,
    WrongSha1,
    Unreadable,
    Refused,  // the name is no file of the directory ("../x", "/etc/x", "a/b")
};

struct FileCheck {
    Difference difference = Difference::None;
    std::string detail;  // what was found, in words; empty for None and Missing
};

// directoryFd: the download directory, open.
FileCheck checkFile(int directoryFd, const ReportedFile& file);

// "missing NAME", "wrong size NAME: 3 bytes, expected 5", ...: one line,
// without its line end, with every character of the name printable.
std::string differenceLine(const ReportedFile& file, const FileCheck& check);

}  // namespace zvcli
