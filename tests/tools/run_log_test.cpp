// The run record of --log-file and ZEVAVORURI_LOG_FILE, the steps of -v and
// the trace of -vv, and the words a failed file is told in: the tool runs
// as a child process against the sample service on a loopback port.
#include "diskLimits.hpp"
#include "failureWords.hpp"
#include "runLog.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using zvtooltest::describe;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

const std::string kGoneFile = zvtooltest::kUnservedFile;
const std::string kBmcFile = "vrnly_fw_bmc_cdi3-9.10_anyos_noarch.uxz";
const std::vector<std::string> kRhel7Target = {"-m", "7X06", "-o", "RHEL 7 x64"};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The generated catalog and a fix ID (GONE1) whose file the service does
// not have: every request for it is answered 404.
zvsample::Catalog catalogWithMissingFile()
{
    zvsample::Catalog catalog = zvsample::generatedCatalog(16 * 1024);
    zvtooltest::addUnservedFixId(catalog);
    return catalog;
}

class RunLogTest : public ::testing::Test {
protected:
    RunLogTest() : svc(catalogWithMissingFile()) {}

    // The run with a fresh download directory, its record in logFile().
    ToolRun acquire(const std::vector<std::string>& args, zvtooltest::RunSettings settings)
    {
        std::filesystem::remove_all(svc.downloadDir());
        settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_LEVEL");
        settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_FILE");
        return runTool(svc.acquire(args), settings);
    }
    ToolRun acquire(const std::vector<std::string>& args) { return acquire(args, svc.settings()); }
    std::string logFile() const { return svc.dir().file("run.log"); }

    zvtooltest::ServiceUnderTest svc;
};

// ------------------------------------------------------------ the record

// What the record says of each kind of run, and what the fix ID lines and
// the summary say of its failed file: words from the typed facts, never the
// library's fixed texts for the codes 3 and 7.
TEST_F(RunLogTest, TheRecordSaysHowTheRunWentInWords)
{
    zvtooltest::ServiceUnderTest otherCa;  // a CA the service's certificate is not from
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> before;  // on the fresh download directory
        int exitCode;
        std::vector<std::string> logged;  // each a line of the record, in this order
        std::string fixIdWords;           // the fix ID's line and summary row say this; empty: none failed
    };
    const std::string dir = svc.downloadDir();
    const std::string endpoint = svc.service().endpointUrl();
    const Case cases[] = {
        {"success", kRhel7Target, nullptr, 0,
         {"start: zevavoruri ", "arguments: --ca-file " + svc.caFile() + " --download-dir " + dir +
                                    " -m 7X06 -o 'RHEL 7 x64' --log-file " + logFile(),
          "query: " + endpoint + " answered",
          "counts: 3 fix IDs: 3 succeeded, 0 failed, 0 already present; 12 files, 12 fetched",
          "result: 0 (RUN_SUCCESS): the acquisition succeeded", "end: exit 0 (success) after "},
         ""},
        {"a file the server does not have", {"-m", "GONE1"}, nullptr, 5,
         {"failed: fix ID vrnly_fw_gone_1.0_anyos_noarch, file " + kGoneFile +
              ": the server answered HTTP 404 Not Found",
          "/files/" + kGoneFile, "counts: 1 fix ID: 0 succeeded, 1 failed",
          "result: 5 (RUN_DOWNLOAD_FAILED): downloads failed or the run broke off",
          "end: exit 5 (downloads failed or the run broke off) after "},
         "the server answered HTTP 404 Not Found"},
        {"a directory where a file goes", kRhel7Target,
         [&] { std::filesystem::create_directories(dir + "/" + kBmcFile); }, 5,
         {"failed: fix ID vrnly_fw_bmc_cdi3-9.10_anyos_noarch, file " + kBmcFile + ": cannot write the file in " +
              dir + ": Is a directory",
          "counts: 3 fix IDs: 2 succeeded, 1 failed", "result: 5 (RUN_DOWNLOAD_FAILED)",
          "end: exit 5 (downloads failed or the run broke off)"},
         "cannot write the file in " + dir + ": Is a directory"},
        {"a certificate from an unknown CA", plus(kRhel7Target, {"--ca-file", otherCa.caFile()}), nullptr, 11,
         {"query: " + endpoint + " failed: TLS or certificate failure", "result: 11 (RUN_CERTIFICATE_ERROR)",
          "end: exit 11 (a TLS certificate problem with the service)"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        std::filesystem::remove_all(dir);
        if (c.before) c.before();
        auto settings = svc.settings();
        settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_LEVEL");
        const ToolRun run = runTool(svc.acquire(plus(c.args, {"--log-file", logFile()})), settings);
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        const std::string log = readFile(logFile());
        std::size_t at = 0;
        for (const std::string& line : c.logged) {
            const std::size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            if (found != std::string::npos) at = found;
        }
        // One event a line, each after its time in UTC.
        const std::regex stamped("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z [a-z ]+: ");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_search(line, stamped) || contains(line, "] tid=")) << line;
        if (!c.fixIdWords.empty()) {
            EXPECT_TRUE(std::regex_search(run.err, std::regex("Z fix ID [^ ]+: failed: ")) &&
                        contains(run.err, ": failed: " + c.fixIdWords + " ["))
                << describe(run);
            EXPECT_TRUE(contains(run.out, "failed: " + c.fixIdWords)) << run.out;
        }
        for (const char* fixed : {"Generate file error", "HTTP return error", "Unknown connection error"}) {
            EXPECT_FALSE(contains(run.out + run.err, fixed)) << describe(run);
            EXPECT_FALSE(contains(log, fixed)) << log;
        }
    }
}

