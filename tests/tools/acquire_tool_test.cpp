// `zevavoruri acquire` end to end: the tool runs as a child process against
// the sample service, which runs in this test process on a loopback port.
#include <zevavoruri/acquireTypes.hpp>
#include "connectProxy.hpp"
#include "diskLimits.hpp"
#include "runModel.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"
#include "jsonOutput.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::parseAcquireReport;
using zvtooltest::parseJson;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::stringsOf;
using zvtooltest::ToolRun;

const std::string kUefi = "vrnly_fw_uefi_tse1a-2.40_anyos_noarch";
const std::string kBmc = "vrnly_fw_bmc_cdi3-9.10_anyos_noarch";
const std::string kNic = "vrnly_dd_nic_qf2.1.3_rhel7_x86-64";
// What the sample catalog offers 7X06 with RHEL 7 x64.
const std::set<std::string> kRhel7FixIds = {kUefi, kBmc, kNic};
const std::vector<std::string> kRhel7Target = {"-m", "7X06", "-o", "RHEL 7 x64"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

using zvtooltest::describe;

std::string base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// A fix ID for machine type BRK1 whose payload never matches its checksum.
zvsample::Catalog catalogWithBrokenPackage()
{
    zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
    zvsample::CatalogFile file;
    file.name = "vrnly_fw_broken_1.0_anyos_noarch.uxz";
    file.type = "Fix";
    file.description = "broken payload";
    file.content = std::make_shared<const std::string>(std::string(4096, 'x'));
    file.size = file.content->size();
    file.sha1 = zvsample::sha1Hex("something else");
    zvsample::CatalogEntry entry;
    entry.fixId = "vrnly_fw_broken_1.0_anyos_noarch";
    entry.packageType = "Firmware";
    entry.component = "Broken";
    entry.machineTypes = {"BRK1"};
    entry.files.push_back(file);
    catalog.add(entry);
    return catalog;
}

class AcquireToolTest : public ::testing::Test {
protected:
    AcquireToolTest() : svc(catalogWithBrokenPackage()) {}

    ToolRun acquire(const std::vector<std::string>& args, zvtooltest::RunSettings settings)
    {
        return runTool(svc.acquire(args), settings);
    }
    ToolRun acquire(const std::vector<std::string>& args) { return acquire(args, svc.settings()); }

    static std::set<std::string> packageIds(const ptree& report, std::size_t run = 0)
    {
        std::set<std::string> ids;
        auto runs = arrayOf(report, "runs");
        for (const auto& p : arrayOf(runs.at(run), "contentNode.packages")) ids.insert(p.get<std::string>("fixId"));
        return ids;
    }

    zvtooltest::ServiceUnderTest svc;
};

// ------------------------------------------------------------ settings

struct QueryCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const std::vector<ptree>& queries, const ptree& report)> check;
};

