// Hostile command lines for every command of the tool: numbers out of
// range, empty values, control characters, invalid UTF-8 and huge values.
// Each ends with its exit status and a message; nothing the user typed
// reaches the terminal as a control sequence, and nothing is created
// outside the directory given.
#include "tempDir.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

namespace {

using zvtooltest::runTool;
using zvtooltest::ToolRun;

// A control character other than a line break or a tab.
bool hasControl(const std::string& text)
{
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

size_t entryCount(const std::string& path)
{
    size_t count = 0;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        count += name != "." && name != ".." ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

TEST(HostileFlags, EveryCommandEndsWithItsStatusAndAPlainMessage)
{
    zvtest::TempDir dir{"zvhostile"};
    const std::string refused = "https://127.0.0.1:1/services/ContentService/SearchDrivers";
    const std::string escape = "\x1b[2J\x1b]0;title\x07";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"threads beyond long", {"acquire", "--threads", "99999999999999999999"}, 64},
        {"threads beyond int", {"acquire", "-j", "4294967297"}, 64},
        {"negative threads", {"acquire", "--threads", "-1"}, 64},
        {"empty threads", {"acquire", "--threads="}, 64},
        {"time limit beyond long", {"acquire", "--timeout", "99999999999999999999"}, 64},
        {"negative time limit", {"acquire", "--timeout", "-1"}, 64},
        {"time limit with an exponent", {"acquire", "--timeout", "1e3"}, 64},
        {"operating system of invalid UTF-8", {"acquire", "--os", "\xff\xfe"}, 64},
        {"operating system with escapes", {"acquire", "--os", escape}, 64},
        {"service URL with escapes", {"acquire", "--service-url", "https://h/" + escape}, 64},
        {"a download directory that cannot be made",
         {"acquire", "-d", "/proc/self/status/x", "-m", "7X06", "--service-url", refused}, 73},
        // A machine type of 100 000 bytes with escapes is no machine type:
        // refused before anything is asked.
        {"a huge machine type with escapes",
         {"acquire", "-m", escape + std::string(100000, 'M'), "--service-url", refused, "-d", dir.file("dl"),
          "--progress", "plain"},
         64},
        // A long one of the right characters goes to the service; the
        // refused connection is the query's failure.
        {"a machine type at its bound",
         {"acquire", "-m", std::string(32, 'M'), "--service-url", refused, "-d", dir.file("dl"), "--progress",
          "plain"},
         9},
        {"URL with escapes", {"test-connection", "--url", "https://h" + escape + "/x"}, 5},
        {"URL of invalid UTF-8", {"test-connection", "--url", "\xff://x"}, 5},
        {"empty URL", {"test-connection", "--url", ""}, 64},
        // Refused before any connection: no server sees them.
        {"remote URL with control characters", {"remote", "size", "sftp://h\x07/\xff"}, 64},
        {"remote listing with escapes", {"remote", "ls", "ftp://127.0.0.1:1/" + escape}, 64},
        {"remote without operation arguments", {"remote", "mv", "sftp://h/" + escape}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_FALSE(run.out.empty() && run.err.empty()) << "says why";
        EXPECT_FALSE(hasControl(run.out)) << run.out;
        EXPECT_FALSE(hasControl(run.err)) << run.err;
    }
    EXPECT_LE(entryCount(dir.path()), 1u) << "only the download directory given";
}

}  // namespace