// A disk that fills during the run: the file's line, the fix ID and the
// record give the system's reason, on both back ends.
TEST_F(RunLogTest, AFullDiskIsToldWithTheSystemsReason)
{
    const std::string why = zvtest::TmpfsMount::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << "no small mount: " << why;
    for (const zvtooltest::MirrorUpstream& upstream : zvtooltest::mirrorUpstreams()) {
        SCOPED_TRACE(upstream.service);
        // Room for the small files, not for a payload.
        zvtest::TmpfsMount small(8 * 1024);
        std::filesystem::remove(logFile());
        std::vector<std::string> args = {"acquire", "--ca-file", svc.caFile(), "--download-dir", small.path(),
                                         "--no-space-check", "--attempts", "0", "--log-file", logFile()};
        args = plus(plus(args, upstream.args(svc)), kRhel7Target);
        const ToolRun run = runTool(args, svc.settings());
        EXPECT_NE(run.exitCode, 0) << describe(run);
        const std::string words = "cannot write the file in " + small.path() + ": No space left on device";
        EXPECT_TRUE(contains(readFile(logFile()), ": " + words)) << readFile(logFile());
        EXPECT_TRUE(contains(run.out, "failed: " + words) || contains(run.out, "failed: files failed for several"))
            << run.out;
        for (const char* fixed : {"Generate file error", "Download file error"})
            EXPECT_FALSE(contains(run.out + run.err, fixed)) << describe(run);
    }
}