TEST_F(AcquireToolTest, FlagsReachTheQueryAndTheFilters)
{
    const std::vector<QueryCase> cases = {
        {"target with serial number and country",
         plus(kRhel7Target, {"-s", "S1", "-c", "US"}),
         [](const std::vector<ptree>& q, const ptree&) {
             ASSERT_EQ(q.size(), 1u);
             auto targets = arrayOf(q[0], "TargetInfos");
             ASSERT_EQ(targets.size(), 1u);
             EXPECT_EQ(targets[0].get<std::string>("SerialNumber"), "S1");
             EXPECT_EQ(targets[0].get<std::string>("MachineType"), "7X06");
             EXPECT_EQ(targets[0].get<std::string>("OperatingSystem"), "RHEL 7 x64");
             EXPECT_EQ(q[0].get<std::string>("Country"), "US");
             EXPECT_EQ(q[0].get<std::string>("QueryType"), "WBND");
             EXPECT_EQ(q[0].get<std::string>("FixIds"), "");
             EXPECT_EQ(q[0].get<std::string>("SelectSupersedes"), "3");
             EXPECT_EQ(q[0].get<std::string>("IsIncludeData"), "true");
             EXPECT_EQ(q[0].get<std::string>("IsLatest"), "false");
             EXPECT_FALSE(q[0].get_child_optional("Restriction"));
         }},
        {"fix IDs with the query flags",
         {"-f", kBmc, "--no-data", "--no-metadata", "--no-prerequisites", "--category", "Firmware",
          "--preview"},
         [](const std::vector<ptree>& q, const ptree& report) {
             ASSERT_EQ(q.size(), 1u);
             EXPECT_EQ(stringsOf(q[0], "FixIds"), std::vector<std::string>{kBmc});
             EXPECT_EQ(q[0].get<std::string>("QueryType"), "SUP");
             EXPECT_EQ(q[0].get<std::string>("IsIncludeData"), "false");
             EXPECT_EQ(q[0].get<std::string>("IsIncludeMetaData"), "false");
             EXPECT_EQ(q[0].get<std::string>("IsIncludeRequisites"), "false");
             EXPECT_EQ(q[0].get<std::string>("Category"), "Firmware");
             EXPECT_EQ(q[0].get<std::string>("Restriction"), "preview");
             // Without data only the description file is left to fetch.
             auto packages = arrayOf(arrayOf(report, "runs").at(0), "contentNode.packages");
             ASSERT_EQ(packages.size(), 1u);
             auto files = arrayOf(packages[0], "files");
             ASSERT_EQ(files.size(), 1u);
             EXPECT_EQ(files[0].get<std::string>("name"), kBmc + ".xml");
         }},
        {"latest: a target asks for the latest updates only", plus(kRhel7Target, {"--latest"}),
         [](const std::vector<ptree>& q, const ptree&) {
             EXPECT_EQ(q.at(0).get<std::string>("QueryType"), "SUP");
         }},
        {"include superseded", plus(kRhel7Target, {"--include-superseded"}),
         [](const std::vector<ptree>& q, const ptree&) {
             EXPECT_EQ(q.at(0).get<std::string>("SelectSupersedes"), "2");
         }},
        {"no supersede", {"-m", "7Z70", "--no-supersede", "--include-superseded"},
         [](const std::vector<ptree>& q, const ptree&) {
             ASSERT_EQ(q.size(), 1u);
             EXPECT_EQ(q[0].get<std::string>("SelectSupersedes"), "0");
         }},
        {"one pass per country code", plus(kRhel7Target, {"-c", "US", "-c", "DE"}),
         [](const std::vector<ptree>& q, const ptree& report) {
             ASSERT_EQ(q.size(), 2u);
             EXPECT_EQ(q[0].get<std::string>("Country"), "US");
             EXPECT_EQ(q[1].get<std::string>("Country"), "DE");
             EXPECT_EQ(arrayOf(report, "runs").size(), 2u);
         }},
        {"operating systems by number and by name, any machine type",
         {"-o", "209:2", "-o", "windows 2019", "-m", "all"},
         [](const std::vector<ptree>& q, const ptree&) {
             ASSERT_EQ(q.size(), 2u);
             auto first = arrayOf(q[0], "TargetInfos").at(0);
             auto second = arrayOf(q[1], "TargetInfos").at(0);
             EXPECT_EQ(first.get<std::string>("OperatingSystem"), "RHEL 7 x64");
             EXPECT_EQ(first.get<std::string>("MachineType"), "");
             EXPECT_EQ(second.get<std::string>("OperatingSystem"), "Windows 2019");
         }},
        {"serial number naming its machine type", {"-s", "7Z70:SN9"},
         [](const std::vector<ptree>& q, const ptree&) {
             auto target = arrayOf(q.at(0), "TargetInfos").at(0);
             EXPECT_EQ(target.get<std::string>("MachineType"), "7Z70");
             EXPECT_EQ(target.get<std::string>("SerialNumber"), "SN9");
         }},
        {"include firmware only", plus(kRhel7Target, {"--include-firmware-only"}),
         [](const std::vector<ptree>&, const ptree& report) {
             EXPECT_EQ(packageIds(report), (std::set<std::string>{kUefi, kBmc}));
         }},
        {"exclude firmware only", plus(kRhel7Target, {"--exclude-firmware-only"}),
         [](const std::vector<ptree>&, const ptree& report) {
             EXPECT_EQ(packageIds(report), std::set<std::string>{kNic});
         }},
        {"exclude payload", plus(kRhel7Target, {"--exclude-payload"}),
         [](const std::vector<ptree>&, const ptree& report) {
             for (const auto& p : arrayOf(arrayOf(report, "runs").at(0), "contentNode.packages")) {
                 auto files = arrayOf(p, "files");
                 EXPECT_EQ(files.size(), 3u);
                 for (const auto& f : files) {
                     std::string name = f.get<std::string>("name");
                     std::string ext = name.substr(name.rfind('.'));
                     EXPECT_TRUE(ext == ".xml" || ext == ".txt" || ext == ".chg") << name;
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtooltest::ServiceUnderTest fresh;
        std::string json = fresh.dir().file("report.json");
        ToolRun run = runTool(fresh.acquire(plus(c.args, {"--report", "--json", json})), fresh.settings());
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        std::vector<ptree> parsed;
        for (const auto& body : fresh.service().receivedQueries()) parsed.push_back(parseJson(body));
        c.check(parsed, parseAcquireReport(readFile(json)));
    }
}

TEST_F(AcquireToolTest, ThreadsFlagLimitsParallelDownloads)
{
    // Each request waits a while for company, so that parallel requests are
    // seen together; with one thread there can never be any. One fix ID of
    // four files keeps the waiting short.
    std::mutex m;
    std::condition_variable cv;
    int inGate = 0;
    int most = 0;
    svc.service().setFileGate([&](const std::string&) {
        std::unique_lock<std::mutex> lock(m);
        most = std::max(most, ++inGate);
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(2), [&] { return inGate >= 2; });
        --inGate;
    });
    ToolRun single = acquire({"-f", kUefi, "--threads", "1"});
    ASSERT_EQ(single.exitCode, 0) << describe(single);
    EXPECT_EQ(most, 1);

    std::filesystem::remove_all(svc.downloadDir());
    most = 0;
    ToolRun parallel = acquire({"-f", kUefi});
    ASSERT_EQ(parallel.exitCode, 0) << describe(parallel);
    EXPECT_GE(most, 2);
}

// ------------------------------------------------------------ exit codes

// A port held without a listener: a connection to it is refused at once and
// nobody else can take it while the test runs.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("cannot hold a loopback port");
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { if (fd_ >= 0) ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A configuration whose endpoint refuses every connection, for as long as
// the test process runs.
std::string closedPortConfig(const zvtooltest::ScratchDir& dir)
{
    static const RefusingPort refusing;
    std::string path = dir.file("closed.conf");
    zvtooltest::writeFile(path, "ACQUIRE_SERVER_URL = https://127.0.0.1:" + std::to_string(refusing.port()) +
                                    "/services/ContentService/SearchDrivers\n");
    return path;
}

TEST_F(AcquireToolTest, ExitStatusIsTheRunResultCode)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool withCaFile;
        bool closedPort;
        int code;
        const char* summary;
    };
    const Case cases[] = {
        {"success", kRhel7Target, true, false, 0, "Run result 0 (RUN_SUCCESS)"},
        {"nothing applies", {"-m", "9999"}, true, false, 3, "Run result 3 (RUN_NO_APPLICABLE_UPDATES)"},
        {"unknown fix ID", {"-f", "vrnly_fw_none_1.0"}, true, false, 4, "Run result 4 (RUN_FIXID_NOT_FOUND)"},
        {"some fix IDs missing", {"-f", kBmc, "-f", "vrnly_fw_none_1.0"}, true, false, 10,
         "Not found: vrnly_fw_none_1.0"},
        {"checksum mismatch", {"-m", "BRK1"}, true, false, 5, "failed: Checksum mismatch"},
        {"service not reachable", kRhel7Target, true, true, 9, "Run result 9 (RUN_QUERY_FAILED)"},
        {"unknown CA", kRhel7Target, false, false, 11, "Run result 11 (RUN_CERTIFICATE_ERROR)"},
        {"insecure instead of a CA", plus(kRhel7Target, {"--insecure"}), false, false, 0, "3 succeeded"},
        {"download directory cannot be made", plus(kRhel7Target, {"--download-dir", "/proc/zv/none"}), true, false,
         73, "--download-dir: cannot create /proc/zv/none"},
        {"report file cannot be made", plus(kRhel7Target, {"--json", "/proc/zv/none.json"}), true, false, 73,
         "--json: cannot create /proc/zv/none.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(svc.downloadDir());
        auto settings = svc.settings();
        if (c.closedPort) settings.environment["ZEVAVORURI_CONFIG"] = closedPortConfig(svc.dir());
        std::vector<std::string> args = {"acquire", "--download-dir", svc.downloadDir()};
        if (c.withCaFile) args = plus(args, {"--ca-file", svc.caFile()});
        ToolRun run = runTool(plus(args, c.args), settings);
        EXPECT_EQ(run.exitCode, c.code) << describe(run);
        EXPECT_TRUE(contains(run.out + run.err, c.summary)) << describe(run);
    }
}

TEST_F(AcquireToolTest, BadCommandLinesExitWithOneLineNamingTheFlag)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "--bogus"},
        {{"--os", "Plan 9"}, "--os"},
        // Pairs and names the service has no name for would widen the query
        // to every operating system.
        {{"--os", "999:999"}, "--os"},
        {{"--os", "209:0"}, "--os"},
        {{"--os", "1:7"}, "--os"},
        {{"--os", "402:1", "--service", "orv"}, "--os"},
        {{"--service", "orv", "--os", "platform"}, "--os"},
        {{"--service-url", "http://127.0.0.1/services/ContentService/SearchDrivers"}, "--service-url"},
        {{"--service-url", "https://"}, "--service-url"},
        {{"--service-url", "https://u:secret@127.0.0.1/x"}, "--service-url"},
        {{"--service-url", "https://127.0.0.1/a\nACQUIRE_SERVER_URL = https://elsewhere/"}, "--service-url"},
        {{"--threads", "21"}, "--threads"},
        {{"-j", "0"}, "-j"},
        {{"--timeout", "soon"}, "--timeout"},
        {{"--service", "other"}, "--service"},
        {{"--update-type", "weekly"}, "--update-type"},
        {{"--proxy", "http://user:secret@host:3128"}, "--proxy"},
        {{"--proxy-password", "secret"}, "--proxy-password"},
        {{"--preview-password=secret"}, "--preview-password"},
        {{"--proxy-password-env", "V"}, "--proxy-password-env"},
        {{"--proxy", "http://host:3128", "--proxy-password-file", "/f"}, "--proxy-password-file"},
        {{"--preview-password-file", "/f"}, "--preview-password-file"},
        {{"--proxy-insecure"}, "--proxy-insecure"},
        {{"--machine-type"}, "--machine-type"},
        {{"--machine-type="}, "--machine-type"},
        {{"--report=yes"}, "--report"},
        {{"stray"}, "stray"},
        // A password that cannot be read is a usage error too, and never waits.
        {{"-m", "7X06", "--proxy", "http://alice@host:3128"}, "--proxy"},
        {{"-m", "7X06", "--preview-user", "u", "--preview-password-env", "NO_SUCH_VARIABLE_SET"}, "--preview-password-env"},
        {{"-m", "7X06", "--preview-user", "u", "--preview-password-file", "/nonexistent/pw"},
         "--preview-password-file"},
    };
    for (const auto& [args, flag] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ToolRun run = runTool(plus({"acquire"}, args), svc.settings());
        EXPECT_EQ(run.exitCode, 64) << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(contains(run.err, flag + ":")) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(contains(run.err, "secret"));
    }
    EXPECT_TRUE(svc.service().receivedQueries().empty());

    ToolRun unknownCommand = runTool({"fetch"});
    EXPECT_EQ(unknownCommand.exitCode, 64);
    ToolRun list = runTool({"acquire", "--list-os"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\n  RHEL 7 x64 +209:2\n")));
}

// ------------------------------------------------------------ output

TEST_F(AcquireToolTest, PlainLinesWhenNotOnATerminal)
{
    ToolRun run = acquire(kRhel7Target);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_FALSE(zvtooltest::containsControlCharacters(run.err)) << run.err;
    EXPECT_FALSE(zvtooltest::containsControlCharacters(run.out)) << run.out;
    auto found = run.err.find("found 3 fix IDs");
    ASSERT_NE(found, std::string::npos) << run.err;
    for (const auto& id : kRhel7FixIds) {
        auto done = run.err.find("fix ID " + id + ": succeeded [");
        EXPECT_NE(done, std::string::npos) << id << "\n" << run.err;
        EXPECT_GT(done, found);
    }
    EXPECT_TRUE(contains(run.err, "file " + kBmc + ".xml: done\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "all downloads succeeded\n"));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(kBmc + " +succeeded +4 +")));
    // Every progress line starts with the UTC time it was shown at.
    std::istringstream lines(run.err);
    const std::regex stamped(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \S)");
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, stamped)) << line;

    // Quiet, as cron runs it: nothing at all when the run succeeds, and on a
    // failure its reasons on standard error with the summary.
    ToolRun quiet = acquire(plus(kRhel7Target, {"--quiet"}));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    ToolRun failing = acquire({"-m", "BRK1", "--quiet"});
    EXPECT_EQ(failing.exitCode, 5) << describe(failing);
    EXPECT_TRUE(contains(failing.err, "failed")) << describe(failing);
    EXPECT_TRUE(contains(failing.out, "Run result 5")) << describe(failing);
}

// Quiet, a query that fails is one line on standard error on either back
// end: the back end's own error message about it adds nothing a cron mail
// needs twice.
TEST_F(AcquireToolTest, QuietQueryFailureIsSaidOnce)
{
    RefusingPort refusing;
    const std::string base = "https://127.0.0.1:" + std::to_string(refusing.port());
    const struct {
        const char* backEnd;
        std::vector<std::string> args;
    } cases[] = {
        {"Quillon", {"--service-url", base + "/services/ContentService/SearchDrivers"}},
        {"orv", {"--service", "orv", "--orv-catalog", base + "/orv/catalog.json", "--orv-root", svc.dir().file("orvroot")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backEnd);
        ToolRun run = runTool(svc.acquire(plus(plus(c.args, kRhel7Target), {"-q"})), svc.settings());
        EXPECT_EQ(run.exitCode, Korvex::RUN_QUERY_FAILED) << describe(run);
        std::size_t lines = 0;
        std::istringstream in(run.err);
        for (std::string line; std::getline(in, line);) ++lines;
        EXPECT_EQ(lines, 1u) << run.err;
        EXPECT_TRUE(contains(run.err, "query to " + base)) << run.err;
        EXPECT_TRUE(contains(run.err, "TCP connect")) << run.err;
    }
}

TEST_F(AcquireToolTest, LiveViewOnATerminalDrawsBarsAndEndsCleanly)
{
    // Transfers wait at the service until the test has seen a bar drawn.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    svc.service().setFileGate([released](const std::string&) {
        released.wait_for(std::chrono::seconds(60));
    });
    // At 80 columns, with names of 41 characters, a bar of use.
    const std::regex bar(R"(\[[=> ]{20,}\] +[0-9]+%)");
    bool seen = false;
    auto settings = svc.settings();
    settings.terminalColumns = 80;
    ToolRun run = zvtooltest::runToolOnTerminal(svc.acquire(kRhel7Target), settings,
                                                [&](const std::string& soFar) {
                                                    if (!seen && std::regex_search(soFar, bar)) {
                                                        seen = true;
                                                        release.set_value();
                                                    }
                                                    return std::string();
                                                });
    if (!seen) release.set_value();
    ASSERT_TRUE(seen) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;

    const std::string& out = run.out;
    auto hidden = out.find("\x1b[?25l");
    auto shown = out.rfind("\x1b[?25h");
    ASSERT_NE(hidden, std::string::npos);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_LT(hidden, shown);
    EXPECT_TRUE(std::regex_search(out, std::regex("\x1b\\[[0-9]+A")));  // redrawn in place
    EXPECT_TRUE(std::regex_search(out, std::regex("fix IDs [0-9]+/3 ")));
    // After the cursor is back: only the summary, as plain text.
    std::string tail = out.substr(shown + 6);
    EXPECT_EQ(tail.find('\x1b'), std::string::npos) << tail;
    EXPECT_TRUE(contains(tail, "Summary"));
    EXPECT_TRUE(contains(tail, "Run result 0 (RUN_SUCCESS)"));
    // The summary fits the terminal too.
    std::istringstream lines(tail);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST_F(AcquireToolTest, InterruptedLiveViewGivesTheCursorBack)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    svc.service().setFileGate([released](const std::string&) {
        released.wait_for(std::chrono::seconds(60));
    });
    std::atomic<int> pid{0};
    auto settings = svc.settings();
    settings.started = [&](int child) { pid = child; };
    bool interrupted = false;
    ToolRun run = zvtooltest::runToolOnTerminal(svc.acquire(kRhel7Target), settings, [&](const std::string& soFar) {
        if (!interrupted && soFar.find("\x1b[?25l") != std::string::npos) {
            interrupted = true;
            ::kill(pid, SIGINT);
        }
        return std::string();
    });
    release.set_value();
    ASSERT_TRUE(interrupted) << run.out;
    EXPECT_EQ(run.exitCode, 128 + SIGINT);
    auto hidden = run.out.rfind("\x1b[?25l");
    auto shown = run.out.rfind("\x1b[?25h");
    ASSERT_NE(shown, std::string::npos) << run.out;
    EXPECT_GT(shown, hidden);
}

TEST_F(AcquireToolTest, AsksForTheProxyPasswordWithoutEcho)
{
    const std::string typed = "typed-S3cret-42";
    zvtooltest::ConnectProxy proxy;
    const std::string proxyUrl = "http://alice@127.0.0.1:" + std::to_string(proxy.port());
    std::string json = svc.dir().file("report.json");
    bool answered = false;
    ToolRun run = zvtooltest::runToolOnTerminal(
        svc.acquire(plus(kRhel7Target, {"--proxy", proxyUrl, "--json", json})), svc.settings(),
        [&](const std::string& soFar) {
            if (answered || soFar.find("Proxy password for " + proxyUrl + ": ") == std::string::npos)
                return std::string();
            answered = true;
            return typed + "\n";
        });
    ASSERT_TRUE(answered) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(contains(run.out, typed)) << "echoed: " << run.out;
    ASSERT_FALSE(proxy.credentials().empty());
    EXPECT_EQ(proxy.credentials().front(), "alice:" + typed);
    ptree report = parseAcquireReport(readFile(json));
    EXPECT_EQ(report.get<std::string>("settings.proxy.passwordFrom"), "terminal");
    EXPECT_FALSE(contains(readFile(json), typed));
}

TEST_F(AcquireToolTest, JsonReportDescribesTheRun)
{
    std::string json = svc.dir().file("report.json");
    ToolRun run = acquire(plus(kRhel7Target, {"-j", "4", "--json", json}));
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(std::system(("python3 -m json.tool " + json + " > /dev/null").c_str()), 0);

    ptree report = parseAcquireReport(readFile(json));
    EXPECT_EQ(report.get<std::string>("settings.service"), "quillon");
    EXPECT_EQ(stringsOf(report, "settings.machineTypes"), std::vector<std::string>{"7X06"});
    EXPECT_EQ(arrayOf(report, "settings.operatingSystems").at(0).get<std::string>("name"), "RHEL 7 x64");
    EXPECT_EQ(report.get<int>("settings.threads"), 4);
    EXPECT_EQ(report.get<std::string>("settings.caFile"), svc.caFile());

    auto runs = arrayOf(report, "runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].get<std::string>("target"), "7X06:RHEL 7 x64");
    EXPECT_EQ(runs[0].get<std::string>("contentNode.operatingSystem"), "RHEL 7 x64");
    EXPECT_EQ(runs[0].get<int>("contentNode.fixIdCount"), 3);
    EXPECT_EQ(packageIds(report), kRhel7FixIds);
    std::set<std::string> expectedXml;
    for (const auto& p : arrayOf(runs[0], "contentNode.packages")) {
        const std::string id = p.get<std::string>("fixId");
        expectedXml.insert(id + ".xml");
        EXPECT_EQ(p.get<std::string>("result"), "succeeded") << id;
        EXPECT_EQ(p.get<std::string>("description"), p.get<std::string>("component") + " update (InstallXML)");
        auto files = arrayOf(p, "files");
        EXPECT_EQ(files.size(), 4u) << id;
        for (const auto& f : files) EXPECT_EQ(f.get<std::string>("result"), "fetched");
    }
    auto xml = stringsOf(report, "xmlFiles");
    EXPECT_EQ(std::set<std::string>(xml.begin(), xml.end()), expectedXml);
    EXPECT_EQ(report.get<int>("result.code"), 0);
    EXPECT_EQ(report.get<std::string>("result.name"), "RUN_SUCCESS");
    EXPECT_EQ(report.get<int>("totals.succeeded"), 3);
    EXPECT_EQ(report.get<int>("totals.files"), 12);
}

TEST_F(AcquireToolTest, JsonOnStandardOutputStaysPureJson)
{
    // The library prints the fix IDs the service has no package for on
    // standard output; that text must not end up inside the document.
    ToolRun run = acquire({"-f", kBmc, "-f", "vrnly_fw_none_1.0", "--json", "-"});
    EXPECT_EQ(run.exitCode, 10) << describe(run);
    ptree report = parseAcquireReport(run.out);
    EXPECT_EQ(stringsOf(report, "fixIdsNotFound"), std::vector<std::string>{"vrnly_fw_none_1.0"});
    EXPECT_EQ(report.get<int>("result.code"), 10);
    EXPECT_TRUE(contains(run.err, "Summary"));
    EXPECT_TRUE(contains(run.err, "vrnly_fw_none_1.0"));
}

// ------------------------------------------------------------ files

TEST_F(AcquireToolTest, SecondRunFindsVerifiedFilesAndFetchesNothing)
{
    ToolRun first = acquire(kRhel7Target);
    ASSERT_EQ(first.exitCode, 0) << describe(first);
    const std::size_t fetched = svc.service().fileRequests().size();
    EXPECT_EQ(fetched, 12u);

    ToolRun second = acquire(kRhel7Target);
    ASSERT_EQ(second.exitCode, 0) << describe(second);
    EXPECT_EQ(svc.service().fileRequests().size(), fetched);
    EXPECT_TRUE(contains(second.out, "3 already present"));
    EXPECT_TRUE(contains(second.out, ", 0 bytes fetched\n")) << second.out;
}

TEST_F(AcquireToolTest, FetchedFilesMatchTheCatalog)
{
    ToolRun run = acquire(kRhel7Target);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    int checked = 0;
    const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
    for (const auto& entry : catalog.entries()) {
        if (kRhel7FixIds.count(entry.fixId) == 0) continue;
        for (const auto& file : entry.files) {
            EXPECT_EQ(zvsample::sha1Hex(readFile(svc.downloadDir() + "/" + file.name)), file.sha1) << file.name;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 12);
}

// The service declares 8 EiB for a read-me of 25 bytes: the file fails as
// not the package, and nothing of it stays. A read-me of unknown size
// (declared 0) is fetched: the summary and the report count what was
// written, never what was declared.
TEST(AcquireToolSizesTest, FetchedIsWhatWasWrittenNotWhatWasDeclared)
{
    auto readme = [](const std::string& name, std::int64_t declared) {
        zvsample::CatalogFile file;
        file.name = name;
        file.type = "Readme";
        file.description = "a read-me";
        file.content = std::make_shared<const std::string>(std::string(25, 'r'));
        file.size = declared;
        file.sha1 = zvsample::sha1Hex(*file.content);
        return file;
    };
    zvsample::Catalog catalog;
    const struct {
        const char* fixId;
        zvsample::CatalogFile file;
    } entries[] = {
        {"vrnly_huge_1.0_anyos_noarch", readme("vrnly_huge_1.0_readme.txt", std::numeric_limits<std::int64_t>::max())},
        {"vrnly_unsized_1.0_anyos_noarch", readme("vrnly_unsized_1.0_readme.txt", 0)},
    };
    for (const auto& e : entries) {
        zvsample::CatalogEntry entry;
        entry.fixId = e.fixId;
        entry.packageType = "Firmware";
        entry.component = "Readme";
        entry.files.push_back(e.file);
        catalog.add(entry);
    }
    zvtooltest::ServiceUnderTest svc(std::move(catalog));

    // The sizes declared add up past what 64 bits hold: the free-space check
    // takes the sum as the most there is and refuses the run before any
    // transfer.
    ToolRun refused = runTool(svc.acquire({"-f", entries[0].fixId, "-f", entries[1].fixId}), svc.settings());
    ASSERT_EQ(refused.exitCode, 1) << describe(refused);
    EXPECT_TRUE(contains(refused.out, "Not enough free space in ")) << describe(refused);
    EXPECT_FALSE(std::filesystem::exists(svc.downloadDir() + "/" + entries[1].file.name));

    const std::string json = svc.dir().file("report.json");
    ToolRun run = runTool(
        svc.acquire({"-f", entries[0].fixId, "-f", entries[1].fixId, "--no-space-check", "--json", json}),
        svc.settings());
    ASSERT_EQ(run.exitCode, 5) << describe(run);
    EXPECT_FALSE(std::filesystem::exists(svc.downloadDir() + "/" + entries[0].file.name));
    ASSERT_EQ(readFile(svc.downloadDir() + "/" + entries[1].file.name), *entries[1].file.content);
    EXPECT_TRUE(contains(run.out, ", 25 bytes fetched\n")) << run.out;
    const ptree report = parseAcquireReport(readFile(json));
    EXPECT_EQ(report.get<std::int64_t>("totals.fetchedBytes"), 25);
    std::map<std::string, std::pair<std::string, std::int64_t>> results;
    for (const auto& package : arrayOf(arrayOf(report, "runs").at(0), "contentNode.packages"))
        for (const auto& file : arrayOf(package, "files"))
            results[file.get<std::string>("name")] = {file.get<std::string>("result"),
                                                      file.get<std::int64_t>("fetchedBytes", 0)};
    EXPECT_EQ(results[entries[1].file.name], std::make_pair(std::string("fetched"), std::int64_t{25}));
    // The huge one failed with what had arrived: its 25 bytes, never the
    // size declared, and outside the run's fetched bytes.
    EXPECT_EQ(results[entries[0].file.name], std::make_pair(std::string("failed"), std::int64_t{25}));
}

// Bytes that are not UTF-8, from a service (raw, inside its JSON: a file
// name and a description) or from the command line (a fix ID, the download
// directory): every report stays valid UTF-8 and valid JSON, each stray
// byte written as U+FFFD. The library refuses such answers as unreadable;
// the report says so.
TEST(AcquireToolHostileTextTest, BytesThatAreNotUtf8GiveAValidReport)
{
    const std::string fixId = "vrnly_fw_odd_1.0_anyos_noarch";
    auto file = [](const std::string& name, const std::string& type, const std::string& description) {
        zvsample::CatalogFile f;
        f.name = name;
        f.type = type;
        f.description = description;
        f.content = std::make_shared<const std::string>("content of " + name);
        f.size = f.content->size();
        f.sha1 = zvsample::sha1Hex(*f.content);
        return f;
    };
    zvsample::CatalogEntry entry;
    entry.fixId = fixId;
    entry.packageType = "Firmware";
    entry.component = "Odd";
    entry.files.push_back(file(fixId + ".xml", "InstallXML", "Odd caf\xe9 (InstallXML)"));
    entry.files.push_back(file("odd\xff\xfe-1.0.txt", "Readme", "a read-me"));
    zvsample::Catalog catalog;
    catalog.add(entry);
    zvtooltest::ServiceUnderTest svc(std::move(catalog));
    const std::string orvCatalog = svc.service().baseUrl() + "/orv/catalog.json";
    const std::string fffd = "\xef\xbf\xbd";

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const ptree&)> check;
    } cases[] = {
        {"the Quillon answer", {"-f", fixId},
         [](const ptree& r) { EXPECT_EQ(arrayOf(r, "queries").at(0).get<bool>("failed"), true); }},
        {"the orv catalog", {"--service", "orv", "--orv-catalog", orvCatalog, "-f", fixId},
         [](const ptree& r) { EXPECT_EQ(arrayOf(arrayOf(r, "runs").at(0), "errors").size(), 1u); }},
        {"the command line", {"-f", "odd\xff", "-d", svc.dir().file("d\xfe")},
         [&](const ptree& r) {
             EXPECT_EQ(stringsOf(r, "settings.fixIds"), std::vector<std::string>{"odd" + fffd});
             // The service's answer names the fix ID as it was asked, which
             // is no UTF-8: the answer is refused, and a failed query lists
             // no fix ID as not found.
             EXPECT_EQ(arrayOf(r, "queries").at(0).get<bool>("failed"), true);
             EXPECT_TRUE(stringsOf(r, "fixIdsNotFound").empty());
             EXPECT_EQ(r.get<std::string>("downloadDirectory"), svc.dir().file("d" + fffd));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = svc.dir().file("report.json");
        std::vector<std::string> args = {"acquire", "--ca-file", svc.caFile(), "--download-dir", svc.downloadDir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--json", json});
        ToolRun run = runTool(args, svc.settings());
        EXPECT_NE(run.exitCode, 0) << describe(run);
        const std::string text = readFile(json);
        EXPECT_TRUE(zvtools::isValidUtf8(text)) << text;
        c.check(parseAcquireReport(text));
    }
}

TEST_F(AcquireToolTest, ReportModeListsEveryFileWithItsSizeAndFetchesNothing)
{
    std::string json = svc.dir().file("report.json");
    ToolRun run = acquire(plus(kRhel7Target, {"--report", "--json", json}));
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(svc.service().fileRequests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(svc.downloadDir()));
    EXPECT_TRUE(contains(run.out, "3 would fetch"));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(kNic + " +would fetch +4 ")));

    // The sizes the service declared, one line per file under its fix ID.
    std::map<std::string, std::int64_t> expectedKiB;
    const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
    for (const auto& entry : catalog.entries()) {
        if (kRhel7FixIds.count(entry.fixId) == 0) continue;
        for (const auto& file : entry.files) {
            std::int64_t kib = std::max<std::int64_t>(1, static_cast<std::int64_t>(file.size) / 1024);
            expectedKiB[file.name] = kib;
            EXPECT_TRUE(contains(run.out, "      would fetch " + file.name + "  " + zvcli::formatKiB(kib) + "\n"))
                << file.name << "\n" << run.out;
        }
    }
    ASSERT_EQ(expectedKiB.size(), 12u);
    std::int64_t declared = 0;
    for (const auto& entry : catalog.entries())
        if (kRhel7FixIds.count(entry.fixId) != 0)
            for (const auto& file : entry.files) declared += static_cast<std::int64_t>(file.size);
    EXPECT_EQ(run.out.substr(run.out.rfind("Would fetch ")),
              "Would fetch 12 files, " + zvcli::formatBytes(declared) + " into " + svc.downloadDir() + "\n")
        << run.out;
    EXPECT_FALSE(contains(run.out, "the acquisition succeeded")) << run.out;
    std::size_t listed = 0;
    for (const auto& p : arrayOf(arrayOf(parseAcquireReport(readFile(json)), "runs").at(0), "contentNode.packages"))
        for (const auto& f : arrayOf(p, "files")) {
            ++listed;
            EXPECT_EQ(f.get<std::string>("result"), "would fetch");
            EXPECT_EQ(f.get<bool>("sizeKnown"), true);
            EXPECT_EQ(f.get<std::int64_t>("sizeKiB"), expectedKiB.at(f.get<std::string>("name")));
        }
    EXPECT_EQ(listed, 12u);
}

// ------------------------------------------------------------ secrets

std::string processArguments(int pid)
{
    std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
}

TEST_F(AcquireToolTest, PasswordsReachTheirServersButNeverTheArgumentsOutputOrReport)
{
    const std::string previewSecret = "pv-S3cret-4711";
    const std::string proxySecret = "px-S3cret-0815";
    zvtooltest::ConnectProxy proxy;
    std::string passwordFile = svc.dir().file("preview.pw");
    zvtooltest::writeFile(passwordFile, previewSecret + "\n", 0600);
    std::string json = svc.dir().file("report.json");
    const std::string logFile = svc.dir().file("run.log");

    std::atomic<int> pid{0};
    std::string arguments;
    std::promise<void> argumentsRead;
    svc.service().setQueryHook([&](const std::string&) {
        // The tool is waiting for this answer, so it is certainly running.
        while (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        arguments = processArguments(pid);
        argumentsRead.set_value();
    });
    auto settings = svc.settings();
    settings.environment["ZEVAVORURI_PROXY_PASSWORD"] = proxySecret;
    settings.environment["ZEVAVORURI_LOG_LEVEL"] = "4";
    settings.started = [&](int child) { pid = child; };
    ToolRun run = acquire(plus(kRhel7Target, {"--proxy", "http://alice@127.0.0.1:" + std::to_string(proxy.port()),
                                              "--preview-user", "bob", "--preview-password-file", passwordFile,
                                              "--json", json, "-j", "2", "-vv", "--log-file", logFile}),
                          settings);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    ASSERT_EQ(argumentsRead.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // They arrived where they belong...
    auto credentials = proxy.credentials();
    ASSERT_FALSE(credentials.empty());
    for (const auto& c : credentials) EXPECT_EQ(c, "alice:" + proxySecret);
    EXPECT_GE(proxy.tunnels(), 1);
    auto files = svc.service().fileRequests();
    ASSERT_EQ(files.size(), 12u);
    for (const auto& f : files) {
        EXPECT_TRUE(f.hasBasicAuth);
        EXPECT_EQ(f.user, "bob");
        EXPECT_EQ(f.password, previewSecret);
    }
    // ...and nowhere else.
    std::string report = readFile(json);
    const std::string log = readFile(logFile);
    EXPECT_TRUE(contains(arguments, "--preview-password-file")) << arguments;
    EXPECT_TRUE(contains(run.err, "] tid=")) << "the trace of -vv is there to look through";
    EXPECT_TRUE(contains(log, "] tid=") && contains(log, " arguments: ")) << log;
    // Also as the Basic credentials libcurl sends.
    const std::vector<std::string> secrets = {previewSecret, proxySecret, base64("alice:" + proxySecret),
                                              base64("bob:" + previewSecret)};
    for (const auto& secret : secrets) {
        EXPECT_FALSE(contains(arguments, secret));
        EXPECT_FALSE(contains(run.out, secret));
        EXPECT_FALSE(contains(run.err, secret)) << "found in the output (-vv)";
        EXPECT_FALSE(contains(log, secret)) << "found in the run record";
        EXPECT_FALSE(contains(report, secret));
    }
    ptree parsed = parseAcquireReport(report);
    EXPECT_EQ(parsed.get<std::string>("settings.proxy.url"), "http://alice@127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(parsed.get<std::string>("settings.proxy.passwordFrom"), "environment ZEVAVORURI_PROXY_PASSWORD");
    EXPECT_EQ(parsed.get<std::string>("settings.previewPasswordFrom"), "file " + passwordFile);
}

// ------------------------------------------------------------ interruption

bool isPayload(const std::string& name)
{
    for (const char* small : {".xml", ".txt", ".chg"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, small) == 0) return false;
    return true;
}

// A signal asks the library to stop: the transfers in flight end, nothing
// is left under a final name but a verified file, the run unwinds by the
// library's rules (a failed fix ID's files go), the report says how it
// ended, and the exit code names the signal.
TEST(InterruptedAcquireTest, ASignalStopsTheRunThroughTheLibrary)
{
    // Payloads well above the library's write buffer, so that half of one
    // is on disk while its transfer is held.
    const zvsample::Catalog catalog = zvsample::generatedCatalog(1024 * 1024);
    std::vector<const zvsample::CatalogFile*> payloads, smallFiles;
    for (const auto& entry : catalog.entries())
        if (kRhel7FixIds.count(entry.fixId) != 0)
            for (const auto& file : entry.files) (isPayload(file.name) ? payloads : smallFiles).push_back(&file);
    ASSERT_EQ(payloads.size(), 3u);
    ASSERT_EQ(smallFiles.size(), 9u);

    struct Case {
        int signo;
        int exitCode;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        zvtooltest::ServiceUnderTest svc(catalog);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        svc.service().setHalfwayGate([released](const std::string& name) {
            if (isPayload(name)) released.wait_for(std::chrono::seconds(60));
        });
        const std::string json = svc.dir().file("report.json");

        std::atomic<int> pid{0};
        bool signalled = false;
        auto settings = svc.settings();
        settings.started = [&](int child) { pid = child; };
        settings.onOutput = [&](const std::string&, const std::string& err) {
            if (signalled) return;
            for (const auto* f : smallFiles)
                if (!contains(err, "file " + f->name + ": done\n")) return;
            for (const auto* f : payloads)
                if (!std::regex_search(err, std::regex("file " + f->name + ": [1-9]0% "))) return;
            signalled = true;
            ::kill(pid, c.signo);
        };
        ToolRun run = runTool(svc.acquire(plus(kRhel7Target, {"--json", json, "--progress", "plain"})), settings);
        release.set_value();
        ASSERT_TRUE(signalled) << describe(run);
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.err, std::string("zevavoruri: interrupted by ") + c.name +
                                          "; the transfers were stopped and every finished file kept\n"))
            << run.err;
        EXPECT_TRUE(contains(run.out, "RUN_CANCELLED")) << run.out;
        EXPECT_TRUE(contains(readFile(json), "RUN_CANCELLED")) << "the report says how the run ended";

        for (const auto* f : payloads)
            EXPECT_FALSE(std::filesystem::exists(svc.downloadDir() + "/" + f->name)) << f->name;
        // What is under a final name is whole and verified.
        for (const auto* f : smallFiles) {
            const std::string path = svc.downloadDir() + "/" + f->name;
            if (std::filesystem::exists(path)) EXPECT_EQ(zvsample::sha1Hex(readFile(path)), f->sha1) << f->name;
        }
        // Files of 1 MiB are below the size the tool keeps for the next run.
        for (const auto& entry : std::filesystem::directory_iterator(svc.downloadDir()))
            EXPECT_NE(entry.path().filename().string().rfind(".zevavoruri-", 0), 0u)
                << "no private file stays: " << entry.path();
    }
}

// The tool killed (SIGKILL) in the middle of large files: what reached the
// disk stays under the library's kept names, and the next run into the
// directory asks the server only for the rest of each file.
TEST(InterruptedAcquireTest, AKilledRunsLargeFilesGoOnInTheNextRun)
{
    const std::uint64_t size = 12 * 1024 * 1024;  // above the 8 MiB the tool keeps
    const zvsample::Catalog catalog = zvsample::generatedCatalog(size);
    std::vector<const zvsample::CatalogFile*> payloads;
    for (const auto& entry : catalog.entries())
        if (kRhel7FixIds.count(entry.fixId) != 0)
            for (const auto& file : entry.files)
                if (isPayload(file.name)) payloads.push_back(&file);
    ASSERT_EQ(payloads.size(), 3u);
    zvtooltest::ServiceUnderTest svc(catalog);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    svc.service().setHalfwayGate([released](const std::string& name) {
        if (isPayload(name)) released.wait_for(std::chrono::seconds(60));
    });
    std::atomic<int> pid{0};
    bool killed = false;
    auto settings = svc.settings();
    settings.started = [&](int child) { pid = child; };
    settings.onOutput = [&](const std::string&, const std::string& err) {
        if (killed) return;
        for (const auto* f : payloads)
            if (!std::regex_search(err, std::regex("file " + f->name + ": [4-9]0% "))) return;
        killed = true;
        ::kill(pid, SIGKILL);
    };
    ToolRun first = runTool(svc.acquire(plus(kRhel7Target, {"--progress", "plain"})), settings);
    release.set_value();
    ASSERT_TRUE(killed) << describe(first);

    std::map<std::string, std::uintmax_t> kept;
    for (const auto* f : payloads) {
        EXPECT_FALSE(std::filesystem::exists(svc.downloadDir() + "/" + f->name)) << f->name;
        const std::string path = svc.downloadDir() + "/" + Korvex::kKeptFilePrefix + f->sha1;
        ASSERT_TRUE(std::filesystem::exists(path)) << "nothing kept of " << f->name;
        kept[f->name] = std::filesystem::file_size(path);
        EXPECT_GT(kept[f->name], 0u) << f->name;
        EXPECT_LT(kept[f->name], size) << f->name;
    }

    const std::size_t before = svc.service().fileRequests().size();
    ToolRun second = runTool(svc.acquire(kRhel7Target), svc.settings());
    EXPECT_EQ(second.exitCode, 0) << describe(second);
    const std::vector<zvsample::FileRequest> requests = svc.service().fileRequests();
    std::uint64_t sent = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
        const zvsample::FileRequest& r = requests[i];
        if (kept.count(r.name) == 0) continue;
        EXPECT_EQ(r.range, "bytes=" + std::to_string(kept[r.name]) + "-") << r.name;
        EXPECT_FALSE(r.ifRange.empty()) << r.name;
        sent += size - kept[r.name];
    }
    std::uint64_t keptTotal = 0;
    for (const auto& k : kept) keptTotal += k.second;
    EXPECT_EQ(sent, payloads.size() * size - keptTotal) << "the server sent only the rest";
    for (const auto* f : payloads)
        EXPECT_EQ(zvsample::sha1Hex(readFile(svc.downloadDir() + "/" + f->name)), f->sha1) << f->name;
    for (const auto& entry : std::filesystem::directory_iterator(svc.downloadDir()))
        EXPECT_NE(entry.path().filename().string().rfind(Korvex::kKeptFilePrefix, 0), 0u)
            << "a placed file leaves nothing kept: " << entry.path();
}

// --limit-rate holds over every worker of the run together; a rate the
// tool cannot read is refused before anything runs.
TEST(LimitRateTest, TheRateHoldsOverTheWholeRun)
{
    const zvsample::Catalog catalog = zvsample::generatedCatalog(512 * 1024);
    zvtooltest::ServiceUnderTest svc(catalog);
    std::uint64_t total = 0;
    for (const auto& entry : catalog.entries())
        if (kRhel7FixIds.count(entry.fixId) != 0)
            for (const auto& file : entry.files) total += file.size;
    const auto started = std::chrono::steady_clock::now();
    ToolRun run = runTool(svc.acquire(plus(kRhel7Target, {"--limit-rate", "512K", "-j", "8"})), svc.settings());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    const double expected = static_cast<double>(total) / (512 * 1024);
    EXPECT_GE(took.count(), expected - 0.3) << "faster than the limit";
    EXPECT_LT(took.count(), expected * 10 + 10) << "far slower than the limit";

    for (const char* bad : {"fast", "1.5M", "-1K", "10", "1T", "99999999999G"}) {
        SCOPED_TRACE(bad);
        ToolRun refused = runTool(svc.acquire(plus(kRhel7Target, {"--limit-rate", bad})), svc.settings());
        EXPECT_EQ(refused.exitCode, 64) << describe(refused);
        EXPECT_TRUE(contains(refused.err, "--limit-rate: expected a rate of at least 1K")) << refused.err;
    }
}

TEST_F(AcquireToolTest, InterruptedPromptGivesTheEchoBackAndEndOfInputIsRefused)
{
    struct Case {
        const char* name;
        std::string typed;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"Ctrl-C", "abc\x03", 128 + SIGINT, "zevavoruri: interrupted by SIGINT"},
        {"Ctrl-D", "\x04", 64, "--proxy: end of input at the password prompt"},
        {"Ctrl-D after text", "abc\x04\x04", 64, "--proxy: end of input at the password prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool typed = false;
        ToolRun run = zvtooltest::runToolOnTerminal(
            svc.acquire(plus(kRhel7Target, {"--proxy", "http://alice@127.0.0.1:1"})), svc.settings(),
            [&](const std::string& soFar) {
                if (typed || !contains(soFar, "Proxy password for http://alice@127.0.0.1:1: ")) return std::string();
                typed = true;
                return c.typed;
            });
        ASSERT_TRUE(typed) << run.out;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        EXPECT_FALSE(contains(run.out, "abc")) << "echoed: " << run.out;
        ASSERT_NE(run.terminalLocalModes, -1);
        EXPECT_NE(run.terminalLocalModes & ECHO, 0) << "echo left off";
    }
    EXPECT_TRUE(svc.service().receivedQueries().empty());
}

// ------------------------------------------------------------ endpoint and log

TEST_F(AcquireToolTest, ServiceUrlWorksWithoutConfigurationAndAMissingOneIsWarned)
{
    zvtooltest::ScratchDir tmp;
    struct Case {
        const char* name;
        const char* config;  // nullptr: unset; else a file under svc.dir()
        bool missingConfig;
        const char* warning;  // nullptr: no warning
    };
    const Case cases[] = {
        {"no configuration at all", nullptr, false, nullptr},
        {"a configuration naming another endpoint", "closed", false, nullptr},
        {"a configuration file that is not there", "absent.conf", true,
         "zevavoruri acquire: warning: ZEVAVORURI_CONFIG names "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = svc.settings();
        settings.environment["TMPDIR"] = tmp.path();
        if (c.config == nullptr) {
            settings.environment.erase("ZEVAVORURI_CONFIG");
            settings.unsetEnvironment.push_back("ZEVAVORURI_CONFIG");
        } else if (std::string(c.config) == "closed") {
            settings.environment["ZEVAVORURI_CONFIG"] = closedPortConfig(svc.dir());
        } else {
            settings.environment["ZEVAVORURI_CONFIG"] = svc.dir().file(c.config);
        }
        std::size_t queriesBefore = svc.service().receivedQueries().size();
        std::filesystem::remove_all(svc.downloadDir());
        ToolRun run = acquire(plus(kRhel7Target, {"--service-url", svc.service().endpointUrl(), "-q"}), settings);
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_EQ(svc.service().receivedQueries().size(), queriesBefore + 1);
        if (c.warning != nullptr) {
            EXPECT_TRUE(contains(run.err, c.warning + svc.dir().file(c.config) +
                                              ", which cannot be read (No such file or directory); "
                                              "no configuration file is used\n"))
                << run.err;
        } else {
            EXPECT_FALSE(contains(run.err, "warning")) << run.err;
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the private configuration file was left behind";
    }
}

TEST_F(AcquireToolTest, QueryFailuresNameTheEndpointAndTheServicesMessage)
{
    zvtest::TestHttpsServer refusing;
    refusing.route("POST", zvsample::SampleService::kSearchPath).handler([](const zvtest::RecordedRequest&) {
        return zvtest::Reply::json(
            "{\"ResultCode\": 5, \"Message\": \"machine type 7X06 is \\u001b[31mretired\", \"Data\": []}");
    });
    const std::string refusingUrl = refusing.url(zvsample::SampleService::kSearchPath);
    std::string closedUrl;
    {
        std::string config = readFile(closedPortConfig(svc.dir()));
        closedUrl = config.substr(config.find("https://"));
        closedUrl.erase(closedUrl.find('\n'));
    }
    struct Case {
        const char* name;
        std::string url;
        std::string caFile;
        std::string message;  // empty: none expected
    };
    const Case cases[] = {
        {"nothing listens", closedUrl, svc.caFile(), ""},
        {"the service refuses", refusingUrl, zvtest::TestCertificates::get().caFile(), "machine type 7X06 is ?[31mretired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string json = svc.dir().file("report.json");
        ToolRun run = runTool({"acquire", "--download-dir", svc.downloadDir(), "--ca-file", c.caFile, "--service-url",
                               c.url, "-m", "7X06", "-q", "--json", json},
                              svc.settings());
        EXPECT_EQ(run.exitCode, 9) << describe(run);
        // Why, in the library's words, after the endpoint.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\nQuery to " + std::regex_replace(c.url, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                                                          " failed: [^\n]+\n")))
            << run.out;
        EXPECT_EQ(contains(run.out, "  the service said: " + c.message + "\n"), !c.message.empty()) << run.out;
        // Once in the summary, once in the error line.
        EXPECT_EQ(occurrences(run.out, c.url), 1u) << run.out;
        EXPECT_EQ(occurrences(run.err, c.url), 1u) << run.err;
        EXPECT_FALSE(zvtooltest::containsControlCharacters(run.out));
        EXPECT_FALSE(contains(run.out + run.err, "] tid=")) << "no log line: " << describe(run);
        auto queries = arrayOf(parseAcquireReport(readFile(json)), "queries");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].get<std::string>("endpoint"), c.url);
        EXPECT_EQ(queries[0].get<bool>("failed"), true);
        // Absent, never null, when there is nothing to say; a failed query
        // always says why.
        EXPECT_NE(queries[0].get<std::string>("failure", "(absent)"), "(absent)");
        EXPECT_EQ(queries[0].get<std::string>("serviceMessage", "(absent)"),
                  c.message.empty() ? "(absent)" : "machine type 7X06 is \x1b[31mretired");
    }
}

// A query that cannot reach the service gets the diagnosis test-connection
// gives for the same flags: the same layer and what to check, from the
// library's typed facts (kind, libcurl code, the proxy's answer).
TEST_F(AcquireToolTest, QueryFailuresGetTheDiagnosisOfTestConnection)
{
    const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
    zvtest::TestHttpsServer server;
    server.route("POST", zvsample::SampleService::kSearchPath).handler([](const zvtest::RecordedRequest&) {
        return zvtest::Reply::json("{\"ResultCode\": 0, \"Message\": \"\", \"Data\": []}");
    });
    zvtest::TestHttpsServer wrongHost({true, zvtest::Family::V4, zvtest::ServerCert::WrongHost});
    zvtest::TinyProxy proxy({"fleet", "s3cret", {server.port()}});
    const std::string proxyUrl = "http://fleet@127.0.0.1:" + std::to_string(proxy.port());
    const std::string wrongPassword = svc.dir().file("wrong-password");
    zvtooltest::writeFile(wrongPassword, "n0tright\n", 0600);
    std::string closedUrl = readFile(closedPortConfig(svc.dir()));
    closedUrl = closedUrl.substr(closedUrl.find("https://"));
    closedUrl.erase(closedUrl.find('\n'));
    const std::string url = server.url(zvsample::SampleService::kSearchPath);

    struct Case {
        const char* name;
        std::vector<std::string> connection;  // the flags both subcommands take
        int exitCode;
        const char* kind;
        const char* layer;
    };
    const Case cases[] = {
        {"the proxy refuses its password",
         {"--service-url", url, "--ca-file", certs.caFile(), "--proxy", proxyUrl, "--proxy-password-file",
          wrongPassword},
         9, "proxy", "proxy credentials"},
        {"an unknown CA", {"--service-url", url, "--ca-file", svc.caFile()}, 11, "tls", "TLS certificate authority"},
        {"a certificate for another host name",
         {"--service-url", wrongHost.url(zvsample::SampleService::kSearchPath), "--ca-file", certs.caFile()}, 11, "tls",
         "TLS host name"},
        {"a host that does not resolve",
         {"--service-url", "https://no-such-host.invalid/services/ContentService/SearchDrivers", "--ca-file",
          certs.caFile()},
         9, "resolve", "name resolution"},
        {"a refused port", {"--service-url", closedUrl, "--ca-file", certs.caFile()}, 9, "connect", "TCP connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = svc.dir().file("diagnosis.json");
        std::vector<std::string> args = {"acquire", "--download-dir", svc.downloadDir(), "-m", "7X06", "--json", json};
        args.insert(args.end(), c.connection.begin(), c.connection.end());
        const ToolRun run = runTool(args, svc.settings());
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.out, std::string("  ") + c.layer + ": ")) << describe(run);
        const auto queries = arrayOf(parseAcquireReport(readFile(json)), "queries");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].get<std::string>("failureKind", "(absent)"), c.kind);
        EXPECT_GT(queries[0].get<int>("curlCode", 0), 0);

        std::vector<std::string> test = {"test-connection", "--json", "-"};
        for (std::size_t i = 0; i < c.connection.size(); i += 2)
            test.insert(test.end(), {c.connection[i] == "--service-url" ? "--url" : c.connection[i],
                                     c.connection[i + 1]});
        const ToolRun tested = runTool(test, svc.settings());
        const ptree diagnosis = parseJson(tested.out);
        EXPECT_EQ(diagnosis.get<std::string>("layer", "(absent)"), c.layer) << describe(tested);
        // The same words of advice, whichever command met the failure.
        const std::string advice = diagnosis.get<std::string>("advice", "(absent)");
        EXPECT_TRUE(contains(run.out, std::string("  ") + c.layer + ": " + advice + "\n"))
            << advice << "\n" << describe(run);
        for (const ToolRun* r : {&run, &tested}) {
            EXPECT_FALSE(contains(r->out + r->err, "n0tright"));
            EXPECT_FALSE(contains(r->out + r->err, "s3cret"));
        }
    }

    // The orv catalog's handshake tells the two certificate checks apart too.
    const struct {
        const char* name;
        std::string catalog;
        std::string caFile;
        const char* says;
    } orvCases[] = {
        {"orv, an unknown CA", server.url("/orv/catalog.json"), svc.caFile(),
         "  TLS certificate authority: give the CA file that signed"},
        {"orv, another host name", wrongHost.url("/orv/catalog.json"), certs.caFile(),
         "  TLS host name: use the host name the certificate names"},
    };
    for (const auto& c : orvCases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool({"acquire", "--download-dir", svc.downloadDir(), "-m", "7X06", "-o", "RHEL 7 x64", "--service", "orv",
                                     "--orv-catalog", c.catalog, "--orv-root", svc.dir().file("orvroot"), "--ca-file",
                                     c.caFile},
                                    svc.settings());
        EXPECT_EQ(run.exitCode, 11) << describe(run);
        EXPECT_TRUE(contains(run.out, c.says)) << describe(run);
    }
    // Telling the checks apart sent nothing to the peer that failed one.
    EXPECT_EQ(wrongHost.requestCount(), 0u);
}

