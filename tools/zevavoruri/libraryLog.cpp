#include "libraryLog.hpp"

#include "terminal.hpp"

#include <zevavoruri/acquireManager.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zvcli {
namespace {

constexpr unsigned kVerboseLevel = 3;  // the endpoint, each transfer, the answer

// The library falls back to standard error when it cannot open its log
// file: that would put its lines on the terminal unasked.
bool canAppendTo(const char* path, std::string& why)
{
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

unsigned userLogLevel()
{
    const char* text = std::getenv("ZEVAVORURI_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return 1;
    return static_cast<unsigned>(std::min(value, 4L));
}

std::string routeLibraryLog(bool verbose)
{
    const char* file = std::getenv("ZEVAVORURI_LOG_FILE");
    bool toFile = file != nullptr && *file != '\0';
    std::string warning;
    std::string why;
    if (toFile && !canAppendTo(file, why)) {
        warning = "zevavoruri: warning: ZEVAVORURI_LOG_FILE names " + printable(file) + ", which cannot be written (" +
                  why + "); " + (verbose ? "the library's log goes to standard error" : "the library's log is off") +
                  "\n";
        toFile = false;
        // The lines go where -v shows them, not to a file that fails.
        Korvex::AcquireManager::SetLogSink([](const std::string& line) {
            const std::string text = line + "\n";
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
                if (n <= 0 && errno != EINTR) return;
                if (n > 0) done += static_cast<std::size_t>(n);
            }
        });
    }
    unsigned level = userLogLevel();
    if (verbose) level = std::max(level, kVerboseLevel);
    else if (!toFile) level = 0;  // standard error is the user's terminal
    Korvex::AcquireManager::SetLogLevel(level);
    return warning;
}

}  // namespace zvcli