// A new record is the user's alone; every run appends, whoever else has
// the file open, and an existing file keeps the mode it was given.
TEST_F(RunLogTest, TheFileIsPrivateAndEveryRunAppends)
{
    ToolRun first = acquire(plus(kRhel7Target, {"--log-file", logFile()}));
    ASSERT_EQ(first.exitCode, 0) << describe(first);
    struct stat info{};
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string afterFirst = readFile(logFile());

    auto settings = svc.settings();
    settings.environment["ZEVAVORURI_LOG_FILE"] = logFile();
    ToolRun second = acquire({"-m", "GONE1"}, settings);
    EXPECT_EQ(second.exitCode, 5) << describe(second);
    const std::string afterSecond = readFile(logFile());
    EXPECT_EQ(afterSecond.compare(0, afterFirst.size(), afterFirst), 0) << "the first run's lines stay as they were";
    EXPECT_EQ(occurrences(afterSecond, " start: "), 2u) << afterSecond;
    EXPECT_EQ(occurrences(afterSecond, " end: "), 2u) << afterSecond;
    EXPECT_TRUE(contains(afterSecond.substr(afterFirst.size()), "HTTP 404 Not Found")) << afterSecond;

    ASSERT_EQ(::chmod(logFile().c_str(), 0640), 0);
    ToolRun third = acquire(plus(kRhel7Target, {"--log-file", logFile()}));
    EXPECT_EQ(third.exitCode, 0) << describe(third);
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A record that cannot be written ends the run before anything is asked,
// with the system's reason; the flag names the file before the variable.
TEST_F(RunLogTest, AnUnwritableRecordIsRefusedBeforeTheRun)
{
    const std::string why = zvtest::TmpfsMount::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << "no read-only mount: " << why;
    zvtest::TmpfsMount readOnly(64 * 1024, true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* variable;  // ZEVAVORURI_LOG_FILE, or nullptr
        const char* says;      // on standard error; nullptr: the run goes on
    };
    const std::string unwritable = readOnly.path() + "/run.log";
    const Case cases[] = {
        {"a read-only file system", {"--log-file", unwritable}, nullptr,
         "--log-file: cannot append to ... : Read-only file system"},
        {"the variable", {}, unwritable.c_str(), "ZEVAVORURI_LOG_FILE: cannot append to ... : Read-only file system"},
        {"a directory", {"--log-file", svc.dir().path()}, nullptr, "--log-file: cannot append to ... : Is a directory"},
        {"no such directory", {"--log-file", svc.dir().file("none/run.log")}, nullptr,
         "--log-file: cannot append to ... : No such file or directory"},
        {"the flag over the variable", {"--log-file", logFile()}, unwritable.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t queries = svc.service().receivedQueries().size();
        auto settings = svc.settings();
        if (c.variable) settings.environment["ZEVAVORURI_LOG_FILE"] = c.variable;
        std::filesystem::remove_all(svc.downloadDir());
        const ToolRun run = runTool(svc.acquire(plus(kRhel7Target, c.args)), settings);
        if (c.says == nullptr) {
            EXPECT_EQ(run.exitCode, 0) << describe(run);
            EXPECT_TRUE(contains(readFile(logFile()), " end: exit 0")) << readFile(logFile());
            continue;
        }
        EXPECT_EQ(run.exitCode, 73) << describe(run);
        const std::string says = c.says;
        const std::size_t dots = says.find(" ... ");
        EXPECT_TRUE(contains(run.err, "zevavoruri acquire: " + says.substr(0, dots))) << describe(run);
        EXPECT_TRUE(contains(run.err, says.substr(dots + 5))) << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << describe(run);
        EXPECT_EQ(svc.service().receivedQueries().size(), queries) << "nothing is asked";
        EXPECT_FALSE(std::filesystem::exists(svc.downloadDir())) << "nothing is made";
    }
}

// Every command that runs unattended keeps a record.
TEST_F(RunLogTest, EveryCommandKeepsARecord)
{
    zvtooltest::ScratchDir work;
    const std::string repo = work.file("repo");
    const std::string files = svc.service().baseUrl() + "/files/";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string logged;
    };
    const Case cases[] = {
        {"mirror", {"mirror", "--ca-file", svc.caFile(), "--repo", repo, "-m", "7X06", "-o", "RHEL 7 x64"}, 0,
         "result: 0 (RUN_SUCCESS)"},
        {"test-connection",
         {"test-connection", "--ca-file", svc.caFile(), "--service-url", svc.service().endpointUrl()}, 0,
         "result: " + svc.service().endpointUrl() + ": "},
        {"remote", {"remote", "size", "--ca-file", svc.caFile(), files + kBmcFile}, 0, "end: exit 0 (success)"},
        {"remote of a missing file", {"remote", "size", "--ca-file", svc.caFile(), files + kGoneFile}, 2,
         "end: exit 2 (the server or libcurl failed the operation)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        const ToolRun run = runTool(plus(c.args, {"--log-file", logFile()}), svc.settings());
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        const std::string log = readFile(logFile());
        EXPECT_TRUE(contains(log, " start: zevavoruri ") && contains(log, " " + c.args.front() + " (pid ")) << log;
        EXPECT_TRUE(contains(log, " arguments: ")) << log;
        EXPECT_TRUE(contains(log, " end: exit " + std::to_string(run.exitCode) + " (")) << log;
        EXPECT_TRUE(contains(log, c.logged)) << log;
    }

    // serve over the repository the mirror filled, until it is stopped.
    std::filesystem::remove(logFile());
    {
        zvtooltest::ServeChild serve(repo, {"--log-file", logFile()});
        const ToolRun& run = serve.stop();
        EXPECT_EQ(run.exitCode, 0) << describe(run);
    }
    const std::string log = readFile(logFile());
    for (const char* line : {" start: zevavoruri ", " serve (pid ", " listening: https://127.0.0.1:",
                             " stopped: on signal 15", " end: exit 0 (success)"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
}

// ------------------------------------------------------------ -v and -vv

TEST_F(RunLogTest, VerboseShowsTheStepsAndTwiceTheLibrarysTrace)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool steps;  // the run's steps on standard error
        bool trace;  // the library's lines of level 4 there
    };
    const Case cases[] = {
        {"default", {}, false, false},
        {"-v", {"-v"}, true, false},
        {"-vv", {"-vv"}, true, true},
        {"--verbose --verbose", {"--verbose", "--verbose"}, true, true},
    };
    const std::regex traceLine("\n[0-9T:.-]+Z \\[4\\] tid=[0-9]+ [^ ]+ ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = acquire(plus(kRhel7Target, plus(c.args, {"--progress", "plain"})));
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_EQ(contains(run.err, "file " + kBmcFile + ": fetched "), c.steps) << run.err;
        EXPECT_EQ(contains(run.err, ", SHA-1 verified"), c.steps) << run.err;
        EXPECT_TRUE(contains(run.err, "12 files in this run after filtering")) << run.err;
        EXPECT_EQ(std::regex_search(run.err, traceLine), c.trace) << run.err;
        EXPECT_EQ(contains(run.err, "] tid="), c.trace) << run.err;
        EXPECT_FALSE(contains(run.out, "] tid=")) << run.out;
    }
}

TEST_F(RunLogTest, QuietAndVerboseTogetherAreABadCommandLine)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"-q", "-v"}, {"-vq"}, {"--verbose", "--quiet"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = acquire(plus(kRhel7Target, args));
        EXPECT_EQ(run.exitCode, 64) << describe(run);
        EXPECT_TRUE(contains(run.err, "--verbose: contradicts --quiet")) << describe(run);
    }
    const ToolRun thrice = acquire(plus(kRhel7Target, {"-vvv"}));
    EXPECT_EQ(thrice.exitCode, 64) << describe(thrice);
    EXPECT_TRUE(contains(thrice.err, "at most twice")) << describe(thrice);
}

