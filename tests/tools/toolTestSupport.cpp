/*
 * Runs programs as child processes under a deadline and gathers what they print, with fixtures
 * around that: scratch directories, an in-process sample service, a background server and checks
 * of JSON output. Both ways of running build argv and the environment first, fork, collect output
 * until it ends or time runs out, and then reap the child, killing it if it is late. ServeChild
 * runs the same pipe-based path on a thread of its own and shares the child's pid and error output
 * with the test through atomics and a mutex. Schema checks are also child runs, with an empty
 * result meaning valid.
 */
#include "toolTestSupport.hpp"

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zvtooltest {
namespace {

using Clock = std::chrono::steady_clock;

// argv and envp built before fork, so that the child only calls
// async-signal-safe functions.
struct ExecImage {
    // argv and envp point into these strings. Moving an ExecImage keeps the pointers good, since
    // the vectors hand over their buffers, but a copy would still point into its source.
    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecImage execImage(const std::string& path, const std::vector<std::string>& args,
                    const RunSettings& settings)
{
    ExecImage image;
    image.argStrings.push_back(path);
    image.argStrings.insert(image.argStrings.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Names are removed before the settings' own values go in, so a name in both lists ends up
    // set.
    for (const auto& name : settings.unsetEnvironment) env.erase(name);
    for (const auto& [name, value] : settings.environment) env[name] = value;
    if (!settings.systemConfigFile && env.count("ZEVAVORURI_CONFIG") == 0) env["ZEVAVORURI_CONFIG"] = "";
    for (const auto& [name, value] : env) image.envStrings.push_back(name + "=" + value);
    // Pointers are taken only once both string lists are complete: a later push_back could move
    // the strings and leave earlier pointers dangling.
    for (auto& s : image.argStrings) image.argv.push_back(s.data());
    image.argv.push_back(nullptr);
    for (auto& s : image.envStrings) image.envp.push_back(s.data());
    image.envp.push_back(nullptr);
    return image;
}

int exitStatus(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15)
    // gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the child; kills it once the deadline has passed.
int reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exitStatus(status);
        if (done < 0 && errno != EINTR) return -1;
        // After the kill the loop goes on, because the child still has to be collected by waitpid;
        // its status then reads as 137.
        if (Clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool readSome(int fd, std::string& into)
{
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read counts as still open, so the caller polls again; false means end of
    // stream or a real error, after which the descriptor is finished.
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
}

int pollTimeout(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The wait is kept between 0 and 1000 ms: a negative value would make poll wait without limit,
    // and the cap keeps the count well within an int.
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1000)));
}

// A copy-on-write /etc whose upper layer holds the configuration file:
// made before the fork, mounted by the child alone.
struct EtcOverlay {
    explicit EtcOverlay(const std::string& configText)
    {
        // overlayfs needs the upper and work directories to exist on one file system, so both are
        // made inside the same scratch directory.
        std::filesystem::create_directories(dir.file("upper/zevavoruri"));
        std::filesystem::create_directories(dir.file("work"));
        writeFile(dir.file("upper/zevavoruri/zevavoruri.conf"), configText, 0644);
        options = "lowerdir=/etc,upperdir=" + dir.file("upper") + ",workdir=" + dir.file("work");
    }
    ScratchDir dir;
    std::string options;
};

void say(const char* text)
{
    if (::write(2, text, std::strlen(text)) < 0) return;
}

// In the child: only system calls, as after a fork of a threaded process.
void mountEtcOverlay(const EtcOverlay& overlay)
{
    // The new namespace starts with the propagation settings of the old one, so the whole tree is
    // made private before the overlay goes on; on a shared tree the mount would spread to the
    // machine's own /etc.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("overlay", "/etc", "overlay", 0, overlay.options.c_str()) != 0) {
        // Standard error is already the pipe at this point, so the text reaches run.err next to
        // exit status 125.
        say("no mount namespace for a private /etc\n");
        ::_exit(kNoMountNamespace);
    }
}

[[noreturn]] void execChild(ExecImage& image)
{
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
}

}  // namespace

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zvtool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, unsigned mode)
{
    {
        // The inner block closes the stream, which flushes the text, before the mode is set. The
        // mode is set by chmod because a stream creates its file with permissions cut down by the
        // umask.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

const char* toolPath()
{
    return ZEVAVORURI_TOOL_PATH;
}

const char* sampleServicePath()
{
    return ZEVAVORURI_SAMPLE_SERVICE_PATH;
}

ToolRun runTool(const std::vector<std::string>& args, const RunSettings& settings)
{
    return runProgram(ZEVAVORURI_TOOL_PATH, args, settings);
}

ToolRun runProgram(const std::string& path, const std::vector<std::string>& args,
                   const RunSettings& settings)
{
    // Everything that allocates memory happens before the fork. The child leaves only through
    // execve or _exit, so it never runs the destructor of overlay, which would delete the
    // directories the parent owns.
    ExecImage image = execImage(path, args, settings);
    std::optional<EtcOverlay> overlay;
    if (settings.systemConfigFile) overlay.emplace(*settings.systemConfigFile);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();  // no controlling terminal: the tool must never wait at a prompt
        // Standard input is at its end from the start, so a program that reads it gets nothing
        // instead of waiting. dup2 leaves descriptors 0 to 2 without the close-on-exec flag, so
        // they survive execve while the pipe ends do not.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (overlay) mountEtcOverlay(*overlay);
        execChild(image);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; if they stayed open, the reads below would never
    // see the end of the output.
    if (settings.started) settings.started(pid);

    ToolRun run;
    auto deadline = Clock::now() + settings.timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        if (::poll(fds, 2, pollTimeout(deadline)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hangup sets revents without POLLIN, so any event leads to a read, which then finds
            // the end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!readSome(fds[i].fd, *sinks[i])) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            } else if (settings.onOutput) {
                settings.onOutput(run.out, run.err);
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // A child that closed both streams but still runs has until the same deadline; one already
    // past it is killed.
    run.exitCode = reap(pid, deadline);
    return run;
}

ToolRun runToolOnTerminal(const std::vector<std::string>& args, const RunSettings& settings,
                          const std::function<std::string(const std::string&)>& onOutput)
{
    ExecImage image = execImage(ZEVAVORURI_TOOL_PATH, args, settings);
    winsize size{};
    size.ws_row = 30;
    size.ws_col = settings.terminalColumns;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) execChild(image);
    if (settings.started) settings.started(pid);
    // Held open so that the terminal's modes can be read once the tool is gone.
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);

    ToolRun run;
    auto deadline = Clock::now() + settings.timeout;
    pollfd fd{master, POLLIN, 0};
    int status = 0;
    bool exited = false;
    while (Clock::now() < deadline) {
        // The wait is short because the child's exit does not wake poll: with the terminal's other
        // side held open here there is no hangup, so the exit is noticed by waitpid in a quiet
        // interval.
        int ready = ::poll(&fd, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (!readSome(master, run.out)) break;
            std::string typed = onOutput(run.out);
            if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0) break;
            continue;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // Output written just before the exit may still sit in the terminal, so it is drained
            // without waiting. Both of the tool's streams arrive in run.out, and run.err stays
            // empty.
            while (::poll(&fd, 1, 0) > 0 && readSome(master, run.out)) {
            }
            break;
        }
    }
    if (slave >= 0) {
        termios modes{};
        if (::tcgetattr(slave, &modes) == 0) run.terminalLocalModes = static_cast<long>(modes.c_lflag);
        ::close(slave);
    }
    ::close(master);
    run.exitCode = exited ? exitStatus(status) : reap(pid, deadline);
    return run;
}

const char* const kUnservedFixId = "vrnly_fw_gone_1.0_anyos_noarch";
const char* const kUnservedFile = "vrnly_fw_gone_1.0_anyos_noarch.uxz";

// The entry has to be added before the catalog goes to ServiceUnderTest, which takes it by value
// and moves it into the service.
void addUnservedFixId(zvsample::Catalog& catalog)
{
    zvsample::CatalogFile gone;
    gone.name = kUnservedFile;
    gone.type = "Fix";
    gone.description = "not on the server";
    gone.size = 100;
    gone.sha1 = zvsample::sha1Hex("never served");
    zvsample::CatalogEntry entry;
    entry.fixId = kUnservedFixId;
    entry.packageType = "Firmware";
    entry.component = "Gone";
    entry.machineTypes = {"GONE1"};
    entry.files.push_back(gone);
    catalog.add(entry);
}

ServiceUnderTest::ServiceUnderTest(zvsample::Catalog catalog, std::uint64_t throttleBytesPerSecond)
{
    zvsample::ServiceOptions options;
    options.certDirectory = dir_.file("certs");
    options.throttleBytesPerSecond = throttleBytesPerSecond;
    // The service is made before the configuration file because the file needs its endpoint URL.
    // dir_ is declared first and so destroyed last, after the service that was given a directory
    // inside it.
    service_ = std::make_unique<zvsample::SampleService>(std::move(catalog), options);
    configFile_ = dir_.file("zevavoruri.conf");
    writeFile(configFile_, "ACQUIRE_SERVER_URL = " + service_->endpointUrl() + "\n");
}

RunSettings ServiceUnderTest::settings() const
{
    RunSettings s;
    s.environment["ZEVAVORURI_CONFIG"] = configFile_;
    // Values from the developer's shell would otherwise reach the child. A test can still set one
    // of these through environment, which is applied after the removals.
    s.unsetEnvironment = {"ACQUIRE_THREAD_NUM", "ZEVAVORURI_PROXY_PASSWORD", "ZEVAVORURI_PREVIEW_PASSWORD"};
    return s;
}

std::vector<std::string> ServiceUnderTest::acquire(std::vector<std::string> more) const
{
    std::vector<std::string> args = {"acquire", "--ca-file", caFile(), "--download-dir", downloadDir()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

boost::property_tree::ptree parseJson(const std::string& text)
{
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

std::string reportViolations(const std::string& text)
{
    return schemaViolations(ZEVAVORURI_REPORT_SCHEMA, text);
}

std::string mirrorIndexViolations(const std::string& text)
{
    return schemaViolations(ZEVAVORURI_MIRROR_INDEX_SCHEMA, text);
}

std::string testConnectionViolations(const std::string& text)
{
    return schemaViolations(ZEVAVORURI_TEST_CONNECTION_SCHEMA, text);
}

std::string schemaViolations(const std::string& schema, const std::string& text)
{
    ScratchDir dir;
    const std::string report = dir.file("document.json");
    writeFile(report, text);
    const ToolRun run = runProgram(ZEVAVORURI_REPORT_PYTHON, {ZEVAVORURI_REPORT_CHECKER, schema, report});
    // Only exit status 0 counts as valid, so a checker that cannot start (127) or is killed also
    // yields a non-empty text.
    if (run.exitCode == 0) return std::string();
    // Never empty for a report that failed, so that callers can test for it.
    return "exit status " + std::to_string(run.exitCode) + "\n" + run.out + run.err;
}

boost::property_tree::ptree parseAcquireReport(const std::string& text)
{
    const std::string violations = reportViolations(text);
    // ADD_FAILURE does not stop the test, so the text is still parsed; text that is not JSON then
    // makes parseJson throw.
    if (!violations.empty()) ADD_FAILURE() << "the report breaks docs/report.schema.json:\n" << violations;
    return parseJson(text);
}

std::vector<boost::property_tree::ptree> arrayOf(const boost::property_tree::ptree& tree,
                                                 const std::string& path)
{
    std::vector<boost::property_tree::ptree> items;
    // A property tree keeps array elements as children with empty keys, so only the values matter.
    // An empty array gives an empty list, while a path that does not exist throws.
    for (const auto& child : tree.get_child(path)) items.push_back(child.second);
    return items;
}

std::vector<std::string> stringsOf(const boost::property_tree::ptree& tree, const std::string& path)
{
    std::vector<std::string> items;
    for (const auto& child : tree.get_child(path)) items.push_back(child.second.data());
    return items;
}

bool containsControlCharacters(const std::string& text)
{
    // The bytes are taken as unsigned so that those of UTF-8 sequences, 0x80 and up, do not turn
    // negative and count as below 0x20.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

std::string describe(const ToolRun& run)
{
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "\n--- stderr\n" + run.err;
}

std::set<std::string> directoryEntries(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

HeldLock::HeldLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

bool HeldLock::tryLock()
{
    // LOCK_NB makes a lock held elsewhere an immediate false instead of a wait.
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void HeldLock::release()
{
    // Closing the descriptor gives the lock back. Setting it to -1 makes a second release, such as
    // the destructor's, do nothing, and tryLock returns false from then on.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

const std::vector<MirrorUpstream>& mirrorUpstreams()
{
    static const std::vector<MirrorUpstream> list = {
        {"quillon", [](ServiceUnderTest&) { return std::vector<std::string>(); }},
        {"orv",
         [](ServiceUnderTest& svc) {
             return std::vector<std::string>{"--service", "orv", "--orv-catalog",
                                             svc.service().baseUrl() + "/orv/catalog.json"};
         }},
    };
    return list;
}

ServeChild::ServeChild(const std::string& repository, std::vector<std::string> more)
    : certDir_(dir_.file("certs"))
{
    std::vector<std::string> args = {"serve",       "--repo",          repository, "--listen", "127.0.0.1:0",
                                     "--port-file", dir_.file("port")};
    bool certificateGiven = false;
    for (std::size_t i = 0; i < more.size(); ++i) {
        if (more[i] == "--cert") certificateGiven = true;
        if (more[i] == "--cert-dir" && i + 1 < more.size()) certDir_ = more[i + 1];
    }
    if (!certificateGiven && certDir_ == dir_.file("certs")) {
        args.push_back("--cert-dir");
        args.push_back(certDir_);
    }
    args.insert(args.end(), more.begin(), more.end());
    RunSettings settings;
    settings.timeout = std::chrono::seconds(300);
    // Both callbacks run on the runner thread, so pid_ is atomic and errorSoFar_ is written under
    // the mutex.
    settings.started = [this](int pid) { pid_ = pid; };
    settings.onOutput = [this](const std::string&, const std::string& err) {
        std::lock_guard<std::mutex> guard(outputMutex_);
        errorSoFar_ = err;
    };
    runner_ = std::thread([this, args, settings] {
        run_ = runTool(args, settings);
        // Set after run_ is complete; from then on signal and stop send nothing to the pid.
        done_ = true;
    });
    const std::string portFile = dir_.file("port");
    // Up to 6000 rounds of 10 ms give serve at least a minute to write its port, and an early exit
    // ends the wait through done_.
    for (int i = 0; i < 6000 && !done_; ++i) {
        struct stat st;
        if (::stat(portFile.c_str(), &st) == 0 && st.st_size > 0) {
            port_ = std::stoi(readFile(portFile));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A constructor that throws gets no destructor call, and destroying a joinable thread would
    // end the process, so the runner is joined first. The join also makes run_ complete for the
    // message.
    stop();
    throw std::runtime_error("serve did not start: exit " + std::to_string(run_.exitCode) + "\n" + run_.err);
}

ServeChild::~ServeChild()
{
    stop();
}

void ServeChild::signal(int number) const
{
    // A pid of 0 would send the signal to the test's own process group, so nothing is sent before
    // the child exists.
    if (pid_ > 0 && !done_) ::kill(pid_, number);
}

std::string ServeChild::errorSoFar() const
{
    std::lock_guard<std::mutex> guard(outputMutex_);
    return errorSoFar_;
}

bool ServeChild::waitForError(const std::string& text, std::size_t from, std::chrono::seconds maxWait) const
{
    const auto until = Clock::now() + maxWait;
    for (;;) {
        const std::string err = errorSoFar();
        // With the length of the earlier output as from, say 120, a match among the first 120
        // bytes does not count, so a repeated message can be awaited.
        if (err.size() > from && err.find(text, from) != std::string::npos) return true;
        if (done_ || Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const ToolRun& ServeChild::stop()
{
    // joinable is false after the first join, so further calls just return the same result.
    if (runner_.joinable()) {
        if (pid_ > 0 && !done_) ::kill(pid_, SIGTERM);
        runner_.join();
    }
    return run_;
}

}  // namespace zvtooltest
