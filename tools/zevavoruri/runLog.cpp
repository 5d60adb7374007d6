#include "runLog.hpp"

#include "fdWrite.hpp"
#include "jsonReport.hpp"
#include "terminal.hpp"
#include "versionText.hpp"

#include <zevavoruri/acquireManager.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zvcli {
namespace {

constexpr unsigned kTraceLevel = 4;
constexpr const char* kMask = "******";

unsigned levelFromEnvironment()
{
    const char* text = std::getenv("ZEVAVORURI_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return 1;
    return static_cast<unsigned>(value > 4 ? 4 : value);
}

// O_NONBLOCK so that a FIFO without a reader is refused instead of
// blocking the run; it is taken off again for the writes.
int openForAppending(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          static_cast<mode_t>(kLogFileMode));
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isPasswordFlag(const std::string& name)
{
    const bool secret = name.find("password") != std::string::npos || name.find("passphrase") != std::string::npos;
    // The variable's name and the file's path are no secret.
    const bool pointer = name.size() > 4 && (name.compare(name.size() - 4, 4, "-env") == 0 ||
                                             (name.size() > 5 && name.compare(name.size() - 5, 5, "-file") == 0));
    return secret && !pointer;
}

// The password of every scheme://user:password@host in text.
std::string maskUrlPasswords(std::string text)
{
    for (std::size_t from = 0;;) {
        const std::size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) return text;
        const std::size_t start = scheme + 3;
        std::size_t end = text.find_first_of("/?#", start);
        if (end == std::string::npos) end = text.size();
        const std::size_t at = text.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at) {
                text.replace(colon + 1, at - colon - 1, kMask);
                end = colon + 1 + std::strlen(kMask);
            }
        }
        from = end;
    }
}

}  // namespace

LogSettings resolveLogSettings(const LogOptions& flags)
{
    LogSettings s;
    s.verbosity = flags.verbosity;
    s.libraryLevel = levelFromEnvironment();
    if (!flags.file.empty()) {
        s.file = flags.file;
        s.fileSource = "--log-file";
    } else if (const char* variable = std::getenv("ZEVAVORURI_LOG_FILE"); variable != nullptr && *variable != '\0') {
        s.file = variable;
        s.fileSource = "ZEVAVORURI_LOG_FILE";
    }
    return s;
}

RunLog::RunLog(const LogSettings& settings)
{
    if (settings.file.empty()) return;
    std::string why;
    fd_ = openForAppending(settings.file, why);
    if (fd_ < 0)
        throw RunLogError{std::string(settings.fileSource) + ": cannot append to " + printable(settings.file) +
                          ": " + why};
}

RunLog::~RunLog()
{
    if (fd_ >= 0) ::close(fd_);
}

void RunLog::write(const std::string& event, const std::string& text)
{
    if (fd_ < 0) return;
    append(isoUtcTime(std::chrono::system_clock::now()) + " " + event + ": " + printable(text) + "\n");
}

void RunLog::writeLibraryLine(const std::string& line)
{
    if (fd_ < 0) return;
    append(printable(line) + "\n");
}

// A full disk must not stop the run: the record is lost then, not the run.
void RunLog::append(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (void)zvtools::writeWhole(fd_, line);
}

std::string redactedArguments(const std::vector<std::string>& args)
{
    std::string text;
    bool maskNext = false;
    for (const std::string& arg : args) {
        std::string shown = arg;
        if (maskNext) {
            shown = kMask;
            maskNext = false;
        } else if (arg.compare(0, 2, "--") == 0) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            if (isPasswordFlag(name)) {
                if (eq != std::string::npos) shown = name + "=" + kMask;
                else maskNext = true;
            }
        }
        shown = maskUrlPasswords(shown);
        if (!text.empty()) text += ' ';
        // Quoted where a blank would make the words ambiguous.
        text += shown.empty() || shown.find_first_of(" \t'\"") != std::string::npos ? "'" + shown + "'" : shown;
    }
    return text;
}

LibraryLogRoute::LibraryLogRoute(RunLog& log, const LogSettings& settings)
{
    const bool trace = settings.verbosity >= 2;
    unsigned level = log.enabled() ? settings.libraryLevel : 0;
    if (trace) level = kTraceLevel;
    // The sink is set even when the level is 0: the library must never
    // open ZEVAVORURI_LOG_FILE on its own beside the record.
    Korvex::AcquireManager::SetLogSink([&log, trace](const std::string& line) {
        log.writeLibraryLine(line);
        if (trace) (void)zvtools::writeWhole(STDERR_FILENO, printable(line) + "\n");
    });
    Korvex::AcquireManager::SetLogLevel(level);
}

LibraryLogRoute::~LibraryLogRoute()
{
    Korvex::AcquireManager::SetLogLevel(0);
    Korvex::AcquireManager::SetLogSink({});
}

std::string exitStatusMeaning(int status, const StatusMeaning& commandMeaning)
{
    if (status > 0 && status < 64 && commandMeaning) {
        const std::string words = commandMeaning(status);
        if (!words.empty()) return words;
    }
    switch (status) {
    case 0: return "success";
    case 64: return "bad command line";
    case 65: return "an input file could not be read as data";
    case 66: return "an input file could not be read";
    case 69: return "the service or server could not be reached";
    case 73: return "an output file or directory could not be created";
    case 74: return "an input or output error";
    case 75: return "busy: try again later";
    case 76: return "the other side broke the protocol";
    case 77: return "permission denied";
    default: break;
    }
    if (status > 128 && status < 160) return "stopped by signal " + std::to_string(status - 128);
    return "failure";
}

int withRunRecord(const LogOptions& flags, const std::string& command, const std::vector<std::string>& args,
                  const std::function<int(RunLog&, const LogSettings&)>& body, const StatusMeaning& commandMeaning)
{
    const LogSettings settings = resolveLogSettings(flags);
    std::unique_ptr<RunLog> log;
    try {
        log = std::make_unique<RunLog>(settings);
    } catch (const RunLogError& e) {
        zvtools::writeWhole(STDERR_FILENO, "zevavoruri " + command + ": " + e.message + "\n");
        return kExitLogFile;
    }
    log->write("start", toolNameAndVersion() + " " + command + " (pid " + std::to_string(::getpid()) + ")");
    log->write("arguments", redactedArguments(args));
    const auto started = std::chrono::steady_clock::now();
    int status = 1;
    {
        LibraryLogRoute route(*log, settings);
        status = body(*log, settings);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", took.count());
    log->write("end", "exit " + std::to_string(status) + " (" + exitStatusMeaning(status, commandMeaning) + ") after " + seconds +
                          " s");
    return status;
}

}  // namespace zvcli
