#pragma once

#include <string>

#include "acquireTypes.hpp"

namespace Korvex {

// A file name from the service's answer that, joined to the download
// directory, names a file inside it: not empty, ".", "..", and without "/"
// or a NUL (the system would see the path end there: another file's name);
// nor a name of the library's own (its partial-file directories, the tool's
// orv root), which a package would replace or remove.
inline bool isSafeDownloadFilename(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.compare(0, sizeof kReservedNamePrefix - 1, kReservedNamePrefix) != 0;
}

// Whether a file name ends with the suffix, exactly (".xml" and so on).
inline bool hasSuffix(const std::string& name, const std::string& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace Korvex
