#include "childProcess.hpp"
#include "netUtil.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zvtest {
namespace {

// Every live child of this process; killed from atexit if an owner never ran
// its destructor (exit() inside a test, a fatal assertion in another thread).
struct Registry {
    std::mutex mu;
    std::set<pid_t> pids;
    pid_t owner = getpid();
};

// Children, grandchildren, ... of pid, from /proc. Programs that call
// setsid() (squid's authenticators do) leave the process group, so they are
// found by parentage.
std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<ProcessInfo> all = listProcesses();
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); ++i) {
        for (const auto& p : all) {
            if (p.ppid == found[i]) found.push_back(p.pid);
        }
    }
    found.erase(found.begin());
    return found;
}

int killGroupAndReap(pid_t pid) {
    std::vector<pid_t> children = descendantsOf(pid);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    for (pid_t c : children) ::kill(c, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

Registry& registry() {
    // Leaked on purpose: it must outlive every static destructor.
    static Registry* r = [] {
        auto* reg = new Registry;
        std::atexit([] {
            Registry& self = registry();
            std::lock_guard<std::mutex> lock(self.mu);
            for (pid_t pid : self.pids) killGroupAndReap(pid);
            self.pids.clear();
        });
        return reg;
    }();
    // A forked copy of the test process owns none of its parent's children.
    if (r->owner != getpid()) {
        r->pids.clear();
        r->owner = getpid();
    }
    return *r;
}

// The thread that forks. PR_SET_PDEATHSIG fires when the forking thread ends,
// so forks go through one thread that never ends before the process does.
struct Spawner {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::packaged_task<pid_t()>> jobs;

    Spawner() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<pid_t()> job;
                {
                    std::unique_lock<std::mutex> lock(mu);
                    cv.wait(lock, [&] { return !jobs.empty(); });
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                job();
            }
        }).detach();
    }

    pid_t run(std::function<pid_t()> f) {
        std::packaged_task<pid_t()> task(std::move(f));
        std::future<pid_t> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mu);
            jobs.push_back(std::move(task));
        }
        cv.notify_one();
        return result.get();
    }
};

Spawner& spawner() {
    // Leaked: its thread runs until exit. A forked copy of the process has no
    // such thread and makes its own.
    static std::mutex* guard = new std::mutex;
    static Spawner* s = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(*guard);
    if (s == nullptr || owner != getpid()) {
        s = new Spawner;
        owner = getpid();
    }
    return *s;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(char* const* argv, int logFd, int nullFd, pid_t parent,
                           ChildProcess::Identity id) {
    ::setpgid(0, 0);
    // Raw system calls: this copy of the process has a single thread, and the
    // identity must be final before the parent-death signal is set.
    if (id.gid != static_cast<gid_t>(-1) &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, id.gid, id.gid, id.gid) != 0)) {
        ::_exit(126);
    }
    if (id.uid != static_cast<uid_t>(-1) && ::syscall(SYS_setresuid, id.uid, id.uid, id.uid) != 0) {
        ::_exit(126);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before prctl
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    // Sockets of the test process must not live on in the child.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execv(argv[0], argv);
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           Identity identity) {
    if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
        throw std::runtime_error("cannot run " + (argv.empty() ? std::string("nothing") : argv[0]) +
                                 ": " + std::strerror(errno));
    }
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        int err = errno;
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
        throw std::runtime_error("cannot open " + logFile + ": " + std::strerror(err));
    }
    Registry& reg = registry();
    pid_t parent = ::getpid();
    int forkErr = 0;
    pid_ = spawner().run([&]() -> pid_t {
        std::lock_guard<std::mutex> lock(reg.mu);
        pid_t pid = ::fork();
        if (pid == 0) execChild(cargv.data(), logFd, nullFd, parent, identity);
        if (pid > 0) reg.pids.insert(pid);
        forkErr = errno;
        return pid;
    });
    ::close(logFd);
    ::close(nullFd);
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(forkErr)));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (reaped_) return false;
    // Look without reaping: while the zombie holds the PID, its group ID
    // cannot be taken by anybody else, so children it left can be killed safely.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return true;
    }
    stop();
    return false;
}

std::string ChildProcess::state() {
    if (running()) return "running";
    if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
    return "ended";
}

void ChildProcess::stop() {
    if (pid_ <= 0 || reaped_) return;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        registry().pids.erase(pid_);
    }
    status_ = killGroupAndReap(pid_);
    reaped_ = true;
}

std::vector<ProcessInfo> listProcesses() {
    std::vector<ProcessInfo> all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // pid (comm) state ppid pgrp ...; comm may contain anything but ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        ProcessInfo p;
        p.pid = static_cast<pid_t>(std::atol(line.c_str()));
        rest >> p.state >> p.ppid >> p.pgrp;
        all.push_back(p);
    }
    return all;
}

std::string findProgram(const std::string& name) {
    const char* envPath = std::getenv("PATH");
    std::string dirs = std::string(envPath != nullptr ? envPath : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

std::string readLogFiles(const std::vector<std::string>& files)
{
    std::string all;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

std::unique_ptr<ChildProcess> startOnFreePort(const ServerStart& start, int& port)
{
    std::string why;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        port = pickFreePort();
        std::unique_ptr<ChildProcess> child = start.launch(port);
        if (start.ready(*child, &why)) {
            return child;
        }
        child->stop();
        if (start.log().find("in use") == std::string::npos) {
            break;
        }
    }
    std::string log = start.log();
    if (log.size() > 3000) {
        log = "..." + log.substr(log.size() - 3000);
    }
    throw std::runtime_error(start.name + " did not start: " + why + "\n--- " + start.name + " log ---\n" + log);
}

}  // namespace zvtest
