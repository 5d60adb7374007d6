#include "tempDir.hpp"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zvtest {

namespace {

// Directories that test processes killed before their teardown left behind:
// /tmp/zvtest...-<pid>-XXXXXX of ours (as root also those handed to squid's
// user) whose process no longer exists. Mount points are left to TmpfsMount,
// which unmounts them first.
void sweepStaleDirectories() {
    // With ec, a /tmp that cannot be opened gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        std::string name = entry.path().filename().string();
        // The length check also keeps size() - 7 below from wrapping around.
        if (name.compare(0, 6, "zvtest") != 0 || name.compare(0, 13, "zvtest-tmpfs-") == 0 ||
            name.size() < 10) {
            continue;
        }
        // For zvtest-squid-4321-Ab12Cd (24 characters) end is 17 and start is 12, so the text
        // between them is 4321. Searching backwards lets the prefix itself contain dashes.
        size_t end = name.size() - 7;  // the dash before XXXXXX
        size_t start = name.rfind('-', end - 1);
        if (name[end] != '-' || start == std::string::npos) continue;
        long pid = std::strtol(name.substr(start + 1, end - start - 1).c_str(), nullptr, 10);
        struct stat st {};
        // Text that is no number parses as 0 and is dropped here; kill would take 0 or a negative
        // pid as a process group. lstat keeps a symbolic link from passing as a directory.
        if (pid <= 0 || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_uid != ::geteuid() && ::geteuid() != 0)) {
            continue;
        }
        // Signal 0 delivers nothing and only asks whether the process exists. EPERM means it lives
        // under another user, so only ESRCH permits removal.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) removeTree(entry.path());
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : ownerPid_(static_cast<int>(getpid())) {
    static std::once_flag swept;
    std::call_once(swept, sweepStaleDirectories);
    std::string pattern = "/tmp/" + prefix + "-" + std::to_string(ownerPid_) + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated copy, from which
    // path_ is then read.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory " + pattern + ": " +
                                 std::strerror(errno));
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // A forked child that inherited the object must not delete the parent's files.
    if (static_cast<int>(getpid()) == ownerPid_) {
        removeTree(path_);
    }
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& data, unsigned mode) {
    // open applies the umask to mode and ignores mode for a file that already exists; the fchmod
    // after the writing sets the exact bits in both cases.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so continue from done. Empty data skips the loop and
    // leaves an empty file.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close may change errno, so keep the value for the message.
            int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

std::string linkReplacedNotFollowed(const std::function<bool(const std::string&, const std::string&)>& replace) {
    TempDir dir("zvlinked");
    TempDir outside("zvlinked-out");
    writeFile(outside.file("victim"), "the user's");
    const std::string target = dir.file("target");
    if (::symlink(outside.file("victim").c_str(), target.c_str()) != 0) return "cannot plant the link";
    if (!replace(target, "new")) return "the replacement failed";
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "the target is no regular file";
    if (readFile(target) != "new") return "the target holds " + readFile(target);
    if (readFile(outside.file("victim")) != "the user's") return "written through the link";
    if (namesIn(dir.path()) != std::set<std::string>{"target"}) return "a file left beside the target";
    return std::string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // An empty file sets failbit on out, but str() still returns the empty string.
    out << in.rdbuf();
    return out.str();
}

void removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Goes through the process's descriptors in /proc and keeps regular files with a link count of 0
// whose link text lies under directory, subdirectories included. An unresolvable directory or
// unreadable descriptor list gives an empty result, the same as finding no such file.
std::vector<long long> unnamedFileSizes(const std::string& directory, pid_t pid)
{
    std::vector<long long> sizes;
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) return sizes;
    // The links in /proc show resolved paths, hence realpath. The final slash keeps /tmp/a from
    // matching /tmp/ab/file.
    const std::string prefix = std::string(resolved) + "/";
    std::free(resolved);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
    if (!dir) return sizes;
    std::set<std::pair<dev_t, ino_t>> seen;
    while (dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = fds + "/" + entry->d_name;
        char target[4096];
        // readlink adds no terminator, so the text is built from length below.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        struct stat st;
        // stat follows the descriptor's link to the file itself.
        if (length <= 0 || ::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) continue;
        // One file may be open under several descriptors.
        if (std::string(target, static_cast<size_t>(length)).compare(0, prefix.size(), prefix) == 0 &&
            seen.insert({st.st_dev, st.st_ino}).second)
            sizes.push_back(static_cast<long long>(st.st_size));
    }
    return sizes;
}

}  // namespace zvtest
