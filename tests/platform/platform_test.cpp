// The stand-ins of the platform services: logger, configuration, IP helper
// and module path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "GlobalConfig.hpp"
#include "Ipmanip.hpp"
#include "Log.hpp"
#include "ModulePath.hpp"

namespace {

// The process ID in the name keeps test processes running side by side apart. Within one process
// the same name gives the same path, so each test needs a name of its own.
std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "zevavoruri_" + std::to_string(getpid()) + "_" + name;
}

// Collects log lines in memory while it lives. The sink holds a pointer to this object, so it must
// stay where it was built. The destructor takes the sink away before lines is destroyed.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog()
    {
        Korvex::Log::SetSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~CapturedLog() { Korvex::Log::SetSink(nullptr); }
};

TEST(Log, LineCarriesLevelThreadUnitAndLine)
{
    Korvex::Log::SetMinLogLevel(3);
    CapturedLog log;
    KLOG(3) << "value " << 42;
    // ASSERT rather than EXPECT, because the next statement indexes lines[0] and must not run on
    // an empty vector.
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& line = log.lines[0];
    EXPECT_NE(line.find("[3]"), std::string::npos) << line;
    EXPECT_NE(line.find("tid="), std::string::npos) << line;
    // The unit is expected as the source path without its .cpp ending, followed directly by a
    // colon.
    EXPECT_NE(line.find("tests/platform/platform_test:"), std::string::npos) << line;
    EXPECT_NE(line.find("value 42"), std::string::npos) << line;
}

TEST(Log, LinesAboveTheLevelAreNotBuilt)
{
    Korvex::Log::SetMinLogLevel(2);
    CapturedLog log;
    // Counts how often the streamed operands run. It stays 0 only if a line above the level skips
    // its whole << chain, not just the output.
    int evaluated = 0;
    KLOG(3) << "hidden " << ++evaluated;
    KLOG(2) << "shown";
    // The missing braces are the point. If the macro ended in a bare if, this else would attach to
    // it, and since level 4 is hidden at level 2, ADD_FAILURE would run.
    if (true)
        KLOG(4) << "nested " << ++evaluated;
    else
        ADD_FAILURE() << "the macro must not swallow an else";
    EXPECT_EQ(evaluated, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("shown"), std::string::npos);
}