// ------------------------------------------------------------ --json -

// The report is all there is on standard output, whatever else the run
// says: the fix IDs the service has no package for, the steps, the trace.
TEST_F(RunLogTest, TheReportOnStandardOutputIsTheOnlyThingThere)
{
    for (const auto& more : std::vector<std::vector<std::string>>{{}, {"-v", "--progress", "plain"}, {"-vv"}}) {
        SCOPED_TRACE(::testing::PrintToString(more));
        const ToolRun run = acquire(plus({"-f", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "-f", "vrnly_fw_none_1.0",
                                          "--json", "-", "--log-file", logFile()},
                                         more));
        EXPECT_EQ(run.exitCode, 10) << describe(run);
        const auto report = zvtooltest::parseAcquireReport(run.out);
        EXPECT_EQ(zvtooltest::stringsOf(report, "fixIdsNotFound"), std::vector<std::string>{"vrnly_fw_none_1.0"});
        EXPECT_EQ(run.out.find('{'), 0u) << run.out;
        EXPECT_EQ(run.out.find_last_not_of("\n"), run.out.rfind('}')) << run.out;
        EXPECT_TRUE(contains(run.err, "Summary")) << run.err;
        EXPECT_TRUE(contains(readFile(logFile()), "not found: fix ID vrnly_fw_none_1.0"));
    }
}

