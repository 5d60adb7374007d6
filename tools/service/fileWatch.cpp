/*
 * Reduces a stat call to a comparable signature, and FileWatch keeps the last one to compare the
 * next against.
 */
#include "fileWatch.hpp"

#include <cerrno>
#include <utility>

namespace zvservice {
namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool operator==(const FileSignature& a, const FileSignature& b)
{
    // Comparing error as well makes a file that vanishes or reappears count as a change.
    return a.error == b.error && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

FileSignature fileSignature(const std::string& path)
{
    FileSignature signature;
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        signature.error = errno;
        // The other fields stay zero, so repeated failures with the same errno compare equal.
        return signature;
    }
    signature.device = info.st_dev;
    signature.inode = info.st_ino;
    signature.size = info.st_size;
    signature.modified = info.st_mtim;
    signature.changed = info.st_ctim;
    return signature;
}

FileWatch::FileWatch(std::string path) : path_(std::move(path)), seen_(fileSignature(path_)) {}

bool FileWatch::changed()
{
    FileSignature now = fileSignature(path_);
    if (now == seen_) return false;
    // Stores the signature just compared; a second stat could swallow a change made in between.
    seen_ = now;
    return true;
}

void FileWatch::markSeen()
{
    seen_ = fileSignature(path_);
}

}  // namespace zvservice
