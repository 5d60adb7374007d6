#include "pingProgram.hpp"

#include "besideFile.hpp"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

extern char** environ;

namespace conntest {
namespace {

// Owns the file actions of one spawn.
class SpawnActions {
public:
    SpawnActions() : ok(posix_spawn_file_actions_init(&actions) == 0) {}
    ~SpawnActions()
    {
        if (ok) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Both output streams of the child into the open file; its input from
    // nowhere.
    bool redirectOutput(int fd)
    {
        ok = ok && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        ok = ok && posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO) == 0;
        ok = ok && posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
        return ok;
    }

    const posix_spawn_file_actions_t* get() const { return &actions; }

private:
    posix_spawn_file_actions_t actions;
    bool ok;
};

int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int pingOnce(const std::string& host, bool ipv6, const std::string& outputFile)
{
    // The output goes to a private new file beside the target, renamed over
    // it at the end: whatever stands at the target's name (a symbolic link
    // planted there, a file of someone else's) is replaced, never written
    // through.
    zvfile::BesideFile output(outputFile);
    SpawnActions actions;
    if (!output.valid() || !actions.redirectOutput(output.fd())) {
        return -1;
    }
    std::string program = ipv6 ? "ping6" : "ping";
    std::string count = "-c";
    std::string one = "1";
    std::string endOfOptions = "--";
    std::string target = host;
    std::vector<char*> argv = {&program[0], &count[0], &one[0], &endOfOptions[0], &target[0], nullptr};

    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    const int status = waitForExit(pid);
    output.commit(0600, false);
    return status;
}

}  // namespace conntest