// ------------------------------------------------------------ the parts

TEST(RunLogPartsTest, ArgumentsLoseEverySecret)
{
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const Case cases[] = {
        {{"--proxy", "http://alice:S3cret@proxy:3128"}, "--proxy http://alice:******@proxy:3128"},
        {{"--proxy=https://alice:S3cret@[::1]:3128/x"}, "--proxy=https://alice:******@[::1]:3128/x"},
        {{"--service-url", "https://u:p%40ss@host/a@b"}, "--service-url https://u:******@host/a@b"},
        {{"--proxy", "http://alice@proxy:3128"}, "--proxy http://alice@proxy:3128"},
        {{"--password", "S3cret", "-m", "7X06"}, "--password ****** -m 7X06"},
        {{"--proxy-password=S3cret"}, "--proxy-password=******"},
        {{"--key-passphrase", "S3cret"}, "--key-passphrase ******"},
        {{"--proxy-password-env", "PW", "--preview-password-file", "/etc/pw"},
         "--proxy-password-env PW --preview-password-file /etc/pw"},
        {{"-o", "RHEL 7 x64", ""}, "-o 'RHEL 7 x64' ''"},
        {{"ftp://a:b@h/one", "sftp://c:d@h/two"}, "ftp://a:******@h/one sftp://c:******@h/two"},
    };
    for (const Case& c : cases) EXPECT_EQ(zvcli::redactedArguments(c.args), c.shown);
}

TEST(RunLogPartsTest, FailuresInWordsFromTheirFacts)
{
    struct Case {
        Korvex::FailureKind kind;
        long httpStatus;
        int systemError;
        int packageCode;
        std::string words;
    };
    const Case cases[] = {
        {Korvex::FAILURE_HTTP_STATUS, 404, 0, 3, "the server answered HTTP 404 Not Found"},
        {Korvex::FAILURE_HTTP_STATUS, 503, 0, 3, "the server answered HTTP 503 Service Unavailable"},
        {Korvex::FAILURE_HTTP_STATUS, 599, 0, 3, "the server answered HTTP 599"},
        {Korvex::FAILURE_NONE, 410, 0, 3, "the server answered HTTP 410 Gone"},
        {Korvex::FAILURE_STORE, 0, ENOSPC, 7, "cannot write the file in /srv/dl: No space left on device"},
        {Korvex::FAILURE_STORE, 0, 0, 7, "cannot write the file in /srv/dl"},
        {Korvex::FAILURE_NONE, 0, EACCES, 7, "cannot write the file in /srv/dl: Permission denied"},
        {Korvex::FAILURE_TLS, 0, 0, 13, "TLS or certificate failure"},
        {Korvex::FAILURE_NONE, 0, 0, 5, ""},
    };
    for (const Case& c : cases) {
        zvcli::FileFailure f;
        f.facts.kind = c.kind;
        f.facts.httpStatus = c.httpStatus;
        f.facts.systemError = c.systemError;
        f.errorCode = c.packageCode;
        f.directory = "/srv/dl";
        EXPECT_EQ(zvcli::fileFailureWords(f), c.words) << c.kind << " " << c.httpStatus;
    }
}

}  // namespace
