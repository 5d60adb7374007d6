// The configuration file as the tool reads it: flags over the file over the
// built-in defaults for each setting, unknown keys, quotes and broken lines,
// the bounds, a service nobody configured, passwords, the default place
// (in a private /etc of the run's own), and test-connection passing the
// file's settings to the library without a copy of the file or a change of
// its environment. Against the sample service and a CONNECT proxy on
// loopback.
#include "connectProxy.hpp"
#include "toolConfig.hpp"
#include "toolTestSupport.hpp"

#include "netUtil.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Runs the tool against configuration files written on the spot and judges it by exit status,
// error text and JSON report. The fixture's configured() writes the lines and returns the settings
// that name the file; runTool() takes these with the arguments, and settingsOf() reads the values
// the run reports. Most tests walk a table of rows this way, sharing one service, one scratch
// directory and one configuration file path. The environment declared here lets the last test work
// out what the tool was started with.
extern char** environ;

namespace {

using boost::property_tree::ptree;
using zvtooltest::describe;
using zvtooltest::readFile;
using zvtooltest::RunSettings;
using zvtooltest::runTool;
using zvtooltest::ToolRun;
using zvtooltest::writeFile;

const std::string kUefi = "vrnly_fw_uefi_tse1a-2.40_anyos_noarch";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first list is taken by value, so a caller's list stays as it was. The second goes behind it,
// which keeps the command name at the front of the arguments.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nothing in these tests listens on the port, so a request sent there fails. Rows give this URL to
// the source that must lose: a run that ends well has not used it.
std::string closedUrl(const std::string& path)
{
    return "https://127.0.0.1:" + std::to_string(zvtest::pickFreePort()) + path;
}

// The tool runs from an empty directory of the test's: a default download
// directory "." and anything written by mistake land there.
class ConfigFileTool : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so the old one is kept for TearDown().
    // The change has to come before the first run, because the tool starts in whatever directory
    // the test is in.
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(nullptr, getcwd(buffer, sizeof buffer));
        previousDirectory = buffer;
        std::filesystem::create_directories(work);
        ASSERT_EQ(0, chdir(work.c_str()));
    }
    // Leaves the scratch directory before the fixture's members are destroyed, then looks into it.
    // A run that drops a file under a relative path fails its test here, even when the test's own
    // expectations held.
    void TearDown() override
    {
        ASSERT_EQ(0, chdir(previousDirectory.c_str()));
        EXPECT_TRUE(zvtooltest::directoryEntries(work).empty()) << "left in the working directory";
    }

    // The configuration file with these lines, named by ZEVAVORURI_CONFIG.
    RunSettings configured(const std::string& lines)
    {
        // The same path is written at each call, and the settings carry the path, not the text.
        // Finish a run before calling this again, or it reads the later lines.
        writeFile(configFile, lines);
        RunSettings s = svc.settings();
        s.environment["ZEVAVORURI_CONFIG"] = configFile;
        // The library's variables that win over the file: the rows set them.
        s.unsetEnvironment.push_back("TEST_FSP");
        return s;
    }
    std::string serviceLine() { return "ACQUIRE_SERVER_URL = " + svc.service().endpointUrl() + "\n"; }
    std::string caLine() const { return "ACQUIRE_CA_FILE = " + svc.caFile() + "\n"; }

    // The report goes to standard output, where settingsOf() parses it. A row's own arguments come
    // last.
    static ToolRun reportRun(const std::vector<std::string>& more, const RunSettings& s)
    {
        return runTool(plus({"acquire", "-f", kUefi, "--report", "--json", "-"}, more), s);
    }

    zvtooltest::ServiceUnderTest svc;
    zvtooltest::ScratchDir scratch;
    // Members are initialised in the order they are declared, so this one and configFile must stay
    // below scratch, whose file() they call.
    std::string work = scratch.file("work");
    std::string configFile = scratch.file("zv.conf");
    std::string previousDirectory;
};

// Throws when the output is no JSON or holds no settings, so check the exit status first. A failed
// run can still report: the built-in CA file row ends with 11 and its settings are read all the
// same.
ptree settingsOf(const ToolRun& run)
{
    return zvtooltest::parseJson(run.out).get_child("settings");
}

// ---- precedence ----------------------------------------------------------------

