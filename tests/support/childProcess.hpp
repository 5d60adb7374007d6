// A program started by a fixture (a proxy), stopped by PID when the owner goes
// away, at exit, or by the kernel when the test process dies (PR_SET_PDEATHSIG;
// the fork happens on a thread that lives as long as the process, so the
// signal does not fire when a short-lived test thread ends).
#pragma once

#include <string>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <vector>

namespace zvtest {

// Identity to start a program with; -1 keeps ours. A program that drops
// privileges itself would lose its parent-death signal (the kernel clears it
// on a change of credentials), so such a program is started unprivileged.
struct ProcessIdentity {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

class ChildProcess {
public:
    using Identity = ProcessIdentity;

    // Starts argv[0] (a full path) with stdin from /dev/null and stdout and
    // stderr appended to logFile, in a process group of its own. Throws
    // std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                 Identity identity = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the program has exited (or was stopped).
    bool running();
    // "exited with status N" / "killed by signal N" / "running"
    std::string state();
    // Kills the program's process group with SIGKILL and reaps it.
    void stop();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// One line of /proc/<pid>/stat, the fields needed to follow a process tree.
struct ProcessInfo {
    pid_t pid = 0;
    char state = 0;  // 'R', 'S', 'Z', ...
    pid_t ppid = 0;
    pid_t pgrp = 0;
};
std::vector<ProcessInfo> listProcesses();

// Full path of a program found in PATH, /usr/sbin or /sbin; empty if none.
std::string findProgram(const std::string& name);

// What the files hold, one after the other; a file not written yet is
// skipped.
std::string readLogFiles(const std::vector<std::string>& files);

// Starting a server program of the tests on a free loopback port.
struct ServerStart {
    std::string name;  // for the error text
    // Picks nothing: starts the program for the port and returns it.
    std::function<std::unique_ptr<ChildProcess>(int port)> launch;
    // Waits until the started program serves; false with the reason when it
    // will not (it exited, or the time ran out).
    std::function<bool(ChildProcess& child, std::string* why)> ready;
    // What the program has logged so far.
    std::function<std::string()> log;
};

// Picks a free port and starts the program on it. Another process may take
// the port between the pick and the program's bind; only when its log then
// says "in use" is a new port tried, four times at most. Sets port to the
// one it serves on; throws std::runtime_error with the log's tail when the
// program does not start.
std::unique_ptr<ChildProcess> startOnFreePort(const ServerStart& start, int& port);

}  // namespace zvtest
