// The run record an operator reads after an unattended run, and where the
// library's own log lines go. Every command takes --log-file (or
// ZEVAVORURI_LOG_FILE): one timestamped line per event is appended to it,
// the library's lines of ZEVAVORURI_LOG_LEVEL among them. -v puts the run's
// steps on standard error (the commands say them), -vv the library's trace.
#pragma once

#include "flagParser.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zvcli {

// What the command line says about the log, before it is resolved.
struct LogOptions {
    std::string file;   // --log-file; empty: ZEVAVORURI_LOG_FILE, else none
    int verbosity = 0;  // one per -v
};

// Where the log goes and how much, once flags, environment and defaults
// are weighed: the one place a later source of settings joins.
struct LogSettings {
    std::string file;       // empty: no run record
    const char* fileSource = "--log-file";  // what named the file, for messages
    int verbosity = 0;
    unsigned libraryLevel = 1;  // ZEVAVORURI_LOG_LEVEL for the file: 0 to 4, default 1
};
LogSettings resolveLogSettings(const LogOptions& flags);

// New files get this mode (less the umask): the record names serial
// numbers, machine types, hosts and directories of a fleet, which are
// nobody else's business; an existing file keeps the mode it has.
constexpr unsigned kLogFileMode = 0600;
// The status of a log file that cannot be opened (sysexits' EX_CANTCREAT).
constexpr int kExitLogFile = 73;

// The --log-file row of a command's flag table.
template <typename Options>
CommandFlag<Options> logFileFlag(LogOptions Options::*member)
{
    return {"--log-file", 0, FlagValue::Required, "FILE",
            "append a record of the run to FILE (default: ZEVAVORURI_LOG_FILE)",
            [member](Options& o, const std::string& v, const std::string&) { (o.*member).file = v; }};
}

// The -v row: once for the run's steps, twice for the library's trace.
template <typename Options>
CommandFlag<Options> verboseFlag(LogOptions Options::*member, const char* help)
{
    return {"--verbose", 'v', FlagValue::None, nullptr, help,
            [member](Options& o, const std::string&, const std::string& flag) {
                if ((o.*member).verbosity >= 2) throw UsageError(flag, "at most twice (-vv)");
                ++(o.*member).verbosity;
            }};
}

// The open record. Lines are "TIME EVENT: TEXT" with TIME in UTC as
// 2027-01-04T15:11:38.250Z, each written with one write(2) to a file
// opened for appending, so that runs sharing a file never mix their lines.
class RunLog {
public:
    // No file: every line is dropped.
    RunLog() = default;
    // Throws RunLogError when the file cannot be opened for appending.
    explicit RunLog(const LogSettings& settings);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    bool enabled() const { return fd_ >= 0; }
    // One event; control characters in text are replaced.
    void write(const std::string& event, const std::string& text);
    // A finished line of the library, as it built it (it has its own time).
    void writeLibraryLine(const std::string& line);

private:
    void append(const std::string& line);

    std::mutex mutex_;
    int fd_ = -1;
};

struct RunLogError {
    std::string message;  // names the source and the system's reason
};

// The command line for the record: the password of every URL and the
// value of every password flag replaced by "******".
std::string redactedArguments(const std::vector<std::string>& args);

// The library's lines for the time it lives: into the record (at the
// settings' level) and, with -vv, at level 4 to standard error too. Off
// when neither is wanted. Set before the library logs anything.
class LibraryLogRoute {
public:
    LibraryLogRoute(RunLog& log, const LogSettings& settings);
    ~LibraryLogRoute();
    LibraryLogRoute(const LibraryLogRoute&) = delete;
    LibraryLogRoute& operator=(const LibraryLogRoute&) = delete;
};

// What an exit status means, in the sysexits terms the tool uses; below
// 64, commandMeaning's words when it has any (a command's own statuses).
using StatusMeaning = std::function<std::string(int status)>;
std::string exitStatusMeaning(int status, const StatusMeaning& commandMeaning = nullptr);

// Runs a command with its record around it: the start (time, version,
// command), the arguments without secrets, then the end with the exit
// status and its meaning. A log file that cannot be opened ends the
// command before it starts, with 73 and the system's reason on standard
// error. body adds the command's own lines.
int withRunRecord(const LogOptions& flags, const std::string& command, const std::vector<std::string>& args,
                  const std::function<int(RunLog&, const LogSettings&)>& body,
                  const StatusMeaning& commandMeaning = nullptr);

}  // namespace zvcli