// One row a setting and source: the configuration file's lines, the flags,
// and what the run shows of the value it took.
struct PrecedenceRow {
    // Also steers the test: a name that starts with "proxy" has its tunnels compared after the
    // run.
    const char* setting;
    // Shown in the trace, but "built-in" and "file, no proxy" are also compared literally to tell
    // the rows that must open no tunnel. Rewording them changes what is checked.
    const char* source;  // flag, file or built-in
    std::string file;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    int exitStatus;
    // Runs only once the exit status has matched.
    std::function<void(const ToolRun&)> check;
};

// The source that must lose mostly holds something unusable: a closed port, a dead proxy or a file
// without a certificate. A wrong order then shows twice, in the reported value and in a run that
// fails.
TEST_F(ConfigFileTool, FlagsWinOverTheFileWhichWinsOverTheBuiltInDefaults)
{
    zvtooltest::ConnectProxy proxy;
    // Names a user but no password; the rows pass that in the environment, since the file may not
    // hold one.
    const std::string proxyUrl = "http://zv@127.0.0.1:" + std::to_string(proxy.port());
    const std::string deadProxy = "http://zv@127.0.0.1:" + std::to_string(zvtest::pickFreePort());
    const std::string endpoint = svc.service().endpointUrl();
    const std::string deadEndpoint = closedUrl("/services/ContentService/SearchDrivers");
    const std::string catalog = svc.service().baseUrl() + "/orv/catalog.json";
    const std::string notPem = scratch.file("not.pem");
    writeFile(notPem, "no certificate\n");
    // The same certificates under a second path. With svc.caFile() for both, the proxy CA row
    // could not tell the flag's value from that of --ca-file.
    const std::string proxyCa = scratch.file("proxy-ca.pem");
    writeFile(proxyCa, readFile(svc.caFile()));
    const std::string ca = "--ca-file=" + svc.caFile();
    // Without a directory of its own an orv run would use the default ".", and what it leaves
    // there would make TearDown() fail.
    const std::string orvFiles = scratch.file("orv-files");
    // The inner function captures copies, because it is called long after member() has returned.
    // Values are compared as text, so three workers are "3".
    auto member = [](const std::string& path, const std::string& expected) {
        return [path, expected](const ToolRun& run) { EXPECT_EQ(expected, settingsOf(run).get<std::string>(path)); };
    };
    // A setting that neither flag nor file decided is left out of the report. For the environment
    // rows this shows that the file's value was dropped, not merely overruled in silence.
    auto absent = [](const std::string& path) {
        return [path](const ToolRun& run) { EXPECT_FALSE(settingsOf(run).get_child_optional(path)) << path; };
    };
    // A relative download directory in the file counts from the file's own directory, not from the
    // working directory: "from-file" in zv.conf becomes from-file beside zv.conf, while the
    // built-in "." is reported as it stands.
    const std::vector<PrecedenceRow> rows = {
        {"service URL", "file", serviceLine(), {ca}, {}, 0, member("serviceUrl", endpoint)},
        {"service URL", "flag", "ACQUIRE_SERVER_URL = " + deadEndpoint + "\n", {ca, "--service-url", endpoint}, {},
         0, member("serviceUrl", endpoint)},
        // The client library's data directory lies below the download directory.
        {"orv catalog", "file", "ACQUIRE_ORV_CATALOG = " + catalog + "\n", {ca, "--service", "orv", "-d", orvFiles},
         {}, 0, member("orvCatalog", catalog)},
        {"orv catalog", "flag", "ACQUIRE_ORV_CATALOG = " + closedUrl("/orv/catalog.json") + "\n",
         {ca, "--service", "orv", "-d", orvFiles, "--orv-catalog", catalog}, {}, 0, member("orvCatalog", catalog)},
        // The library's variable wins over the file, as ACQUIRE_THREAD_NUM does.
        {"orv catalog", "environment", "ACQUIRE_ORV_CATALOG = " + closedUrl("/orv/catalog.json") + "\n",
         {ca, "--service", "orv", "-d", orvFiles}, {{"TEST_FSP", catalog}}, 0, absent("orvCatalog")},
        {"CA file", "file", serviceLine() + caLine(), {}, {}, 0, member("caFile", svc.caFile())},
        {"CA file", "flag", serviceLine() + "ACQUIRE_CA_FILE = " + notPem + "\n", {ca}, {}, 0,
         member("caFile", svc.caFile())},
        // The system's store does not know the sample service's CA.
        {"CA file", "built-in", serviceLine(), {}, {}, 11, member("caFile", "")},
        {"proxy", "file", serviceLine() + "ACQUIRE_PROXY = " + proxyUrl + "\n", {ca},
         {{"ZEVAVORURI_PROXY_PASSWORD", "pw"}}, 0, member("proxy.url", proxyUrl)},
        {"proxy", "flag", serviceLine() + "ACQUIRE_PROXY = " + deadProxy + "\n", {ca, "--proxy", proxyUrl},
         {{"ZEVAVORURI_PROXY_PASSWORD", "pw"}}, 0, member("proxy.url", proxyUrl)},
        {"proxy", "built-in", serviceLine(), {ca}, {}, 0, absent("proxy")},
        {"proxy CA file", "file", serviceLine() + "ACQUIRE_PROXY = " + proxyUrl + "\nACQUIRE_PROXY_CA_FILE = " +
                                      svc.caFile() + "\n",
         {ca}, {{"ZEVAVORURI_PROXY_PASSWORD", "pw"}}, 0, member("proxy.caFile", svc.caFile())},
        {"proxy CA file", "flag", serviceLine() + "ACQUIRE_PROXY_CA_FILE = " + notPem + "\n",
         {ca, "--proxy", proxyUrl, "--proxy-ca-file", proxyCa}, {{"ZEVAVORURI_PROXY_PASSWORD", "pw"}}, 0,
         member("proxy.caFile", proxyCa)},
        // Without a proxy the file's proxy CA file serves nothing, and is no error.
        {"proxy CA file", "file, no proxy", serviceLine() + "ACQUIRE_PROXY_CA_FILE = " + svc.caFile() + "\n", {ca}, {},
         0, absent("proxy")},
        {"download directory", "file", serviceLine() + "ACQUIRE_DOWNLOAD_DIR = from-file\n", {ca}, {}, 0,
         member("downloadDirectory", scratch.file("from-file"))},
        {"download directory", "flag", serviceLine() + "ACQUIRE_DOWNLOAD_DIR = from-file\n",
         {ca, "-d", scratch.file("from-flag")}, {}, 0, member("downloadDirectory", scratch.file("from-flag"))},
        {"download directory", "built-in", serviceLine(), {ca}, {}, 0, member("downloadDirectory", ".")},
        {"workers", "file", serviceLine() + "ACQUIRE_THREAD_NUM = 3\n", {ca}, {}, 0, member("threads", "3")},
        {"workers", "flag", serviceLine() + "ACQUIRE_THREAD_NUM = 3\n", {ca, "-j", "5"}, {}, 0,
         member("threads", "5")},
        // The variable of the same name is the library's, and wins over the file.
        {"workers", "environment", serviceLine() + "ACQUIRE_THREAD_NUM = 3\n", {ca}, {{"ACQUIRE_THREAD_NUM", "4"}},
         0, absent("threads")},
        {"workers", "built-in", serviceLine(), {ca}, {}, 0, absent("threads")},
    };
    for (const PrecedenceRow& row : rows) {
        SCOPED_TRACE(std::string(row.setting) + " from the " + row.source);
        RunSettings s = configured(row.file);
        // configured() lists TEST_FSP among the variables to unset, yet the catalog row's value
        // reaches the tool, because names are removed before values are set.
        for (const auto& [name, value] : row.environment) s.environment[name] = value;
        // The proxy serves all rows and its count only grows, so the comparison below needs the
        // count from just before this run.
        const int tunnelsBefore = proxy.tunnels();
        const ToolRun run = reportRun(row.args, s);
        // Stops the whole test at the first mismatch, since the check after it would parse a
        // report that may not be there.
        ASSERT_EQ(row.exitStatus, run.exitCode) << describe(run);
        row.check(run);
        // Both sides are booleans: whether a tunnel is expected, and whether one was opened. For
        // "file, no proxy" both must be false; for the flag row a new tunnel shows that the run
        // went through the working proxy and not the dead one.
        if (std::string(row.setting).rfind("proxy", 0) == 0) EXPECT_EQ(row.source != std::string("built-in") &&
                                                                          row.source != std::string("file, no proxy"),
                                                                      proxy.tunnels() > tunnelsBefore);
    }
}