// A CA file that cannot serve is refused before the query, by acquire and
// test-connection alike, with the system's reason; without --ca-file the
// system's store is used (the sample service's CA is not in it: a
// certificate failure, not a missing CA file).
TEST_F(AcquireToolTest, CaFilesAreCheckedBeforeTheQueryAndTheSystemStoreIsTheDefault)
{
    const std::string notPem = svc.dir().file("not-a-ca.pem");
    zvtooltest::writeFile(notPem, "this is no certificate\n");
    const std::string url = "https://127.0.0.1:1/x";
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string says;
    };
    const Case cases[] = {
        {"a missing file", {"--ca-file", svc.dir().file("absent.pem")}, "No such file or directory"},
        {"a directory", {"--ca-file", svc.dir().path()}, "not a regular file"},
        {"no PEM inside", {"--ca-file", notPem}, "holds no PEM certificate"},
        {"the proxy's CA file", {"--ca-file", svc.caFile(), "--proxy-ca-file", notPem, "--proxy", "http://127.0.0.1:1"},
         "--proxy-ca-file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"acquire", "--download-dir", svc.downloadDir(), "-m", "7X06"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ToolRun run = runTool(args, svc.settings());
        EXPECT_EQ(run.exitCode, 66) << describe(run);
        EXPECT_TRUE(contains(run.err, c.says)) << describe(run);
        EXPECT_EQ(svc.service().receivedQueries().size(), 0u) << "nothing is asked";
        std::vector<std::string> test = {"test-connection", "--url", url};
        test.insert(test.end(), c.flags.begin(), c.flags.end());
        const ToolRun tested = runTool(test, svc.settings());
        EXPECT_EQ(tested.exitCode, 66) << describe(tested);
        EXPECT_TRUE(contains(tested.err, c.says)) << describe(tested);
    }

    const std::string json = svc.dir().file("store.json");
    const ToolRun run = runTool({"acquire", "--download-dir", svc.downloadDir(), "-m", "7X06", "--json", json},
                                svc.settings());
    EXPECT_EQ(run.exitCode, 11) << describe(run);
    EXPECT_FALSE(contains(run.out + run.err, "error setting certificate file")) << describe(run);
    EXPECT_TRUE(contains(run.out, "  TLS certificate authority: ")) << describe(run);
    const auto queries = arrayOf(parseAcquireReport(readFile(json)), "queries");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].get<std::string>("failureKind", "(absent)"), "tls");
    EXPECT_EQ(queries[0].get<int>("curlCode", 0), 60);  // CURLE_PEER_FAILED_VERIFICATION
}

