// `zevavoruri acquire --service orv` against the sample service's orv
// catalog: files, summary, JSON report, the root data directory and failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cliOptions.hpp"
#include "orvRoot.hpp"
#include "toolTestSupport.hpp"

namespace {

using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

using zvtooltest::describe;

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

using zvtooltest::directoryEntries;

using zvtooltest::HeldLock;

// ------------------------------------------------------------ the root's connectivity file

constexpr const char* kLocation = "_HARTH.SP_LOCATION_URL";

struct ConnectivityCase {
    const char* what;
    std::function<void(const std::string& root)> before;
    std::function<void(const std::string& root, const std::string& file)> check;
};

TEST(OrvToolRootTest, ConnectivityFileIsReplacedWholeAndKeepsItsLocationLine)
{
    const std::string catalog = "https://127.0.0.1:1/orv/catalog.json";
    const std::string caLine = "_HARTH.SP_CA_FILE = /etc/zv/ca.pem";
    const std::string name = zvcli::kOrvConnectivityFile;
    auto write = [&](const std::string& root, const std::string& text, unsigned mode = 0600) {
        zvtooltest::writeFile(root + "/" + name, text, mode);
    };
    auto inode = [](const std::string& path) {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto regular = [](const std::string& path) {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    const std::vector<ConnectivityCase> cases = {
        {"a new root",
         [](const std::string&) {},
         [&](const std::string&, const std::string& file) {
             EXPECT_EQ(readFile(file), "# orv client connectivity\n" + std::string(kLocation) + " = " + catalog +
                                           "\n_HARTH.SP_UPDATE_INIT = NO\n" + caLine + "\n");
         }},
        {"a file the location line was lost from",
         [&](const std::string& root) { write(root, "# kept\n_HARTH.SP_UPDATE_INIT = YES\nOTHER = 1\n"); },
         [&](const std::string&, const std::string& file) {
             EXPECT_EQ(readFile(file), "# kept\n_HARTH.SP_UPDATE_INIT = YES\nOTHER = 1\n" + std::string(kLocation) +
                                           " = " + catalog + "\n" + caLine + "\n");
         }},
        {"an empty file",
         [&](const std::string& root) { write(root, ""); },
         [&](const std::string&, const std::string& file) {
             EXPECT_EQ(readFile(file), std::string(kLocation) + " = " + catalog + "\n" + caLine + "\n");
         }},
        {"a location and CA line that stay where they are",
         [&](const std::string& root) {
             write(root, "A = 1\n" + std::string(kLocation) + " = https://old/c.json\n" +
                             "_HARTH.SP_CA_FILE = /old.pem\nB = 2\n_HARTH.SP_CA_FILE = /older.pem\n", 0640);
         },
         [&](const std::string&, const std::string& file) {
             EXPECT_EQ(readFile(file), "A = 1\n" + std::string(kLocation) + " = https://old/c.json\n" + caLine +
                                           "\nB = 2\n");
             struct stat st{};
             ASSERT_EQ(::stat(file.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's mode";
         }},
        {"a symbolic link to a file elsewhere",
         [&](const std::string& root) {
             zvtooltest::writeFile(root + "/../elsewhere", "ELSEWHERE = 1\n");
             ASSERT_EQ(::symlink("../elsewhere", (root + "/" + name).c_str()), 0);
         },
         [&](const std::string& root, const std::string& file) {
             EXPECT_TRUE(regular(file));
             EXPECT_EQ(readFile(root + "/../elsewhere"), "ELSEWHERE = 1\n") << "the link's target is untouched";
             EXPECT_FALSE(contains(readFile(file), "ELSEWHERE")) << "nor read through the link";
             EXPECT_TRUE(contains(readFile(file), std::string(kLocation) + " = " + catalog + "\n"));
         }},
        {"a dangling symbolic link",
         [&](const std::string& root) { ASSERT_EQ(::symlink("../made-through-link", (root + "/" + name).c_str()), 0); },
         [&](const std::string& root, const std::string& file) {
             EXPECT_TRUE(regular(file));
             EXPECT_FALSE(exists(root + "/../made-through-link"));
         }},
        {"a FIFO",
         [&](const std::string& root) { ASSERT_EQ(::mkfifo((root + "/" + name).c_str(), 0600), 0); },
         [&](const std::string&, const std::string& file) {
             EXPECT_TRUE(regular(file));
             EXPECT_TRUE(contains(readFile(file), std::string(kLocation) + " = "));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvtooltest::ScratchDir scratch;
        const std::string root = scratch.file("root");
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        c.before(root);
        zvcli::AcquireOptions options;
        options.orvRoot = root;
        options.orvCatalog = catalog;
        options.caFile = "/etc/zv/ca.pem";
        ASSERT_EQ(zvcli::prepareOrvRoot(options), root);
        const std::string file = root + "/" + name;
        c.check(root, file);
        EXPECT_EQ(directoryEntries(root), std::set<std::string>{name}) << "no temporary file is left";
        HeldLock other(root);
        EXPECT_TRUE(other.tryLock()) << "the lock is given back before the library's run";
        other.release();

        // Nothing to change the second time: the file is not written at all
        // (any write would set its modification time to now).
        const timespec longAgo[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), longAgo, AT_SYMLINK_NOFOLLOW), 0);
        const auto before = inode(file);
        const std::string text = readFile(file);
        zvcli::prepareOrvRoot(options);
        struct stat after{};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before);
        EXPECT_EQ(after.st_mtim.tv_sec, longAgo[1].tv_sec);
        EXPECT_EQ(readFile(file), text);
    }
}

// A second run on the same root waits, says so, and touches nothing until
// the first lets go.
TEST(OrvToolRootTest, WaitsForAnotherRunHoldingTheRoot)
{
    zvtooltest::ServiceUnderTest svc;
    const std::string root = svc.dir().file("shared-root");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    HeldLock first(root);
    ASSERT_TRUE(first.tryLock());

    bool waited = false;
    bool untouchedWhileWaiting = false;
    auto settings = svc.settings();
    settings.timeout = std::chrono::seconds(120);
    settings.onOutput = [&](const std::string&, const std::string& err) {
        if (waited || !contains(err, "is in use by another run; waiting")) return;
        waited = true;
        untouchedWhileWaiting = directoryEntries(root).empty();
        first.release();
    };
    ToolRun run = runTool(svc.acquire({"--service", "orv", "--orv-catalog",
                                       svc.service().baseUrl() + "/orv/catalog.json", "--orv-root", root,
                                       "--fix-id", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "--progress", "plain"}),
                          settings);
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(waited) << describe(run);
    EXPECT_TRUE(untouchedWhileWaiting);
    EXPECT_TRUE(contains(readFile(root + "/" + zvcli::kOrvConnectivityFile),
                         std::string(kLocation) + " = " + svc.service().baseUrl() + "/orv/catalog.json"));
}

class OrvToolTest : public ::testing::Test {
protected:
    std::vector<std::string> orv(std::vector<std::string> more)
    {
        std::vector<std::string> args = {"--service", "orv", "--orv-catalog",
                                         svc.service().baseUrl() + "/orv/catalog.json"};
        args.insert(args.end(), more.begin(), more.end());
        return svc.acquire(args);
    }

    zvtooltest::ServiceUnderTest svc;
};

TEST_F(OrvToolTest, FetchesTheCatalogsFilesAndReports)
{
    const std::string json = svc.dir().file("report.json");
    ToolRun run = runTool(orv({"-m", "7X06", "-o", "RHEL 7 x64", "--json", json}), svc.settings());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_NE(run.out.find("Totals: 3 fix IDs (3 succeeded)"), std::string::npos) << run.out;

    int checked = 0;
    const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
    for (const auto& entry : catalog.entries()) {
        bool wanted = entry.fixId.find("_anyos_") != std::string::npos || entry.fixId.find("_rhel7_") != std::string::npos;
        bool machine = entry.machineTypes.empty() || entry.machineTypes[0] == "7X06";
        bool platform = entry.operatingSystems.empty() || entry.operatingSystems[0] == "RHEL 7 x64";
        if (!wanted || !machine || !platform) continue;
        for (const auto& file : entry.files) {
            EXPECT_EQ(zvsample::sha1Hex(readFile(svc.downloadDir() + "/" + file.name)), file.sha1) << file.name;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 12);

    boost::property_tree::ptree report = zvtooltest::parseAcquireReport(readFile(json));
    EXPECT_EQ(report.get<std::string>("settings.service"), "orv");
    EXPECT_EQ(report.get<int>("totals.succeeded"), 3);
    EXPECT_EQ(report.get<int>("result.code"), 0);
    // The client library's files are in the default root inside the
    // download directory, with the CA the tool was given.
    const std::string connect = readFile(svc.downloadDir() + "/.zevavoruri-orv/orvConnectivity.properties");
    EXPECT_NE(connect.find("_HARTH.SP_CA_FILE = " + svc.caFile()), std::string::npos) << connect;
    EXPECT_NE(connect.find("_HARTH.SP_LOCATION_URL = " + svc.service().baseUrl() + "/orv/catalog.json"),
              std::string::npos);
}

TEST_F(OrvToolTest, OrvRootFlagAndFailures)
{
    const std::string root = svc.dir().file("orvroot");
    ToolRun run = runTool(orv({"--fix-id", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "--orv-root", root, "--report"}),
                          svc.settings());
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(exists(root + "/orvBase.properties"));
    EXPECT_FALSE(exists(svc.downloadDir() + "/.zevavoruri-orv"));

    // A catalog that is not there: the query failed.
    std::vector<std::string> args = svc.acquire({"--service", "orv", "--orv-catalog",
                                                 svc.service().baseUrl() + "/orv/none.json", "-m", "7X06", "-o",
                                                 "RHEL 7 x64"});
    ToolRun missing = runTool(args, svc.settings());
    EXPECT_EQ(missing.exitCode, 9) << describe(missing);
}

}  // namespace
