/*
 * Lets a test run code under a file size limit or on a small tmpfs. For the limit, a forked child
 * restricts itself, runs the body and sends its report through a pipe, while the parent reads
 * until the pipe closes or the time runs out, then reaps the child and returns its outcome. For
 * the tmpfs, a mount whose path carries the process ID is made and entered in a locked registry,
 * from which the destructor or an exit handler takes it down. Mounts whose process is gone are
 * swept before a new one is made.
 */
#include "diskLimits.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zvtest {
namespace {

// The process ID follows directly. The constructor writes it and the sweep parses it back, so both
// depend on this form.
const char* const kTmpfsPrefix = "/tmp/zvtest-tmpfs-";

// Runs in the forked child and never returns. The exit status is the body's result, 120 if the
// limit could not be set, or 121 if the body threw.
[[noreturn]] void runChild(std::uint64_t limit, const std::function<int(std::string&)>& body, int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With it ignored, the
    // write fails with EFBIG and the body can see the error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    std::string report;
    int code = 120;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
        report = std::string("setrlimit: ") + std::strerror(errno);
    } else {
        try {
            code = body(report);
        } catch (const std::exception& e) {
            report += std::string("exception: ") + e.what();
            code = 121;
        } catch (...) {
            report += "unknown exception";
            code = 121;
        }
    }
    size_t done = 0;
    // A pipe may take only part of a long report at once, so the rest is offered again.
    while (done < report.size()) {
        ssize_t n = ::write(out, report.data() + done, report.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // No atexit handlers: they belong to the parent (its proxies, its files).
    ::_exit(code);
}

// Reads the child's report until it closes the pipe or the deadline passes.
bool readReport(int fd, std::chrono::steady_clock::time_point deadline, std::string& report) {
    char buf[4096];
    for (;;) {
        // Worked out anew on each pass, so that interruptions and small pieces do not extend the
        // deadline. Less than a millisecond rounds to 0 and counts as expired, and poll never gets
        // a negative time, which would mean waiting forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        report.append(buf, static_cast<size_t>(n));
    }
}

struct MountRegistry {
    std::mutex mu;
    std::set<std::string> paths;
    pid_t owner = getpid();
};

// The lazy unmount detaches the tree even while files on it are open, which leaves an empty
// directory for rmdir.
void unmountAndRemove(const std::string& path) {
    ::umount2(path.c_str(), MNT_DETACH);
    ::rmdir(path.c_str());
}

MountRegistry& mounts() {
    static MountRegistry* r = [] {
        auto* reg = new MountRegistry;  // leaked: used from atexit
        std::atexit([] {
            MountRegistry& self = mounts();
            // A forked child inherits this handler and the set of paths. Its exit must not unmount
            // what the parent still uses.
            if (getpid() != self.owner) return;
            std::lock_guard<std::mutex> lock(self.mu);
            for (const auto& p : self.paths) unmountAndRemove(p);
            self.paths.clear();
        });
        return reg;
    }();
    return *r;
}

// Mounts left by test processes that died before their teardown.
void sweepStaleMounts() {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    // Collected first and unmounted after the loop, so that the mount table does not change while
    // it is being read.
    std::vector<std::string> stale;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        fields >> source >> target;
        if (target.compare(0, std::strlen(kTmpfsPrefix), kTmpfsPrefix) != 0) continue;
        // Parsing stops at the dash: "/tmp/zvtest-tmpfs-1234-AbCdEf" gives 1234.
        long pid = std::strtol(target.c_str() + std::strlen(kTmpfsPrefix), nullptr, 10);
        // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM would
        // mean it lives under another user. Zero and negative numbers are left out because kill
        // takes them as process groups.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(target);
    }
    for (const auto& t : stale) unmountAndRemove(t);
}

}  // namespace

std::string ChildOutcome::describe() const {
    std::ostringstream s;
    if (timedOut) s << "timed out and killed; ";
    if (exited) s << "exited with status " << exitCode;
    else if (signal != 0) s << "killed by signal " << signal;
    else s << "did not end normally";
    s << "; report: \"" << report << "\"";
    return s.str();
}

ChildOutcome runWithFileSizeLimit(std::uint64_t maxFileBytes, const std::function<int(std::string&)>& body,
                                  std::chrono::milliseconds timeout) {
    int fds[2];
    // Close-on-exec keeps the write end out of programs started meanwhile. One holding it open
    // would delay the end of file that readReport waits for.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(maxFileBytes, body, fds[1]);
    }
    ::close(fds[1]);
    ChildOutcome out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // On a timeout the part of the report read so far stays in the outcome.
    if (!readReport(fds[0], deadline, out.report)) {
        out.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.exited = WIFEXITED(status);
    // -1 marks a child that did not exit by itself; signal then tells what ended it.
    out.exitCode = out.exited ? WEXITSTATUS(status) : -1;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return out;
}

std::string TmpfsMount::unavailableReason() {
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    return {};
}

TmpfsMount::TmpfsMount(std::size_t bytes, bool readOnly) {
    std::string why = unavailableReason();
    if (!why.empty()) throw std::runtime_error(why);
    sweepStaleMounts();
    std::string pattern = std::string(kTmpfsPrefix) + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
    }
    path_ = buf.data();
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    MountRegistry& reg = mounts();
    // Held from the mount until the path is entered, so the exit handler cannot run through the
    // set in between.
    std::lock_guard<std::mutex> lock(reg.mu);
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (readOnly ? MS_RDONLY : 0UL);
    if (::mount("zvtest-tmpfs", path_.c_str(), "tmpfs", flags, opts.c_str()) != 0) {
        // The destructor does not run when a constructor throws, so the directory has to be
        // removed here.
        int err = errno;
        ::rmdir(path_.c_str());
        throw std::runtime_error("cannot mount a tmpfs on " + path_ + ": " + std::strerror(err));
    }
    reg.paths.insert(path_);
}

TmpfsMount::~TmpfsMount() {
    MountRegistry& reg = mounts();
    std::lock_guard<std::mutex> lock(reg.mu);
    // A forked child holding a copy must not take the parent's mount away.
    if (getpid() != reg.owner) return;
    reg.paths.erase(path_);
    unmountAndRemove(path_);
}

}  // namespace zvtest