// A download directory that exists but takes no file, and a report path
// there, are refused before the service is asked, with the system's
// reason. A read-only tmpfs holds for root too (the tests run as root).
TEST_F(AcquireToolTest, AnUnwritableDirectoryIsFoundBeforeTheQuery)
{
    const std::string why = zvtest::TmpfsMount::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << "no read-only mount: " << why;
    zvtest::TmpfsMount readOnly(64 * 1024, true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"the download directory", {"--download-dir", readOnly.path()}, "--download-dir: cannot write into "},
        {"the report", {"--download-dir", svc.downloadDir(), "--json", readOnly.path() + "/report.json"},
         "--json: cannot create "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t queries = svc.service().receivedQueries().size();
        std::vector<std::string> args = {"acquire", "--ca-file", svc.caFile(), "-m", "7X06", "-o", "RHEL 7 x64"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args, svc.settings());
        EXPECT_EQ(run.exitCode, 73) << describe(run);
        EXPECT_TRUE(contains(run.err, c.says)) << describe(run);
        EXPECT_TRUE(contains(run.err, "Read-only file system")) << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << describe(run);
        EXPECT_EQ(svc.service().receivedQueries().size(), queries) << "nothing is asked";
    }
}

// A second run into a busy download directory says at once that it waits,
// for which directory and which process; --no-wait and --lock-timeout end
// it for cron jobs that overlap (exit 75), and nothing is asked meanwhile.
TEST_F(AcquireToolTest, ABusyDownloadDirectoryIsSaidAndBoundedByTheLockTimeout)
{
    std::filesystem::create_directories(svc.downloadDir());
    zvtooltest::HeldLock other(svc.downloadDir());
    ASSERT_TRUE(other.tryLock());
    const std::string holder = "in use by process " + std::to_string(::getpid());
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        const char* says;
    };
    const Case cases[] = {
        {"no wait", {"--no-wait"}, "; not waiting (--no-wait)"},
        {"a time limit", {"--lock-timeout", "1"}, " after 1 s (--lock-timeout)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t queries = svc.service().receivedQueries().size();
        const ToolRun run = acquire(plus(kRhel7Target, c.flags));
        EXPECT_EQ(run.exitCode, 75) << describe(run);
        EXPECT_TRUE(contains(run.err, holder)) << describe(run);
        EXPECT_TRUE(contains(run.err, c.says)) << describe(run);
        EXPECT_EQ(svc.service().receivedQueries().size(), queries);
    }

    // Without a limit it waits, says so before anything else, and goes on
    // once the directory is free.
    bool said = false;
    auto settings = svc.settings();
    settings.timeout = std::chrono::seconds(120);
    settings.onOutput = [&](const std::string&, const std::string& err) {
        if (said || !contains(err, "; waiting until it is free")) return;
        said = contains(err, "zevavoruri: the download directory " + svc.downloadDir() + " is " + holder);
        other.release();
    };
    const ToolRun run = acquire(kRhel7Target, settings);
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(said) << describe(run);
}

