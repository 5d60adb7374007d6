#include "threadState.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zvtest {

pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

namespace {

// The state letter of /proc/self/task/<tid>/stat: after the command name,
// which is in parentheses and may itself hold blanks or parentheses.
char threadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return '?';
    }
    return stat[close + 2];
}

}  // namespace

bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        char state = threadState(tid);
        if (state == 'S') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/task"), ::closedir);
    if (!dir) {
        return ids;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] != '.') {
            ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    return ids;
}

}  // namespace zvtest