TEST(Log, FileDestinationKeepsLinesOfManyThreadsWhole)
{
    // The destination is read from the environment once per process, so this
    // runs in a child of its own.
    std::string path = tempPath("log.txt");
    // Clears a file left by an earlier process with the same ID, so that the lines counted below
    // come from this run.
    std::remove(path.c_str());
    const int threads = 8;
    const int perThread = 200;
    // The variable and the level are set in the child and leave this process untouched. The parent
    // sees only the exit status and the file, and ASSERT stops it from judging the file of a child
    // that failed.
    ASSERT_EXIT(
        {
            setenv("ZEVAVORURI_LOG_FILE", path.c_str(), 1);
            Korvex::Log::SetMinLogLevel(4);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                // t is captured by value, since the loop changes it while the thread runs.
                workers.emplace_back([t] {
                    for (int i = 0; i < perThread; ++i) {
                        // The long tail of x makes a line that was cut or mixed with another one
                        // visible in the checks below.
                        KLOG(4) << "worker " << t << " line " << i << " " << std::string(200, 'x');
                    }
                });
            }
            for (std::thread& w : workers) {
                // Exiting before the joins could lose lines the workers had not written yet.
                w.join();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::string::size_type at = line.find("worker ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, 'x')) << "a torn line: " << line;
        seen.insert(line.substr(at, line.size() - 200 - at));
    }
    EXPECT_EQ(count, threads * perThread);
    // The count alone would miss one line lost and another doubled. With 8 threads of 200 lines
    // both numbers must be 1600.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
    std::remove(path.c_str());
}

TEST(Log, LevelComesFromTheEnvironment)
{
    // The level is read once per process: each case re-executes the binary
    // so that an earlier test of this process cannot have read it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null value means the variable is unset, which is a different case from a variable set to
    // an empty string.
    struct Case {
        const char* value;
        unsigned level;
    };
    // Numbers above 4 are capped at 4, even one too long for an integer. Unset, empty, negative or
    // partly numeric text falls back to 1, so "3x" gives 1 and not 3.
    const Case cases[] = {{nullptr, 1}, {"0", 0}, {"4", 4}, {"9", 4}, {"3x", 1}, {"-2", 1}, {"", 1},
                          {"99999999999999999999", 4}, {"-99999999999999999999", 1}, {"4\n", 1},
                          {"\xff", 1}};
    for (const Case& c : cases) {
        // The child hands its level back as the exit status, which works because the expected
        // levels lie between 0 and 4.
        EXPECT_EXIT(
            {
                if (c.value == nullptr) {
                    unsetenv("ZEVAVORURI_LOG_LEVEL");
                } else {
                    setenv("ZEVAVORURI_LOG_LEVEL", c.value, 1);
                }
                std::exit(static_cast<int>(Korvex::Log::GetMinLogLevel()));
            },
            ::testing::ExitedWithCode(static_cast<int>(c.level)), "")
            << "ZEVAVORURI_LOG_LEVEL=" << (c.value ? c.value : "(unset)");
    }
}

// Points the library at a file of the test's own. Tests rewrite the file or the variable between
// lookups and expect the next lookup to see the change, so a lookup must not answer from an
// earlier read.
class ConfigFile : public ::testing::Test {
protected:
    std::string path = tempPath("config.conf");
    void write(const std::string& text)
    {
        // The temporary stream replaces the old content and closes at the end of this statement,
        // so the text is on file before any lookup.
        std::ofstream(path) << text;
        setenv("ZEVAVORURI_CONFIG", path.c_str(), 1);
    }
    // Empty: no file at all. Unset, the library would read the machine's
    // own /etc/zevavoruri/zevavoruri.conf.
    void TearDown() override
    {
        setenv("ZEVAVORURI_CONFIG", "", 1);
        std::remove(path.c_str());
    }
};

TEST_F(ConfigFile, ReadsItemsSkippingCommentsAndBlanks)
{
    // Blanks around name and value are dropped, and only the first '=' separates, so "?a=b" stays
    // in the value. The commented ACQUIRE_THREAD must not be found.
    write("# comment\n\n  ACQUIRE_SERVER_URL =  https://h/x?a=b  \nOTHER=1\nEMPTY =\n# ACQUIRE_THREAD = 3\n");
    std::string value;
    EXPECT_EQ(Korvex::GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value), 0);
    EXPECT_EQ(value, "https://h/x?a=b");
    EXPECT_EQ(Korvex::GlobalConfig::GetConfigItem("OTHER", value), 0);
    EXPECT_EQ(value, "1");
    // An item without a value is still an item: the result is 0 and the "1" left from the lookup
    // before is overwritten with an empty string.
    EXPECT_EQ(Korvex::GlobalConfig::GetConfigItem("EMPTY", value), 0);
    EXPECT_EQ(value, "");
    EXPECT_NE(Korvex::GlobalConfig::GetConfigItem("ACQUIRE_THREAD", value), 0);
    EXPECT_NE(Korvex::GlobalConfig::GetConfigItem("MISSING", value), 0);
}

TEST_F(ConfigFile, MissingFileOrEmptyVariableIsNotAnItem)
{
    std::string value;
    write("ACQUIRE_SERVER_URL = https://h/x\n");
    // The file with the item still exists here, so the failure can come only from the variable.
    setenv("ZEVAVORURI_CONFIG", "", 1);
    EXPECT_NE(Korvex::GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value), 0);
    setenv("ZEVAVORURI_CONFIG", (path + ".absent").c_str(), 1);
    EXPECT_NE(Korvex::GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value), 0);
}

// ZEVAVORURI_CONFIG names whatever the environment says: only a regular
// file is read, so a device, a pipe or a directory gives no item instead of
// blocking or reading without end.
TEST_F(ConfigFile, OnlyARegularFileIsRead)
{
    // Nobody writes to this pipe, so opening it the plain way for reading would hang the test.
    const std::string fifo = tempPath("config.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& named : {std::string("/dev/zero"), fifo, std::string("/tmp"), std::string("/dev/null")}) {
        setenv("ZEVAVORURI_CONFIG", named.c_str(), 1);
        std::string value;
        EXPECT_NE(Korvex::GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value), 0) << named;
    }
    // TearDown removes only the config file, so the pipe is removed here.
    std::remove(fifo.c_str());
}

