#include "orvRoot.hpp"

#include "cliOptions.hpp"
#include "descriptor.hpp"
#include "fdWrite.hpp"
#include "interruptWatch.hpp"
#include "terminal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zvcli {
namespace {

constexpr const char* kCaKey = "_HARTH.SP_CA_FILE";
constexpr const char* kLocationKey = "_HARTH.SP_LOCATION_URL";

using zvtools::Descriptor;

std::runtime_error failure(const std::string& what, const std::string& path)
{
    const int error = errno;
    return std::runtime_error("--orv-root: cannot " + what + " " + path + ": " + std::strerror(error));
}

// An exclusive advisory lock on the root directory itself, the one the
// library takes for its run; another run sharing the root waits here.
class RootLock {
public:
    explicit RootLock(const std::string& root) : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_.get() < 0) throw failure("open", root);
        const bool locked = zvtools::lockExclusive(fd_.get(), [&root] {
            std::cerr << "zevavoruri: the orv root " << printable(root)
                      << " is in use by another run; waiting until it is free\n";
        });
        if (!locked) throw failure("lock", root);
    }
    int directory() const { return fd_.get(); }

private:
    Descriptor fd_;  // closing it releases the lock
};

bool startsWith(const std::string& line, const char* key)
{
    return line.compare(0, std::char_traits<char>::length(key), key) == 0;
}

struct CurrentFile {
    std::optional<std::string> text;  // none: missing, or not a regular file
    mode_t mode = 0600;
};

std::string readAll(int fd, const std::string& path)
{
    std::string text;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failure("read", path);
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Never through a symbolic link, never blocking on a FIFO: whatever is not
// a regular file at the path counts as no file and is replaced.
CurrentFile readCurrent(int dir, const std::string& path)
{
    CurrentFile current;
    Descriptor fd(::openat(dir, kOrvConnectivityFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return current;
        throw failure("open", path);
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) throw failure("read", path);
    if (!S_ISREG(info.st_mode)) return current;
    current.mode = info.st_mode & 0777;
    current.text = readAll(fd.get(), path);
    return current;
}

// Lines that begin with key are replaced by one line "key = value" where
// the first of them stood; without any, it is added at the end.
std::string withLine(const std::string& text, const char* key, const std::string& value)
{
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool written = false;
    while (std::getline(in, line)) {
        if (!startsWith(line, key)) {
            out << line << '\n';
        } else if (!written) {
            out << key << " = " << value << '\n';
            written = true;
        }
    }
    if (!written) out << key << " = " << value << '\n';
    return out.str();
}

bool hasLine(const std::string& text, const char* key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (startsWith(line, key)) return true;
    return false;
}

// The library rewrites the location and init lines before each run but
// adds none: a file without a location line would fail every later run.
std::string wantedText(const std::optional<std::string>& current, const AcquireOptions& o)
{
    std::string text = current ? *current
                               : "# orv client connectivity\n" + std::string(kLocationKey) + " = " + o.orvCatalog +
                                     "\n_HARTH.SP_UPDATE_INIT = NO\n";
    if (!hasLine(text, kLocationKey)) text = withLine(text, kLocationKey, o.orvCatalog);
    if (!o.caFile.empty()) text = withLine(text, kCaKey, std::filesystem::absolute(o.caFile).string());
    return text;
}

// A private file beside the connectivity file in the locked directory,
// renamed over it (a symbolic link standing there is replaced, never
// followed); removed again unless renamed into place, also when a signal
// ends the tool meanwhile.
bool replaceConnectivityFile(int dir, const std::string& root, mode_t mode, const std::string& text)
{
    zvtools::BesideFile file(dir, kOrvConnectivityFile);
    if (!file.valid()) throw failure("create a file in", root);
    ScopedInterruptAction onSignal([&file](int) {
        file.discard();
        return std::string();
    });
    // The umask must not narrow the old file's mode.
    if (!zvtools::writeWhole(file.fd(), text) || !file.finish(mode)) return false;
    auto noSignal = holdInterrupts();
    return file.putInPlace();
}

void updateConnectivityFile(const std::string& root, const AcquireOptions& o)
{
    const std::string path = root + "/" + kOrvConnectivityFile;
    RootLock lock(root);
    const CurrentFile current = readCurrent(lock.directory(), path);
    const std::string text = wantedText(current.text, o);
    if (current.text && *current.text == text) return;
    if (!replaceConnectivityFile(lock.directory(), root, current.mode, text)) throw failure("write", path);
    ::fsync(lock.directory());
}

}  // namespace

std::string prepareOrvRoot(const AcquireOptions& o)
{
    std::string root = o.orvRoot.empty() ? o.downloadDirectory + "/.zevavoruri-orv" : o.orvRoot;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error || !std::filesystem::is_directory(root))
        throw std::runtime_error("--orv-root: cannot create " + root);
    // The lock is given back on return: the library takes it again for its
    // run, from this same process.
    updateConnectivityFile(root, o);
    return root;
}

}  // namespace zvcli
