#include "directoryEntries.hpp"

#include <unistd.h>

#include <cstring>
#include <memory>

namespace Korvex {
namespace engine {

void forEachEntry(int dirFd, const std::function<bool(const dirent&)>& take)
{
    // fdopendir takes over the descriptor it is given: hand it a copy.
    const int copy = ::dup(dirFd);
    if (copy < 0) {
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 && !take(*entry)) {
            return;
        }
    }
}

}  // namespace engine
}  // namespace Korvex