// The library's lines reach standard error only with -vv; the record of a
// log file holds them at ZEVAVORURI_LOG_LEVEL beside the tool's own.
TEST_F(AcquireToolTest, TheLibrarysLogGoesToTheRecordAndWithVerboseTwiceToStandardError)
{
    const std::regex levelThree("\n?[0-9T:.-]+Z \\[3\\] tid=[0-9]+ [^ ]+ Server URL used is: ");
    const std::string logFile = svc.dir().file("library.log");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* logLevel;         // ZEVAVORURI_LOG_LEVEL, or nullptr
        const char* logFileVariable;  // ZEVAVORURI_LOG_FILE, or nullptr
        bool onStandardError;
        bool inLogFile;
    };
    const Case cases[] = {
        {"default: failures only", {}, nullptr, nullptr, false, false},
        {"-v: the steps, not the library's lines", {"-v"}, "3", nullptr, false, false},
        {"-vv", {"-vv"}, nullptr, nullptr, true, false},
        {"level 3 in a log file", {}, "3", "set", false, true},
        {"--log-file with -vv", {"-vv", "--log-file", logFile}, nullptr, nullptr, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(svc.downloadDir());
        std::filesystem::remove(logFile);
        auto settings = svc.settings();
        if (c.logLevel) settings.environment["ZEVAVORURI_LOG_LEVEL"] = c.logLevel;
        else settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_LEVEL");
        if (c.logFileVariable) settings.environment["ZEVAVORURI_LOG_FILE"] = logFile;
        else settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_FILE");
        ToolRun run = acquire(plus(kRhel7Target, c.args), settings);
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_EQ(std::regex_search(run.err, levelThree), c.onStandardError) << run.err;
        EXPECT_EQ(contains(run.err, "] tid="), c.onStandardError) << run.err;
        std::string logged = std::filesystem::exists(logFile) ? readFile(logFile) : std::string();
        EXPECT_EQ(std::regex_search(logged, levelThree), c.inLogFile) << logged;
        EXPECT_FALSE(contains(logged + run.err, "zevavoruri-drain"));
    }
}

