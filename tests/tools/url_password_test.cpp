// A password inside a URL, on every command and every flag or variable that
// takes a URL: refused with one line naming where it came from, and nothing
// of it reaches the output, a report, the orv connectivity file or any file
// of the directories given. The password comes from the flags meant for it.
#include "tempDir.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zvtooltest::describe;
using zvtooltest::directoryEntries;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

// The same text goes into each URL below, so one search for it in the output or in a file shows a
// leak.
const std::string kSecret = "S3cretInUrl";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file under dir, read whole, joined.
std::string everythingUnder(const std::string& dir)
{
    // An entry that lists entries of its own is a directory and is descended into; the rest is
    // read as a file. The texts are joined without a separator, which cannot hide a password held
    // whole in one file.
    std::string all;
    for (const std::string& name : directoryEntries(dir)) {
        const std::string path = dir + "/" + name;
        if (!directoryEntries(path).empty()) {
            all += everythingUnder(path);
        } else {
            all += readFile(path);
        }
    }
    return all;
}

// Runs the tool once per row and expects the refusal while the arguments are checked, before a
// directory is made. The rows cover both services, both orders of --service and --service-url, a
// proxy with and without a scheme, and the positional URLs of remote.
TEST(UrlPassword, EveryUrlFlagOfEveryCommandRefusesAPassword)
{
    zvtest::TempDir dir{"zvurlpw"};
    // Only the paths are built here, neither directory is created. The temporary directory
    // therefore starts empty, and an entry found in it after a run was made by the tool.
    const std::string dl = dir.file("dl");
    const std::string repo = dir.file("repo");
    const std::string withPassword = "https://fleet:" + kSecret + "@127.0.0.1:1/x";
    const struct {
        const char* what;
        std::vector<std::string> args;
        // The origin the message has to name, followed by ": ". It is the flag itself, or "URL"
        // and "second URL" for the positional arguments of remote, which have no flag.
        const char* flag;
    } cases[] = {
        {"acquire, Quillon endpoint", {"acquire", "-d", dl, "-m", "7X06", "--service-url", withPassword},
         "--service-url"},
        {"acquire, orv endpoint", {"acquire", "-d", dl, "-m", "7X06", "--service", "orv", "--service-url", withPassword},
         "--service-url"},
        {"acquire, orv endpoint before the service",
         {"acquire", "-d", dl, "-m", "7X06", "--service-url", withPassword, "--service", "orv"}, "--service-url"},
        {"acquire, orv catalog", {"acquire", "-d", dl, "-m", "7X06", "--service", "orv", "--orv-catalog", withPassword},
         "--orv-catalog"},
        {"acquire, proxy", {"acquire", "-d", dl, "-m", "7X06", "--proxy", "http://u:" + kSecret + "@h:3128"},
         "--proxy"},
        {"acquire, bare proxy", {"acquire", "-d", dl, "-m", "7X06", "--proxy", "u:" + kSecret + "@h:3128"},
         "--proxy"},
        {"mirror, Quillon endpoint", {"mirror", "--repo", repo, "--all", "--service-url", withPassword},
         "--service-url"},
        {"mirror, orv endpoint", {"mirror", "--repo", repo, "--all", "--service", "orv", "--service-url", withPassword},
         "--service-url"},
        {"mirror, orv catalog", {"mirror", "--repo", repo, "--all", "--service", "orv", "--orv-catalog", withPassword},
         "--orv-catalog"},
        {"mirror, proxy", {"mirror", "--repo", repo, "--all", "--proxy", "http://u:" + kSecret + "@h:3128"},
         "--proxy"},
        {"serve, files base", {"serve", "--repo", repo, "--files-base-url", withPassword}, "--files-base-url"},
        {"remote, URL", {"remote", "ls", "sftp://u:" + kSecret + "@127.0.0.1:1/~/"}, "URL"},
        {"remote, second URL", {"remote", "mv", "sftp://127.0.0.1:1/~/a", "sftp://u:" + kSecret + "@127.0.0.1:1/~/b"},
         "second URL"},
        {"remote, proxy", {"remote", "ls", "http://127.0.0.1:1/", "--proxy", "http://u:" + kSecret + "@h:3128"},
         "--proxy"},
        {"test-connection, URL", {"test-connection", "--url", withPassword}, "--url"},
        {"test-connection, service URL", {"test-connection", "--service-url", withPassword}, "--service-url"},
        {"test-connection, orv catalog", {"test-connection", "--orv-catalog", withPassword}, "--orv-catalog"},
        {"test-connection, proxy", {"test-connection", "--proxy", "http://u:" + kSecret + "@h:3128"}, "--proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run = runTool(c.args);
        // 64 is the usage status of sysexits.h: the refusal counts as a wrong command line, not as
        // a failed connection.
        EXPECT_EQ(run.exitCode, 64) << describe(run);
        // Counting newlines proves the message is one finished line: a usage text after it, or a
        // second warning, would raise the count.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(contains(run.err, std::string(c.flag) + ": ")) << run.err;
        EXPECT_TRUE(contains(run.err, "password in the URL")) << run.err;
        // Both streams are searched together, so a password echoed in progress output is caught as
        // well as one in the error.
        EXPECT_FALSE(contains(run.out + run.err, kSecret)) << describe(run);
        // The directory is shared by the rows and not emptied between them, so something left by
        // one row also fails the rows after it. The first failing trace names the command to look
        // at.
        EXPECT_TRUE(directoryEntries(dir.path()).empty()) << "something was created for " << c.what;
    }
}

// The catalog location from the environment (TEST_FSP, read by the library)
// is held to the same rule: the run fails its query, and neither the report
// nor the connectivity file holds the password.
TEST(UrlPassword, TheCatalogVariableWithAPasswordFailsTheQueryAndIsKeptNowhere)
{
    zvtooltest::ServiceUnderTest svc;
    const std::string url = svc.service().baseUrl();
    const std::string withPassword = "https://fleet:" + kSecret + "@" + url.substr(8) + "/orv/catalog.json";
    zvtooltest::RunSettings settings = svc.settings();
    settings.environment["TEST_FSP"] = withPassword;
    const std::string json = svc.dir().file("report.json");
    ToolRun run = runTool(svc.acquire({"--service", "orv", "-m", "7X06", "-o", "RHEL 7 x64", "--json", json,
                                       "--progress", "plain"}),
                          settings);
    EXPECT_EQ(run.exitCode, 9) << describe(run);
    EXPECT_TRUE(contains(run.out + run.err, "holds a password")) << describe(run);
    EXPECT_FALSE(contains(run.out + run.err, kSecret)) << describe(run);
    const std::string report = readFile(json);
    // The report has to give the reason too; without this check an empty report would pass the
    // search for the password below.
    EXPECT_TRUE(contains(report, "holds a password")) << report;
    EXPECT_FALSE(contains(report, kSecret)) << report;
    EXPECT_FALSE(contains(everythingUnder(svc.downloadDir()), kSecret));
    // The address is that of the running test service, so a query sent despite the password would
    // have been recorded there.
    EXPECT_TRUE(svc.service().receivedQueries().empty());
}

}  // namespace
