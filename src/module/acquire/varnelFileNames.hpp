#pragma once

#include <string>

namespace Korvex {

// A file name from the service's answer that, joined to the download
// directory, names a file inside it: not empty, ".", "..", and without "/".
inline bool isSafeDownloadFilename(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace Korvex