TEST_F(ConfigFile, HostileContentGivesAnItemOrNone)
{
    // Built by count, because a string made from a plain literal would end at the NUL.
    const std::string nul(1, '\0');
    const std::string huge(4 << 20, 'h');
    const struct {
        const char* what;
        std::string text;
        bool found;
        std::string value;
    } cases[] = {
        {"empty", "", false, ""},
        {"no line break at the end", "ACQUIRE_SERVER_URL = https://h/x", true, "https://h/x"},
        {"carriage returns", "ACQUIRE_SERVER_URL = https://h/x\r\n", true, "https://h/x"},
        {"a NUL in the value", "ACQUIRE_SERVER_URL = https://h/" + nul + "x\n", false, ""},
        {"a NUL in the key", "ACQUIRE" + nul + "_SERVER_URL = https://h/x\n", false, ""},
        {"control characters", "ACQUIRE_SERVER_URL = \x1b[2J\x07\n", false, ""},
        {"a bad line beside", "ACQUIRE_SERVER_URL = https://h/x\nnot an item\n", true, "https://h/x"},
        {"invalid UTF-8", "ACQUIRE_SERVER_URL = https://\xff\xc3\x28/\n", true, "https://\xff\xc3\x28/"},
        {"a line of 4 MiB", "ACQUIRE_SERVER_URL = " + huge + "\n", false, ""},
        {"more lines than a file may have", std::string(2001, '\n') + "ACQUIRE_SERVER_URL = https://h/x\n", false,
         ""},
        {"no separator", "ACQUIRE_SERVER_URL\n", false, ""},
        {"the last of two wins", "ACQUIRE_SERVER_URL = a\nACQUIRE_SERVER_URL = b\n", true, "b"},
        {"double quotes", "ACQUIRE_SERVER_URL = \"https://h/x\"\n", true, "https://h/x"},
        {"single quotes keep blanks and #", "ACQUIRE_SERVER_URL = ' a # b '  \n", true, " a # b "},
        {"a quote inside a value", "ACQUIRE_SERVER_URL = it's\n", true, "it's"},
        {"an empty quoted value", "ACQUIRE_SERVER_URL = \"\"\n", true, ""},
        {"an unclosed quote", "ACQUIRE_SERVER_URL = \"https://h/x\n", false, ""},
        {"text after the closing quote", "ACQUIRE_SERVER_URL = \"https://h/x\" y\n", false, ""},
        {"a '#' after an unquoted value belongs to it", "ACQUIRE_SERVER_URL = https://h/x#y\n", true, "https://h/x#y"},
    };
    for (const auto& c : cases) {
        write(c.text);
        std::string value;
        const bool found = Korvex::GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value) == 0;
        EXPECT_EQ(found, c.found) << c.what;
        // What a failed lookup leaves in value is not part of the check.
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.what;
        }
    }
}

TEST(Ipmanip, RecognisesIpv6Literals)
{
    // A zone suffix and an embedded IPv4 tail are accepted, while the bracketed form used in URLs
    // is not. "1:2:3" fails because it has too few groups and no "::" to fill them.
    const std::pair<const char*, bool> cases[] = {
        {"::1", true},         {"fe80::1%eth0", true}, {"2001:db8::8:800:200c:417a", true},
        {"127.0.0.1", false},  {"[::1]", false},       {"localhost", false},
        {"", false},           {"1:2:3", false},       {"::ffff:10.0.0.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Korvex::Ipmanip::is_ipv6(c.first), c.second) << c.first;
    }
    EXPECT_TRUE(Korvex::Ipmanip::is_need_verify_host("10.0.0.1"));
    EXPECT_TRUE(Korvex::Ipmanip::is_need_verify_host("proxy.example"));
}

// Has static storage, so its address lies inside the image of this executable. A local variable
// would lie on the stack, which belongs to no module file.
const int kInsideThisProgram = 0;

TEST(ModulePath, DirectoryOfTheObjectHoldingTheAddress)
{
    std::string dir = GetModulePathLin(&kInsideThisProgram);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // readlink adds no terminator and reports only a length, hence the byte held back and the
    // string built from n.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string exe(self, static_cast<size_t>(n));
    // Cuts after the last slash: "/a/b/test" has it at index 4, so 5 characters remain, "/a/b/".
    EXPECT_EQ(dir, exe.substr(0, exe.rfind('/') + 1));
    EXPECT_EQ(GetModulePathLin(nullptr), "");
}

}  // namespace
