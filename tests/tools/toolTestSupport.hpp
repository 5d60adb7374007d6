// Helpers for the tool's tests: a scratch directory, running the tool as a
// child process (with pipes or on a pseudo-terminal), the sample service in
// this process, and reading JSON.
#pragma once

#include "sampleService.hpp"

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zvtooltest {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, unsigned mode = 0600);

struct ToolRun {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
    // Terminal runs: the local modes (c_lflag) the terminal was left in.
    long terminalLocalModes = -1;
};

struct RunSettings {
    std::map<std::string, std::string> environment;  // added to (or replacing) ours
    std::vector<std::string> unsetEnvironment;
    // Called in this process with the child's pid as soon as it exists.
    std::function<void(int pid)> started;
    // Called with all output so far each time more arrives (pipes only).
    std::function<void(const std::string& out, const std::string& err)> onOutput;
    std::chrono::seconds timeout{240};
    // Terminal runs: the width of the pseudo-terminal.
    unsigned short terminalColumns = 100;
    // Pipe runs: the text the run finds at /etc/zevavoruri/zevavoruri.conf,
    // in a mount namespace of its own over a copy-on-write /etc, so that
    // the machine's /etc is never touched; ZEVAVORURI_CONFIG is left as
    // environment and unsetEnvironment say. Without it, a run that the
    // settings give no ZEVAVORURI_CONFIG gets an empty one (no file): no
    // test reads the machine's own file by accident.
    std::optional<std::string> systemConfigFile;
};

// The exit status of a run whose namespace for systemConfigFile could not
// be made (no privilege for mount namespaces here).
constexpr int kNoMountNamespace = 125;

// Runs a program (without a controlling terminal, so it can never prompt)
// and collects both output streams.
ToolRun runProgram(const std::string& path, const std::vector<std::string>& args,
                   const RunSettings& settings = {});
ToolRun runTool(const std::vector<std::string>& args, const RunSettings& settings = {});
const char* sampleServicePath();
// The tool under test, for a run through a wrapper program (strace).
const char* toolPath();

// Runs the tool on a pseudo-terminal of settings.terminalColumns (100) by 30 rows, as if typed
// at it: onOutput sees everything read so far each time more arrives, and
// what it returns is typed in.
ToolRun runToolOnTerminal(const std::vector<std::string>& args, const RunSettings& settings,
                          const std::function<std::string(const std::string& soFar)>& onOutput);

// The sample service on a loopback port with a library configuration file
// that points at it.
// A firmware fix ID for machine type GONE1 whose one file the catalog
// declares but the service never serves: every download of it is a 404.
extern const char* const kUnservedFixId;
extern const char* const kUnservedFile;
void addUnservedFixId(zvsample::Catalog& catalog);

class ServiceUnderTest {
public:
    explicit ServiceUnderTest(zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024),
                              std::uint64_t throttleBytesPerSecond = 0);
    zvsample::SampleService& service() { return *service_; }
    const ScratchDir& dir() const { return dir_; }
    // ZEVAVORURI_CONFIG for the child, and the CA file.
    RunSettings settings() const;
    std::string caFile() const { return service_->caFile(); }
    std::string downloadDir() const { return dir_.file("downloads"); }
    // --ca-file and --download-dir, then the given arguments.
    std::vector<std::string> acquire(std::vector<std::string> more) const;

private:
    ScratchDir dir_;
    std::unique_ptr<zvsample::SampleService> service_;
    std::string configFile_;
};

// The upstream of a mirror, either service of the sample service: the
// arguments that point the tool at it.
struct MirrorUpstream {
    const char* service;  // "quillon" or "orv"
    std::function<std::vector<std::string>(ServiceUnderTest&)> args;
};
const std::vector<MirrorUpstream>& mirrorUpstreams();

boost::property_tree::ptree parseJson(const std::string& text);
// What is wrong with an acquire report by docs/report.schema.json, one
// line each; empty when it is valid.
std::string reportViolations(const std::string& text);
// The same for a mirror's index.json by docs/mirror-index.schema.json.
std::string mirrorIndexViolations(const std::string& text);
// The same for a test-connection result by docs/test-connection.schema.json.
std::string testConnectionViolations(const std::string& text);
// The same for any JSON Schema file.
std::string schemaViolations(const std::string& schema, const std::string& text);
// An acquire report, read after it was checked against the schema: every
// violation fails the calling test.
boost::property_tree::ptree parseAcquireReport(const std::string& text);
// The children of a JSON array as a list of trees.
std::vector<boost::property_tree::ptree> arrayOf(const boost::property_tree::ptree& tree,
                                                 const std::string& path);
std::vector<std::string> stringsOf(const boost::property_tree::ptree& tree, const std::string& path);

bool containsControlCharacters(const std::string& text);  // other than '\n'

// A run's exit status and both output streams, for a failed expectation.
std::string describe(const ToolRun& run);
// The names in a directory, without "." and "..".
std::set<std::string> directoryEntries(const std::string& dir);

// The advisory lock another run would hold on a directory (an orv root, a
// mirror repository), taken and given back by the test.
class HeldLock {
public:
    explicit HeldLock(const std::string& dir);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool tryLock();
    void release();

private:
    int fd_;
};

// `zevavoruri serve` over a repository as a child process on a free
// loopback port, with its CA kept in a directory of its own unless `more`
// names --cert-dir or --cert; stopped by SIGTERM.
class ServeChild {
public:
    explicit ServeChild(const std::string& repository, std::vector<std::string> more = {});
    ~ServeChild();
    ServeChild(const ServeChild&) = delete;
    ServeChild& operator=(const ServeChild&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string caFile() const { return certDir_ + "/ca.pem"; }
    // Sends a signal to serve while it runs.
    void signal(int number) const;
    // Waits until serve has written `text` to standard error (the first
    // `from` bytes not looked at); false after maxWait or once it ended.
    bool waitForError(const std::string& text, std::size_t from = 0,
                      std::chrono::seconds maxWait = std::chrono::seconds(60)) const;
    // What serve has written to standard error so far.
    std::string errorSoFar() const;
    // SIGTERM, then what it wrote and how it ended.
    const ToolRun& stop();

private:
    ScratchDir dir_;
    std::string certDir_;
    std::thread runner_;
    std::atomic<int> pid_{0};
    std::atomic<bool> done_{false};
    mutable std::mutex outputMutex_;
    std::string errorSoFar_;
    ToolRun run_;
    int port_ = 0;
};

}  // namespace zvtooltest
