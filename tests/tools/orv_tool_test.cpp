// `zevavoruri acquire --service orv` against the sample service's orv
// catalog: files, summary, JSON report, the root data directory and failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "toolTestSupport.hpp"

namespace {

using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

std::string describe(const ToolRun& run)
{
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "\n--- stderr\n" + run.err;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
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

    boost::property_tree::ptree report = zvtooltest::parseJson(readFile(json));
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