TEST_F(AcquireToolTest, ProxyFromTheEnvironmentIsShownWithoutItsPassword)
{
    zvtooltest::ConnectProxy proxy;
    const std::string secret = "env-S3cret-77";
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    auto settings = svc.settings();
    settings.environment["https_proxy"] = "http://alice:" + secret + "@" + address;
    for (const char* other : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        settings.unsetEnvironment.push_back(other);
    std::string json = svc.dir().file("report.json");
    ToolRun run = acquire(plus(kRhel7Target, {"--json", json}), settings);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_GE(proxy.tunnels(), 1) << "the run did not go through the proxy";
    EXPECT_TRUE(contains(run.out, "Proxy from https_proxy: http://alice:******@" + address + "\n")) << run.out;
    std::string report = readFile(json);
    ptree parsed = parseAcquireReport(report);
    EXPECT_EQ(parsed.get<std::string>("settings.environmentProxy.variable"), "https_proxy");
    EXPECT_EQ(parsed.get<std::string>("settings.environmentProxy.url"), "http://alice:******@" + address);
    EXPECT_FALSE(parsed.get_child_optional("settings.proxy"));
    for (const std::string& text : {run.out, run.err, report}) EXPECT_FALSE(contains(text, secret));

    // A proxy named on the command line is the one used; the environment's
    // is then not shown.
    ToolRun direct = acquire(plus(kRhel7Target, {"--proxy", "http://" + address, "--json", json}), settings);
    EXPECT_FALSE(contains(direct.out, "Proxy from")) << direct.out;
    EXPECT_FALSE(parseAcquireReport(readFile(json)).get_child_optional("settings.environmentProxy"));
}

// ------------------------------------------------------------ output a person reads

// A catalog whose files fail in ways a user must be told about: a payload
// that never matches its checksum (BRK1), one the service does not have
// (GONE1), and two fix IDs storing one name with different bytes (CONF1).
zvsample::Catalog catalogOfFailures()
{
    zvsample::Catalog catalog = catalogWithBrokenPackage();
    zvtooltest::addUnservedFixId(catalog);
    for (const char* which : {"a", "b"}) {
        zvsample::CatalogFile same;
        same.name = "vrnly_shared_readme.txt";
        same.type = "Readme";
        same.description = "one name, two contents";
        same.content = std::make_shared<const std::string>(std::string("read me ") + which);
        same.size = same.content->size();
        same.sha1 = zvsample::sha1Hex(*same.content);
        zvsample::CatalogEntry conflicting;
        conflicting.fixId = std::string("vrnly_fw_conf") + which + "_1.0_anyos_noarch";
        conflicting.packageType = "Firmware";
        conflicting.component = "Conflict";
        conflicting.machineTypes = {"CONF1"};
        conflicting.files.push_back(same);
        catalog.add(conflicting);
    }
    return catalog;
}

TEST(AcquireToolOutputTest, EveryFailedFileSaysWhyWithTheFacts)
{
    zvtooltest::ServiceUnderTest svc(catalogOfFailures());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string file;
        std::vector<std::string> facts;  // each in the file's line
        std::string fixIdRow;            // the fix ID's result, from its file's typed failure
    };
    const Case cases[] = {
        {"checksum", {"-m", "BRK1"}, "vrnly_fw_broken_1.0_anyos_noarch.uxz",
         {zvsample::sha1Hex(std::string(4096, 'x'))}, "failed: Checksum mismatch"},
        {"not on the server", {"-m", "GONE1"}, "vrnly_fw_gone_1.0_anyos_noarch.uxz",
         {"404", "/files/vrnly_fw_gone_1.0_anyos_noarch.uxz"}, "failed: the server answered HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = runTool(svc.acquire(plus(c.args, {"-q"})), svc.settings());
        EXPECT_EQ(run.exitCode, 5) << describe(run);
        const std::regex summaryLine("\n      failed " + c.file + ": ([^\n]+)\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, summaryLine)) << describe(run);
        const std::regex errorLine("file " + c.file + " of fix ID [^ ]+ failed: ([^\n]+)\n");
        std::smatch e;
        ASSERT_TRUE(std::regex_search(run.err, e, errorLine)) << describe(run);
        for (const auto& fact : c.facts) {
            EXPECT_TRUE(contains(m[1].str(), fact)) << fact << "\n" << run.out;
            EXPECT_TRUE(contains(e[1].str(), fact)) << fact << "\n" << run.err;
        }
        EXPECT_FALSE(contains(run.err, "] tid=")) << run.err;
        EXPECT_TRUE(contains(run.out, c.fixIdRow)) << run.out;
        EXPECT_FALSE(contains(run.out, "Unknown connection error")) << run.out;
    }
}

// The report run tells the conflict the real run ends with.
TEST(AcquireToolOutputTest, ReportRunShowsAFileNameConflictAsTheRealRun)
{
    zvtooltest::ServiceUnderTest svc(catalogOfFailures());
    const std::regex conflictRow("vrnly_fw_conf[ab]_1.0_anyos_noarch +failed: File name conflict");
    ToolRun real = runTool(svc.acquire({"-m", "CONF1"}), svc.settings());
    EXPECT_TRUE(std::regex_search(real.out, conflictRow)) << describe(real);
    std::filesystem::remove_all(svc.downloadDir());
    ToolRun report = runTool(svc.acquire({"-m", "CONF1", "--report"}), svc.settings());
    EXPECT_TRUE(std::regex_search(report.out, conflictRow)) << describe(report);
    EXPECT_FALSE(contains(report.out, "not finished")) << report.out;
    EXPECT_TRUE(contains(report.out, "1 failed")) << report.out;
}

TEST_F(AcquireToolTest, NoLibraryLogLineWithoutVerboseWhateverTheLevel)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"-q"}, {"--progress", "plain"}, {"-f", "vrnly_fw_none_1.0"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::filesystem::remove_all(svc.downloadDir());
        auto settings = svc.settings();
        settings.environment["ZEVAVORURI_LOG_LEVEL"] = "4";
        settings.unsetEnvironment.push_back("ZEVAVORURI_LOG_FILE");
        ToolRun run = acquire(args.front() == "-f" ? args : plus(kRhel7Target, args), settings);
        EXPECT_FALSE(contains(run.err, "] tid=")) << run.err;
        EXPECT_FALSE(contains(run.out, "] tid=")) << run.out;
    }
}

