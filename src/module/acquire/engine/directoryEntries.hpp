#pragma once

// The entries of an open directory, read once, for the steps that look
// through the download directory (stale partial files, the scan of present
// files).

#include <dirent.h>

#include <functional>

namespace Korvex {
namespace engine {

// Calls take for each entry of the directory dirFd but "." and "..", in
// the order the system gives them, until it returns false. The descriptor
// stays open and its own.
void forEachEntry(int dirFd, const std::function<bool(const dirent&)>& take);

}  // namespace engine
}  // namespace Korvex
