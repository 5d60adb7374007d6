#include "orvFileReplace.hpp"

#include "Log.hpp"
#include "besideFile.hpp"

namespace Korvex {

bool replaceFileAtomically(const std::string& path, const std::string& text)
{
    if (!zvfile::replaceFileWith(path, text)) {
        KLOG(3) << "cannot write " << path << ", the old file stays";
        return false;
    }
    return true;
}

}  // namespace Korvex