// The tool's "not found" lines replace the library's own, and a query that
// failed asked about nothing: its fix IDs are not called missing.
TEST_F(AcquireToolTest, NotFoundInTheToolsOwnLines)
{
    ToolRun run = acquire({"-f", kBmc, "-f", "vrnly_fw_none_1.0"});
    EXPECT_EQ(run.exitCode, 10) << describe(run);
    EXPECT_TRUE(contains(run.out, "Not found: vrnly_fw_none_1.0\n")) << run.out;
    EXPECT_FALSE(contains(run.out + run.err, "No packages are found")) << describe(run);
    EXPECT_FALSE(contains(run.out + run.err, "\tvrnly_fw_none_1.0")) << describe(run);

    auto settings = svc.settings();
    settings.environment["ZEVAVORURI_CONFIG"] = closedPortConfig(svc.dir());
    ToolRun failed = acquire({"-f", kBmc, "-f", "vrnly_fw_none_1.0"}, settings);
    EXPECT_EQ(failed.exitCode, 9) << describe(failed);
    EXPECT_FALSE(contains(failed.out, "Not found:")) << failed.out;
    EXPECT_TRUE(contains(failed.out, "Totals: no fix IDs")) << failed.out;
}

TEST_F(AcquireToolTest, SummaryTellsTimeRateAndTheAbsoluteDirectory)
{
    ToolRun run = acquire(kRhel7Target);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nTime: [0-9.]+ s, [0-9.]+ [KMG]?i?B[a-z]*/s on average\n")))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nFetched 12 files, [0-9.]+ [KM]iB into " + svc.downloadDir() + "\n$")))
        << run.out;
}

// A package file named like the report would be overwritten by it, or
// overwrite it: a report path directly in the download directory is
// refused before anything is asked.
TEST_F(AcquireToolTest, ReportPathInTheDownloadDirectoryIsRefusedUnlessNothingIsFetched)
{
    for (const std::string& json : {svc.downloadDir() + "/" + kBmc + ".xml", svc.downloadDir() + "/report.json",
                                    svc.downloadDir() + "/./sub/../report.json"}) {
        SCOPED_TRACE(json);
        ToolRun run = acquire(plus(kRhel7Target, {"--json", json}));
        EXPECT_EQ(run.exitCode, 64) << describe(run);
        EXPECT_TRUE(contains(run.err, "--json: ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(svc.service().receivedQueries().empty());
    EXPECT_TRUE(svc.service().fileRequests().empty());
    // Beside it is fine.
    ToolRun beside = acquire(plus(kRhel7Target, {"--json", svc.dir().file("report.json")}));
    EXPECT_EQ(beside.exitCode, 0) << describe(beside);
    // A report run writes no package file: its report may lie among them,
    // and no package file of the directory is touched.
    const std::set<std::string> before = zvtooltest::directoryEntries(svc.downloadDir());
    const std::size_t fetches = svc.service().fileRequests().size();
    const std::string inside = svc.downloadDir() + "/report.json";
    // --dry-run is the other name of --report.
    ToolRun report = acquire(plus(kRhel7Target, {"--dry-run", "--json", inside}));
    EXPECT_EQ(report.exitCode, 0) << describe(report);
    EXPECT_EQ(zvtooltest::reportViolations(readFile(inside)), "");
    std::set<std::string> after = zvtooltest::directoryEntries(svc.downloadDir());
    after.erase("report.json");
    EXPECT_EQ(after, before);
    EXPECT_EQ(svc.service().fileRequests().size(), fetches);
}

TEST(AcquireToolOutputTest, DumbTerminalsGetPlainLinesAndColourFollowsNoColor)
{
    zvtooltest::ServiceUnderTest svc(catalogOfFailures());
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool escapes;
        bool red;
    };
    const Case cases[] = {
        {"TERM=dumb", {{"TERM", "dumb"}}, false, false},
        {"a colour terminal", {{"TERM", "xterm-256color"}}, true, true},
        {"NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(svc.downloadDir());
        auto settings = svc.settings();
        for (const auto& [k, v] : c.environment) settings.environment[k] = v;
        if (c.environment.count("NO_COLOR") == 0) settings.unsetEnvironment.push_back("NO_COLOR");
        ToolRun run = zvtooltest::runToolOnTerminal(svc.acquire({"-m", "BRK1"}), settings,
                                                    [](const std::string&) { return std::string(); });
        EXPECT_EQ(run.exitCode, 5) << run.out;
        EXPECT_EQ(contains(run.out, "\x1b["), c.escapes) << run.out;
        EXPECT_EQ(contains(run.out, "\x1b[31m"), c.red) << run.out;
        EXPECT_TRUE(contains(run.out, "fix ID vrnly_fw_broken_1.0_anyos_noarch: failed")) << run.out;
    }
}

// ------------------------------------------------------------ each file once

// The last line of a summary: "Would fetch ..." or "Fetched ...".
std::string lastLine(const std::string& out)
{
    const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    return out.substr(start == std::string::npos ? 0 : start + 1);
}

struct DiskFigures {
    int files = 0;
    std::int64_t bytes = 0;
};

DiskFigures onDisk(const std::string& dir)
{
    DiskFigures d;
    // The orv back end keeps its state in a directory of its own in there.
    for (const std::string& name : zvtooltest::directoryEntries(dir)) {
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(dir + "/" + name))) continue;
        ++d.files;
        d.bytes += static_cast<std::int64_t>(std::filesystem::file_size(dir + "/" + name));
    }
    return d;
}

class SharedFixIdsTest : public ::testing::TestWithParam<zvtooltest::MirrorUpstream> {
protected:
    ToolRun acquire(std::vector<std::string> more, const std::string& json)
    {
        std::vector<std::string> args = GetParam().args(svc);
        args = plus(args, {"-m", "7X06", "-m", "7Z70", "-o", "RHEL 7 x64", "--json", json});
        return runTool(svc.acquire(plus(args, more)), svc.settings());
    }

    zvtooltest::ServiceUnderTest svc;
};

// Two targets share two fix IDs. The dry run, the real run's summary and
// its report all say what then lies in the directory, each file once; the
// second target's copies of the shared files are the first target's, not
// files found there before the run. A run after it finds every file once.
TEST_P(SharedFixIdsTest, DryRunRealRunReportAndDirectoryAgree)
{
    // What the catalog offers the two machine types with RHEL 7, each file once.
    std::set<std::string> names;
    std::set<std::string> shared;
    std::int64_t bytes = 0;
    const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
    for (const auto& entry : catalog.entries()) {
        const auto& types = entry.machineTypes;
        const bool first = std::count(types.begin(), types.end(), "7X06") != 0;
        const bool second = std::count(types.begin(), types.end(), "7Z70") != 0;
        const bool both = first && second;
        const bool either = first || second;
        const auto& systems = entry.operatingSystems;
        if (!either || !(systems.empty() || std::count(systems.begin(), systems.end(), "RHEL 7 x64"))) continue;
        for (const auto& f : entry.files) {
            if (names.insert(f.name).second) bytes += static_cast<std::int64_t>(f.size);
            if (both) shared.insert(f.name);
        }
    }
    ASSERT_EQ(names.size(), 16u);
    ASSERT_EQ(shared.size(), 8u);
    const std::string files = "16 files, " + zvcli::formatBytes(bytes) + " into " + svc.downloadDir() + "\n";

    const std::string dryJson = svc.dir().file("dry.json");
    ToolRun dry = acquire({"--dry-run"}, dryJson);
    ASSERT_EQ(dry.exitCode, 0) << describe(dry);
    EXPECT_EQ(lastLine(dry.out), "Would fetch " + files) << dry.out;
    const ptree dryReport = parseAcquireReport(readFile(dryJson));
    EXPECT_EQ(dryReport.get<int>("totals.files"), 16);
    EXPECT_EQ(dryReport.get<int>("totals.filesWouldFetch"), 16);
    EXPECT_EQ(dryReport.get<std::int64_t>("totals.wouldFetchBytes"), bytes);
    EXPECT_EQ(dryReport.get<int>("totals.wouldFetchEarlier"), 2);

    const std::string realJson = svc.dir().file("real.json");
    ToolRun real = acquire({}, realJson);
    ASSERT_EQ(real.exitCode, 0) << describe(real);
    EXPECT_EQ(lastLine(real.out), "Fetched " + files) << real.out;
    // Nor do the progress lines call them found.
    EXPECT_FALSE(contains(real.out + real.err, "already present")) << describe(real);
    EXPECT_TRUE(contains(real.err, ": fetched earlier in this run [")) << real.err;
    const ptree realReport = parseAcquireReport(readFile(realJson));
    EXPECT_EQ(realReport.get<int>("totals.files"), 16);
    EXPECT_EQ(realReport.get<int>("totals.filesFetched"), 16);
    EXPECT_EQ(realReport.get<std::int64_t>("totals.fetchedBytes"), bytes);
    EXPECT_EQ(realReport.get<std::int64_t>("totals.sizeBytes"), bytes);
    EXPECT_EQ(realReport.get<int>("totals.fetchedEarlier"), 2);
    EXPECT_EQ(realReport.get<int>("totals.alreadyPresent"), 0);

    const DiskFigures disk = onDisk(svc.downloadDir());
    EXPECT_EQ(disk.files, 16);
    EXPECT_EQ(disk.bytes, bytes);

    // The second target's shared files, in either run, point at the first's.
    const struct {
        const ptree& report;
        const char* earlier;
    } runs[] = {{dryReport, "would fetch earlier in this run"}, {realReport, "fetched earlier in this run"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.earlier);
        std::set<std::string> pointed;
        for (const auto& p : arrayOf(arrayOf(r.report, "runs").at(1), "contentNode.packages")) {
            const bool sharedFix = shared.count(arrayOf(p, "files").at(0).get<std::string>("name")) != 0;
            EXPECT_EQ(p.get<std::string>("result") == r.earlier, sharedFix) << p.get<std::string>("fixId");
            for (const auto& f : arrayOf(p, "files")) {
                if (f.get<std::string>("result") != r.earlier) continue;
                EXPECT_EQ(f.get<int>("sameFileAs.run"), 0);
                EXPECT_EQ(f.get<std::string>("sameFileAs.fixId"), p.get<std::string>("fixId"));
                pointed.insert(f.get<std::string>("name"));
            }
        }
        EXPECT_EQ(pointed, shared);
    }

    const std::string againJson = svc.dir().file("again.json");
    ToolRun again = acquire({}, againJson);
    ASSERT_EQ(again.exitCode, 0) << describe(again);
    EXPECT_EQ(lastLine(again.out), "Nothing was fetched into " + svc.downloadDir() + "\n") << again.out;
    const ptree againReport = parseAcquireReport(readFile(againJson));
    EXPECT_EQ(againReport.get<int>("totals.files"), 16);
    EXPECT_EQ(againReport.get<int>("totals.filesFetched"), 0);
    EXPECT_EQ(againReport.get<int>("totals.alreadyPresent"), 6) << "found before the run, in each target";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SharedFixIdsTest, ::testing::ValuesIn(zvtooltest::mirrorUpstreams()),
                         [](const auto& info) { return std::string(info.param.service); });

// ------------------------------------------------------------ the flush

// The tool's run as the kernel saw it: the system calls strace recorded
// (every thread, fds shown with their paths), one a line.
struct TracedRun {
    ToolRun run;
    std::vector<std::string> calls;
};

std::string stracePath()
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/strace";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

TracedRun traced(zvtooltest::ServiceUnderTest& svc, const std::vector<std::string>& args,
                 const std::vector<std::string>& straceArgs = {})
{
    const std::string trace = svc.dir().file("trace");
    std::vector<std::string> command = {"-f", "-qq", "-y", "-s", "4096", "-o", trace, "-e",
                                        "trace=syncfs,fsync,fdatasync,sync,rename,renameat,renameat2,link,linkat,"
                                        "write,exit_group"};
    command = plus(command, straceArgs);
    command.push_back(zvtooltest::toolPath());
    TracedRun traced;
    zvtooltest::RunSettings settings = svc.settings();
    // LeakSanitizer cannot look at a process under ptrace and would end a
    // sanitized build's tool with a fatal error of its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    traced.run = zvtooltest::runProgram(stracePath(), plus(command, svc.acquire(args)), settings);
    // A call another thread interrupted is written in two pieces ("<unfinished
    // ...>", then "<... name resumed>"): joined, at the place it returned.
    std::map<std::string, std::string> pending;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        const std::string::size_type unfinished = line.find(" <unfinished ...>");
        if (unfinished != std::string::npos) {
            pending[pid] = line.substr(0, unfinished);
            continue;
        }
        const std::string::size_type resumed = line.find(" resumed>");
        if (line.find("<... ") != std::string::npos && resumed != std::string::npos && pending.count(pid) != 0) {
            line = pending[pid] + line.substr(resumed + 9);
            pending.erase(pid);
        }
        traced.calls.push_back(line);
    }
    std::remove(trace.c_str());
    return traced;
}