// The lock's time-out is seen in what the run does with a directory in use.
TEST_F(ConfigFileTool, TheLockTimeOutComesFromTheFileUnlessAFlagSaysOtherwise)
{
    // The test takes the lock before the tool has run, so the directory has to be there already.
    const std::string dir = svc.downloadDir();
    std::filesystem::create_directories(dir);
    const struct {
        const char* source;
        std::string file;
        std::vector<std::string> args;
        const char* said;
        int exitStatus;
    } cases[] = {
        {"file", "ACQUIRE_LOCK_TIMEOUT = 0\n", {}, "not waiting", 75},
        {"flag", "ACQUIRE_LOCK_TIMEOUT = 0\n", {"--lock-timeout", "3600"}, "waiting up to 3600 s", 0},
        {"built-in", "", {}, "waiting until it is free", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        zvtooltest::HeldLock lock(dir);
        ASSERT_TRUE(lock.tryLock());
        RunSettings s = configured(serviceLine() + c.file);
        // Once it says that it waits, the other run ends.
        s.onOutput = [&lock](const std::string&, const std::string& err) {
            // The semicolon matters. "not waiting" does not contain "; waiting", so with a
            // time-out of 0 the lock stays held and the run ends with 75. In the other rows the
            // release lets the run finish with 0. The lock is captured by reference and outlives
            // the run.
            if (contains(err, "; waiting")) lock.release();
        };
        const ToolRun run = runTool(svc.acquire(plus({"-f", kUefi, "--report"}, c.args)), s);
        EXPECT_EQ(c.exitStatus, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.err, c.said)) << describe(run);
    }
}

