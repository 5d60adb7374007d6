#include "pingProgram.hpp"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // Both output streams of the child into the file; its input from nowhere.
    bool redirectOutput(const std::string& path)
    {
        ok = ok && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        ok = ok && posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0;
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
    SpawnActions actions;
    if (!actions.redirectOutput(outputFile)) {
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
    return waitForExit(pid);
}

}  // namespace conntest