// The index of the first call line at or after `from` for which `is` holds;
// -1 when none does.
long firstCall(const std::vector<std::string>& calls, const std::function<bool(const std::string&)>& is,
               std::size_t from = 0)
{
    for (std::size_t i = from; i < calls.size(); ++i)
        if (is(calls[i])) return static_cast<long>(i);
    return -1;
}

// strace pads the result into a column.
bool succeeded(const std::string& call)
{
    static const std::regex zero(R"(\)\s+= 0$)");
    return std::regex_search(call, zero);
}

// A file of the download directory got its name: a rename or link onto it
// that succeeded.
bool namesAFile(const std::string& call, const std::string& dir)
{
    const bool naming = contains(call, " rename(") || contains(call, " renameat(") || contains(call, " renameat2(") ||
                        contains(call, " link(") || contains(call, " linkat(");
    return naming && contains(call, "\"" + dir + "/") && succeeded(call);
}

// The renames and links of a trace, for a failed expectation.
std::string namingCalls(const std::vector<std::string>& calls)
{
    std::string all;
    for (const std::string& c : calls)
        if (contains(c, "link") || contains(c, "rename")) all += c + "\n";
    return all;
}

// The fetched files reach the device by one syncfs of the download
// directory's file system, after the last of them got its name and before
// the summary and the exit; --no-sync flushes nothing there; a flush the
// kernel fails (strace's fault injection returns EIO from syncfs) is no
// success. Both back ends: the orv root lies outside the download
// directory, so that its own files do not count.
TEST(AcquireFlushTest, OneSyncfsAfterTheLastNameBeforeTheSummary)
{
    if (stracePath().empty()) GTEST_SKIP() << "strace is missing: scripts/install-deps.sh test";
    struct BackEnd {
        const char* name;
        std::function<std::vector<std::string>(zvtooltest::ServiceUnderTest&)> args;
    };
    const BackEnd backEnds[] = {
        {"Quillon", [](zvtooltest::ServiceUnderTest&) { return kRhel7Target; }},
        {"orv",
         [](zvtooltest::ServiceUnderTest& svc) {
             return plus({"--service", "orv", "--orv-catalog", svc.service().baseUrl() + "/orv/catalog.json",
                          "--orv-root", svc.dir().file("orvroot")},
                         kRhel7Target);
         }},
    };
    for (const BackEnd& backEnd : backEnds) {
        SCOPED_TRACE(backEnd.name);
        {
            SCOPED_TRACE("the default: one syncfs");
            zvtooltest::ServiceUnderTest svc;
            TracedRun t = traced(svc, backEnd.args(svc));
            ASSERT_EQ(t.run.exitCode, 0) << describe(t.run);
            ASSERT_TRUE(contains(t.run.out, "Summary\n")) << t.run.out;
            const std::string dir = svc.downloadDir();
            std::vector<long> syncs, names;
            for (std::size_t i = 0; i < t.calls.size(); ++i) {
                if (contains(t.calls[i], " syncfs(")) syncs.push_back(static_cast<long>(i));
                if (namesAFile(t.calls[i], dir)) names.push_back(static_cast<long>(i));
            }
            ASSERT_EQ(syncs.size(), 1u) << "one syncfs in the run";
            const std::string& sync = t.calls[syncs[0]];
            EXPECT_TRUE(contains(sync, "syncfs(") && contains(sync, "<" + dir + ">)") && succeeded(sync)) << sync;
            EXPECT_EQ(names.size(), 12u) << "every fetched file got its name:\n" << namingCalls(t.calls);
            ASSERT_FALSE(names.empty());
            EXPECT_LT(names.back(), syncs[0]) << "the sync comes after the last name";
            const long summary =
                firstCall(t.calls, [&](const std::string& c) { return contains(c, " write(1") && contains(c, "Summary"); });
            const long exit = firstCall(t.calls, [](const std::string& c) { return contains(c, " exit_group("); });
            ASSERT_GE(summary, 0) << "the summary was written";
            EXPECT_LT(syncs[0], summary) << "the sync comes before the summary";
            EXPECT_LT(syncs[0], exit);
            // Nothing of the download directory is flushed file by file.
            EXPECT_LT(firstCall(t.calls, [&](const std::string& c) {
                          return (contains(c, " fsync(") || contains(c, " fdatasync(")) && contains(c, "<" + dir + "/");
                      }),
                      0);
        }
        {
            SCOPED_TRACE("--no-sync: no flush");
            zvtooltest::ServiceUnderTest svc;
            TracedRun t = traced(svc, plus(backEnd.args(svc), {"--no-sync"}));
            ASSERT_EQ(t.run.exitCode, 0) << describe(t.run);
            const std::string dir = svc.downloadDir();
            EXPECT_LT(firstCall(t.calls, [&](const std::string& c) {
                          return contains(c, " syncfs(") || contains(c, " sync(") ||
                                 ((contains(c, " fsync(") || contains(c, " fdatasync(")) && contains(c, "<" + dir));
                      }),
                      0);
            EXPECT_GE(firstCall(t.calls, [&](const std::string& c) { return namesAFile(c, dir); }), 0)
                << "the trace saw the files named";
        }
        {
            SCOPED_TRACE("a failed flush");
            zvtooltest::ServiceUnderTest svc;
            const std::string json = svc.dir().file("report.json");
            TracedRun t = traced(svc, plus(backEnd.args(svc), {"--json", json}), {"-e", "inject=syncfs:error=EIO"});
            EXPECT_GE(firstCall(t.calls, [](const std::string& c) { return contains(c, " syncfs(") && contains(c, "EIO"); }),
                      0) << "the injected failure reached the tool";
            EXPECT_EQ(t.run.exitCode, Korvex::RUN_FILE_ERROR) << describe(t.run);
            const std::string words = "cannot flush the fetched files in " + svc.downloadDir() +
                                      " to the device: Input/output error";
            EXPECT_TRUE(contains(t.run.out + t.run.err, words)) << describe(t.run);
            const ptree report = parseAcquireReport(readFile(json));
            EXPECT_EQ(report.get<int>("result.code"), Korvex::RUN_FILE_ERROR);
        }
    }
}

}  // namespace