// The rate is seen only in how long a run takes: a run at 16 KiB/s of
// files of 64 KiB takes seconds whatever the machine's load; the bound
// below is a floor, never a ceiling.
TEST_F(ConfigFileTool, TheRateLimitComesFromTheFileUnlessAFlagSaysOtherwise)
{
    // One file of 64 KiB at 16 KiB/s needs about 4 s, well above the floor of 2 s. In the flag row
    // the file allows 1G, so a run that took the file's rate would be expected to end too early.
    const struct {
        const char* source;
        std::string file;
        std::vector<std::string> args;
    } cases[] = {
        {"file", "ACQUIRE_LIMIT_RATE = 16K\n", {}},
        {"flag", "ACQUIRE_LIMIT_RATE = 1G\n", {"--limit-rate", "16K"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Files left by the row before could spare this run its downloads, and it would then end
        // quickly whatever the rate. For the same reason these runs go without --report.
        std::filesystem::remove_all(svc.downloadDir());
        const auto started = std::chrono::steady_clock::now();
        const ToolRun run = runTool(svc.acquire(plus({"-f", kUefi}, c.args)), configured(serviceLine() + c.file));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(0, run.exitCode) << describe(run);
        EXPECT_GE(elapsed, std::chrono::seconds(2));
    }
}

TEST_F(ConfigFileTool, TestConnectionTakesItsTimeLimitFromTheFileUnlessAFlagSaysOtherwise)
{
    // The limit is read from the line the tool prints before testing. The file's 7 and the flag's
    // 9 both differ from the built-in 60, so the number shown tells which source was used.
    const struct {
        const char* source;
        std::string file;
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {"file", "ACQUIRE_TEST_TIMEOUT_SECONDS = 7\n", {}, "(up to 7 s)"},
        {"flag", "ACQUIRE_TEST_TIMEOUT_SECONDS = 7\n", {"--timeout", "9"}, "(up to 9 s)"},
        {"built-in", "", {}, "(up to 60 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const ToolRun run = runTool(plus({"test-connection", "--service", "quillon"}, c.args),
                                    configured(serviceLine() + caLine() + c.file));
        EXPECT_EQ(0, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.out, "Testing " + svc.service().endpointUrl() + " directly")) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
    }

    // And the library keeps to it: a peer that accepts and never answers.
    int port = 0;
    // Port 0 lets the system choose one, returned in port. The kernel completes connections to a
    // listening socket by itself, so the tool connects and then waits for a TLS answer that does
    // not come. The socket must stay open until the run is over; closed earlier, the connection
    // would be refused instead of timing out.
    const int listener = zvtest::listenLoopback(zvtest::Family::V4, 0, &port);
    ASSERT_GE(listener, 0);
    const std::string stalling = "https://127.0.0.1:" + std::to_string(port) + "/services/ContentService/SearchDrivers";
    const ToolRun run = runTool({"test-connection", "--service", "quillon", "--json", "-"},
                                configured("ACQUIRE_SERVER_URL = " + stalling + "\nACQUIRE_TEST_TIMEOUT_SECONDS = 1\n"));
    ::close(listener);
    EXPECT_EQ(21, run.exitCode) << describe(run);
    // 28 is libcurl's code for an operation that timed out, which tells the limit of 1 s from a
    // refused connection or a certificate error.
    EXPECT_EQ(28, zvtooltest::parseJson(run.out).get<int>("curlError")) << run.out;
}

// ---- what the file may hold ------------------------------------------------------

TEST_F(ConfigFileTool, AnUnknownKeyIsNamedWithTheNearestKnownOneAndTheRunGoesOn)
{
    const std::string lines = serviceLine() + caLine() + "ACQUIRE_SERVR_URL = https://elsewhere/x\nCOLOUR = blue\n";
    const std::string typo = configFile + ":3: unknown key ACQUIRE_SERVR_URL (did you mean ACQUIRE_SERVER_URL?); it "
                                          "is ignored\n";
    const std::string unknown = configFile + ":4: unknown key COLOUR; it is ignored\n";
    const struct {
        const char* command;
        std::vector<std::string> args;
    } cases[] = {
        {"acquire", {"acquire", "-f", kUefi, "--report"}},
        {"test-connection", {"test-connection", "--service", "quillon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun run = runTool(c.args, configured(lines));
        EXPECT_EQ(0, run.exitCode) << describe(run);
        const std::string prefix = std::string("zevavoruri ") + c.command + ": warning: ";
        EXPECT_TRUE(contains(run.err, prefix + typo)) << run.err;
        EXPECT_TRUE(contains(run.err, prefix + unknown)) << run.err;
    }
    // Every key the tool knows is one the manual and the docs explain.
    const std::string page = readFile(ZEVAVORURI_SOURCE_DIR "/tools/zevavoruri/zevavoruri.1");
    const std::string docs = readFile(ZEVAVORURI_SOURCE_DIR "/docs/configuration.md");
    // The keys come from the tool's own list, so one added there fails here until both texts name
    // it. The docs must set it in backquotes; the manual page needs just the name.
    for (const zvcli::ConfigKey& key : zvcli::configKeys()) {
        EXPECT_TRUE(contains(page, key.name)) << key.name << " is not in the manual page";
        EXPECT_TRUE(contains(docs, "`" + std::string(key.name) + "`")) << key.name << " is not in the docs";
    }
}

TEST_F(ConfigFileTool, QuotedValuesAreReadAndBrokenLinesRefusedWithTheirLine)
{
    const std::string endpoint = svc.service().endpointUrl();
    const struct {
        const char* what;
        std::string lines;
        int exitStatus;
        // Empty for the rows that succeed. An empty string is found in any text, so the check then
        // passes without asking anything of the error output.
        std::string inError;
    } cases[] = {
        {"double quotes", "ACQUIRE_SERVER_URL = \"" + endpoint + "\"\n", 0, ""},
        {"single quotes, blanks around", "  ACQUIRE_SERVER_URL='" + endpoint + "'   \n", 0, ""},
        {"comments and blank lines", "# the service\n\n   # indented\n" + serviceLine(), 0, ""},
        {"an unclosed quote", "# one\nACQUIRE_SERVER_URL = \"" + endpoint + "\n", 78,
         configFile + ":2: the value's opening \" has no closing one"},
        {"text after the closing quote", serviceLine() + "ACQUIRE_THREAD_NUM = '3' 4\n", 78,
         configFile + ":2: text after the value's closing quote"},
        {"no '='", serviceLine() + "ACQUIRE_THREAD_NUM 3\n", 78, configFile + ":2: no '='"},
        {"no key", serviceLine() + " = 3\n", 78, configFile + ":2: no key name before '='"},
        {"a control character", serviceLine() + "ACQUIRE_DOWNLOAD_DIR = a\x1b[2Jb\n", 78,
         configFile + ":2: a control character in the value"},
        {"a value out of range", serviceLine() + "ACQUIRE_THREAD_NUM = 30\n", 78,
         configFile + ":2: ACQUIRE_THREAD_NUM: expected a whole number from 1 to 20, got '30'"},
        {"a rate that is none", serviceLine() + "ACQUIRE_LIMIT_RATE = fast\n", 78,
         configFile + ":2: ACQUIRE_LIMIT_RATE: expected a rate"},
        {"plain HTTP for the query", "ACQUIRE_SERVER_URL = http://127.0.0.1/x\n", 78,
         configFile + ":1: ACQUIRE_SERVER_URL: expected an https:// URL"},
        {"a proxy that is none", serviceLine() + "ACQUIRE_PROXY = http://h:99999\n", 78,
         configFile + ":2: ACQUIRE_PROXY: port out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same lines go through three commands, so a command that read the file in its own way
        // would show up here.
        for (const char* command : {"acquire", "test-connection", "mirror"}) {
            SCOPED_TRACE(command);
            // The CA comes from a flag so that the rows need no line for it and their line numbers
            // stay simple.
            std::vector<std::string> args = {command, "--ca-file", svc.caFile()};
            if (std::string(command) == "acquire") args = plus(args, {"-f", kUefi, "--report"});
            if (std::string(command) == "mirror") args = plus(args, {"-f", kUefi, "--report", "--repo", svc.downloadDir()});
            if (std::string(command) == "test-connection") args = plus(args, {"--service", "quillon"});
            if (std::string(command) == "mirror") std::filesystem::create_directories(svc.downloadDir() + "/files");
            const ToolRun run = runTool(args, configured(c.lines));
            EXPECT_EQ(c.exitStatus, run.exitCode) << describe(run);
            EXPECT_TRUE(contains(run.err, c.inError)) << run.err;
            // A refusal carries the name of the command that was run, so the three commands cannot
            // share one fixed prefix.
            if (c.exitStatus != 0) EXPECT_TRUE(contains(run.err, std::string("zevavoruri ") + command + ": ")) << run.err;
        }
        // The help is there whatever the file holds.
        EXPECT_EQ(0, runTool({"acquire", "--help"}, configured(c.lines)).exitCode);
    }
}

TEST_F(ConfigFileTool, AFileBeyondItsBoundsIsRefusedAsAWhole)
{
    // Each row breaks one bound alone. The 70 KiB sit in a single comment line, harmless but for
    // their size. The 2000 newlines come to little in bytes, but with the service line they make
    // 2001 lines. The run further down uses 1998 newlines, which makes 1999 lines, and is read.
    const struct {
        const char* what;
        std::string text;
        const char* inError;
    } cases[] = {
        {"too many bytes", serviceLine() + "# " + std::string(70 * 1024, 'x') + "\n", "larger than 64 KiB"},
        {"too many lines", serviceLine() + std::string(2000, '\n'), "more than 2000 lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(svc.acquire({"-f", kUefi, "--report"}), configured(c.text));
        EXPECT_EQ(78, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.err, "zevavoruri acquire: " + configFile + ": " + c.inError)) << run.err;
    }
    // Just within: read.
    const ToolRun within = runTool(svc.acquire({"-f", kUefi, "--report"}),
                                   configured(serviceLine() + std::string(1998, '\n')));
    EXPECT_EQ(0, within.exitCode) << describe(within);
}

TEST_F(ConfigFileTool, NoServiceConfiguredAtAllSaysWhichFlagOrKeyToSet)
{
    // NONE counts as no service at all. The orv row has a service URL in its file and still fails,
    // because that URL does not stand in for a catalog. For test-connection the flag is
    // --service-url with either service, while the key to set differs.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string file;
        const char* flag;
        const char* key;
    } cases[] = {
        {"acquire, quillon", {"acquire", "-f", kUefi}, "", "--service-url", "ACQUIRE_SERVER_URL"},
        {"acquire, quillon, NONE", {"acquire", "-f", kUefi}, "ACQUIRE_SERVER_URL = NONE\n", "--service-url",
         "ACQUIRE_SERVER_URL"},
        {"acquire, orv", {"acquire", "--service", "orv", "-f", kUefi}, serviceLine(), "--orv-catalog",
         "ACQUIRE_ORV_CATALOG"},
        {"mirror", {"mirror", "--repo", scratch.file("repo"), "-f", kUefi}, "", "--service-url", "ACQUIRE_SERVER_URL"},
        {"test-connection, quillon", {"test-connection", "--service", "quillon"}, "", "--service-url",
         "ACQUIRE_SERVER_URL"},
        {"test-connection, orv", {"test-connection", "--service", "orv"}, "", "--service-url", "ACQUIRE_ORV_CATALOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings s = configured(c.file);
        s.unsetEnvironment.push_back("TEST_FSP");
        const ToolRun run = runTool(c.args, s);
        EXPECT_EQ(64, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.err, c.flag)) << run.err;
        EXPECT_TRUE(contains(run.err, std::string(c.key) + " in " + configFile)) << run.err;
        // A message about resolving would mean that the tool had taken a missing or NONE value for
        // a host name and tried to reach it.
        EXPECT_FALSE(contains(run.err, "resolve")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // With no file at all, the message says why none was read.
    RunSettings none = svc.settings();
    // Empty is not the same as unset: it turns the file off, so the message has to give that
    // reason instead of a path.
    none.environment["ZEVAVORURI_CONFIG"] = "";
    const ToolRun run = runTool({"acquire", "-f", kUefi}, none);
    EXPECT_EQ(64, run.exitCode) << describe(run);
    EXPECT_TRUE(contains(run.err, "ZEVAVORURI_CONFIG is empty: none is read")) << run.err;
}

TEST_F(ConfigFileTool, APasswordInTheFileIsRefusedAndNeverRepeated)
{
    // Distinctive enough to be searched for in all the output. In the encoded row "%73" stands for
    // "s", and the value contains this text both before and after decoding, so either form would
    // be caught.
    const std::string secret = "s3cr3t-in-file";
    const struct {
        const char* what;
        std::string line;
        // Expected as the line spells it, so the last row looks for the name in lower case.
        const char* key;
    } cases[] = {
        {"in the proxy URL", "ACQUIRE_PROXY = http://zv:" + secret + "@127.0.0.1:3128\n", "ACQUIRE_PROXY"},
        {"in the proxy URL, encoded", "ACQUIRE_PROXY = http://zv:%73" + secret + "@127.0.0.1:3128\n",
         "ACQUIRE_PROXY"},
        {"in the service URL", "ACQUIRE_SERVER_URL = https://zv:" + secret + "@127.0.0.1/x\n", "ACQUIRE_SERVER_URL"},
        {"in the catalog URL", "ACQUIRE_ORV_CATALOG = https://zv:" + secret + "@127.0.0.1/x\n",
         "ACQUIRE_ORV_CATALOG"},
        {"as a key of its own", "ACQUIRE_PROXY_PASSWORD = " + secret + "\n", "ACQUIRE_PROXY_PASSWORD"},
        {"as a key of its own, quoted", "acquire_preview_password = '" + secret + "'\n", "acquire_preview_password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : {"acquire", "test-connection"}) {
            SCOPED_TRACE(command);
            const std::vector<std::string> args =
                std::string(command) == "acquire" ? svc.acquire({"-f", kUefi, "--report", "--json", scratch.file("r.json")})
                                                  : std::vector<std::string>{"test-connection", "--service", "quillon"};
            const ToolRun run = runTool(args, configured(serviceLine() + c.line));
            EXPECT_EQ(78, run.exitCode) << describe(run);
            EXPECT_TRUE(contains(run.err, configFile + ":2: " + c.key + ": ")) << run.err;
            EXPECT_TRUE(contains(run.err, "password")) << run.err;
            EXPECT_FALSE(contains(run.err + run.out, secret)) << describe(run);
            // The acquire run names this report, so its absence shows that the run was refused
            // before writing one.
            EXPECT_FALSE(std::filesystem::exists(scratch.file("r.json")));
        }
    }
}

// ---- the default place ----------------------------------------------------------

// Each run sees a /etc of its own whose zevavoruri/zevavoruri.conf the test
// wrote; the machine's /etc stays as it was.
TEST_F(ConfigFileTool, WithoutZevavoruriConfigTheFileInEtcIsRead)
{
    const std::string etcFile = "/etc/zevavoruri/zevavoruri.conf";
    // Compared again at the end, to show that the runs neither made nor removed the machine's own
    // file.
    const bool wasThere = std::filesystem::exists(etcFile);
    const std::string named = scratch.file("named.conf");
    writeFile(named, serviceLine() + caLine() + "ACQUIRE_DOWNLOAD_DIR = " + scratch.file("named") + "\n");
    const struct {
        const char* what;
        // Three states are needed, because an empty value and an unset variable lead to different
        // results: no file at all, or the one in /etc.
        std::optional<std::string> variable;  // ZEVAVORURI_CONFIG; none: unset
        int exitStatus;
        std::string downloadDirectory;
    } cases[] = {
        {"unset: /etc", std::nullopt, 0, scratch.file("from-etc")},
        {"a file named", named, 0, scratch.file("named")},
        {"empty: none", std::string(), 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings s = svc.settings();
        s.unsetEnvironment.push_back("ZEVAVORURI_CONFIG");
        // The name is dropped from the runner's own values as well as from the inherited
        // environment. Since unsetting comes before setting, a value given on the next line still
        // reaches the tool.
        s.environment.erase("ZEVAVORURI_CONFIG");
        if (c.variable) s.environment["ZEVAVORURI_CONFIG"] = *c.variable;
        // Written for all three rows, also where it must not be read. The empty row ends with 64
        // although this file names a service, so an empty variable does not fall back to /etc.
        s.systemConfigFile = serviceLine() + caLine() + "ACQUIRE_DOWNLOAD_DIR = " + scratch.file("from-etc") + "\n";
        const ToolRun run = runTool({"acquire", "-f", kUefi, "--report", "--json", "-"}, s);
        // The private /etc needs a mount namespace. Where the system grants none the test is
        // skipped, as the result would say nothing about the tool.
        if (run.exitCode == zvtooltest::kNoMountNamespace) GTEST_SKIP() << "no mount namespace here: " << run.err;
        ASSERT_EQ(c.exitStatus, run.exitCode) << describe(run);
        if (c.exitStatus == 0) EXPECT_EQ(c.downloadDirectory, settingsOf(run).get<std::string>("downloadDirectory"));
    }
    EXPECT_EQ(wasThere, std::filesystem::exists(etcFile));
}

// ---- test-connection: the file's settings through the library's interface ------

// The ping that the proxy check starts inherits the tool's environment and
// working directory as they are at that moment: a stand-in on the PATH
// records them, and what the tool's private directory holds.
TEST_F(ConfigFileTool, TestConnectionPassesTheFilesSettingsWithoutACopyOrASetenv)
{
    const std::string bin = scratch.file("bin");
    const std::string tmp = scratch.file("tmp");
    // The records lie beside the directories they describe, not in them, so that recording does
    // not change what is found there.
    const std::string record = scratch.file("ping-record");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(tmp);
    // /proc/$$/environ is the environment the shell was started with, so variables the shell sets
    // for itself do not appear. $$ is the shell's process and not that of cat.
    writeFile(bin + "/ping",
              "#!/bin/sh\n"
              "cat /proc/$$/environ > '" + record + ".env'\n"
              "ls -A . > '" + record + ".cwd'\n"
              "find '" + tmp + "' > '" + record + ".tmp'\n"
              "echo 'PING stand-in'\n",
              0755);
    // With nobody listening there the proxy check fails, and that is what makes the tool start
    // ping.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(zvtest::pickFreePort());
    RunSettings s = configured(serviceLine() + caLine() + "ACQUIRE_PROXY = " + deadProxy +
                               "\nACQUIRE_TEST_TIMEOUT_SECONDS = 7\n");
    s.environment["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // Puts the tool's private directory where the script's find can list it.
    s.environment["TMPDIR"] = tmp;

    // The environment the tool was started with, as the runner builds it.
    std::map<std::string, std::string> given;
    // Starts from this process's environment, then removes, then sets, and the order decides the
    // result for a name in both lists. The split is at the first '=' because a value may hold
    // more: "A=b=c" gives A the value "b=c".
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) given[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& name : s.unsetEnvironment) given.erase(name);
    for (const auto& [name, value] : s.environment) given[name] = value;

    const ToolRun run = runTool({"test-connection", "--service", "quillon"}, s);
    EXPECT_EQ(1, run.exitCode) << describe(run);
    EXPECT_TRUE(contains(run.out, "Testing " + svc.service().endpointUrl() + " through the proxy " + deadProxy))
        << run.out;
    EXPECT_TRUE(contains(run.out, "(up to 7 s)")) << run.out;
    EXPECT_TRUE(contains(run.out, "ping output:\n  PING stand-in")) << run.out;

    std::map<std::string, std::string> seen;
    // Entries in /proc are separated by zero bytes, not newlines, so a value with a newline in it
    // stays whole.
    std::istringstream entries(readFile(record + ".env"));
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) seen[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Compares the whole maps, so a variable added, changed or dropped fails. The proxy and the
    // time limit from the file must have reached the library by another way than the environment.
    EXPECT_EQ(given, seen);
    // Nothing of the tool's in its working directory; in its private one
    // the ping's output alone.
    EXPECT_EQ("", readFile(record + ".cwd"));
    std::istringstream listed(readFile(record + ".tmp"));
    for (std::string path; std::getline(listed, path);) {
        const std::string name = std::filesystem::path(path).filename().string();
        // find lists the starting directory itself first, hence the comparison with tmp. A copy of
        // the configuration under any name but these would be printed as a failure.
        EXPECT_TRUE(path == tmp || name.rfind("zevavoruri-test-", 0) == 0 || name.rfind("stdout.txt", 0) == 0)
            << path;
    }
    // Looked at after the run, unlike the listing above, which was taken while ping was running.
    EXPECT_TRUE(zvtooltest::directoryEntries(tmp).empty()) << "the private directory is left";
}

}  // namespace
