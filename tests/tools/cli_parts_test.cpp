// The tool's parts on their own: flags, names, proxy URLs, JSON text and
// the model built from the library's messages.
#include "cliOptions.hpp"
#include "jsonWriter.hpp"
#include "osTable.hpp"
#include "progressView.hpp"
#include "proxyUrl.hpp"
#include "jsonReport.hpp"
#include "runModel.hpp"
#include "summary.hpp"
#include "toolTestSupport.hpp"

#include "acquireImp.hpp"
#include "acquireImpVarnel.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <limits>
#include <sstream>

namespace {

using namespace Korvex;
using zvcli::AcquireOptions;

// ---------------------------------------------------------------- flags

struct ParseCase {
    std::vector<std::string> args;
    std::function<void(const AcquireOptions&)> check;
};

TEST(AcquireOptionsTest, FlagsReachTheirSettings)
{
    const std::vector<ParseCase> cases = {
        {{"-m", "A", "--machine-type", "B", "--machine-type=C"},
         [](const AcquireOptions& o) { EXPECT_EQ(o.machineTypes, (std::vector<std::string>{"A", "B", "C"})); }},
        {{"--os", "rhel 7 x64", "-o", "209:1", "--os=Windows   2019"},
         [](const AcquireOptions& o) {
             std::vector<OperatingSystem> want = {{OS_RHEL7, ARCH_X64}, {OS_RHEL7, ARCH_X86}, {OS_WINDOWS_2019, ARCH_X64}};
             EXPECT_EQ(o.operatingSystems, want);
         }},
        {{"-f", "x", "-s", "7X06:S1", "-c", "US", "-c", "DE"},
         [](const AcquireOptions& o) {
             EXPECT_EQ(o.fixIds, std::vector<std::string>{"x"});
             EXPECT_EQ(o.serialNumbers, std::vector<std::string>{"7X06:S1"});
             EXPECT_EQ(o.countryCodes, (std::vector<std::string>{"US", "DE"}));
         }},
        {{"--service", "ORV", "--update-type", "esxi", "--all"},
         [](const AcquireOptions& o) {
             EXPECT_EQ(o.service, SERVER_ORV);
             EXPECT_EQ(o.updateType, UPDATES_ESXI);
         }},
        {{"--no-data", "--no-metadata", "--no-prerequisites", "--exclude-payload", "--no-supersede", "-f", "x"},
         [](const AcquireOptions& o) {
             EXPECT_FALSE(o.includeData);
             EXPECT_FALSE(o.includeMetaData);
             EXPECT_FALSE(o.includePrerequisites);
             EXPECT_TRUE(o.excludePayload);
             EXPECT_TRUE(o.noSupersede);
         }},
        {{"--threads", "20", "--timeout=600", "-j", "1", "-m", "A"},
         [](const AcquireOptions& o) {
             EXPECT_EQ(o.threads, 1);  // the last one wins
             EXPECT_EQ(o.payloadTimeout, 600);
         }},
        {{"--proxy", "https://al%40ice@[::1]:3128/", "--proxy-password-env", "PW", "--proxy-insecure", "-m", "A"},
         [](const AcquireOptions& o) {
             ASSERT_TRUE(o.proxy.has_value());
             EXPECT_EQ(o.proxy->protocol, "https");
             EXPECT_EQ(o.proxy->host, "::1");
             EXPECT_EQ(o.proxy->port, 3128);
             EXPECT_EQ(o.proxy->user, "al@ice");
             EXPECT_EQ(o.proxyPassword.environmentVariable, "PW");
             EXPECT_TRUE(o.proxyInsecure);
         }},
        {{"--preview", "--preview-user", "u", "--preview-password-file", "/f", "-s", "S"},
         [](const AcquireOptions& o) {
             EXPECT_TRUE(o.preview);
             EXPECT_EQ(o.previewUser, "u");
             EXPECT_EQ(o.previewPassword.file, "/f");
         }},
        {{"--service-url", "HTTPS://svc.example/services/ContentService/SearchDrivers", "-v", "--all"},
         [](const AcquireOptions& o) {
             EXPECT_EQ(o.serviceUrl, "HTTPS://svc.example/services/ContentService/SearchDrivers");
             EXPECT_TRUE(o.verbose);
         }},
        // One endpoint flag for both services, whichever comes first.
        {{"--service-url", "/srv/catalog.json", "--service", "orv", "--all"},
         [](const AcquireOptions& o) {
             EXPECT_EQ(o.orvCatalog, "/srv/catalog.json");
             EXPECT_EQ(o.serviceUrl, "");
         }},
        {{"--service", "orv", "--url", "https://h/c.json", "--all"},
         [](const AcquireOptions& o) { EXPECT_EQ(o.orvCatalog, "https://h/c.json"); }},
        {{"--all"}, [](const AcquireOptions& o) {
             EXPECT_TRUE(o.all);
             EXPECT_TRUE(o.includeData && o.includeMetaData && o.includePrerequisites);
             EXPECT_EQ(o.downloadDirectory, ".");
             EXPECT_EQ(o.threads, 0);
             EXPECT_FALSE(o.proxy.has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        c.check(zvcli::parseAcquireOptions(c.args));
    }
}

// ---------------------------------------------------------------- names

TEST(OsTableTest, EveryNameIsTheOneTheLibraryGivesItsPair)
{
    for (const auto& entry : zvcli::osNameTable()) {
        OperatingSystem pair(entry.os, entry.arch);
        EXPECT_EQ(VarnelAcquireManagerImp::getOSTypeString(pair), entry.name);
        auto parsed = zvcli::parseOperatingSystem(entry.name);
        ASSERT_TRUE(parsed.has_value()) << entry.name;
        EXPECT_EQ(*parsed, pair) << entry.name;
        EXPECT_EQ(zvcli::operatingSystemLabel(pair), entry.name);
    }
}

// A pair the tool lets through must be one the library gives a name, or
// the query silently asks for every operating system.
TEST(OsTableTest, AcceptedPairsAreTheOnesEachServiceNames)
{
    for (int os = 0; os <= 1000; ++os) {
        for (int arch = 0; arch <= 2; ++arch) {
            OperatingSystem pair(static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch));
            EXPECT_EQ(zvcli::serviceOsName(SERVER_QUILLON, pair), VarnelAcquireManagerImp::getOSTypeString(pair))
                << os << ":" << arch;
            EXPECT_EQ(zvcli::serviceOsName(SERVER_ORV, pair), AcquireManagerImp::getOSTypeString(pair))
                << os << ":" << arch;
        }
        // No architecture beyond the enumeration names a system, not even
        // for 999, which would then stand for all of them.
        for (int arch : {3, 999})
            EXPECT_EQ(zvcli::serviceOsName(SERVER_QUILLON, {static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch)}),
                      "")
                << os << ":" << arch;
    }
    for (const auto& entry : zvcli::osNameTable())
        EXPECT_FALSE(zvcli::serviceOsName(SERVER_QUILLON, {entry.os, entry.arch}).empty()) << entry.name;
}

TEST(OsTableTest, NumericPairsAndUnknownNames)
{
    EXPECT_EQ(zvcli::parseOperatingSystem("  sles 15   X64 "), OperatingSystem(OS_SLES15, ARCH_X64));
    EXPECT_EQ(zvcli::parseOperatingSystem("120:1"), OperatingSystem(static_cast<OSTypeEnum>(120), ARCH_X86));
    EXPECT_EQ(zvcli::operatingSystemLabel({static_cast<OSTypeEnum>(120), ARCH_X86}), "120:1");
    for (const char* bad : {"", "RHEL7 x64", "Windows 2020", "209", "209:", ":2", "a:b", "-1:2"})
        EXPECT_FALSE(zvcli::parseOperatingSystem(bad).has_value()) << bad;
}

// ---------------------------------------------------------------- proxy URLs

TEST(ProxyUrlTest, FormsOfTheUrl)
{
    struct Case {
        const char* text;
        const char* protocol;
        const char* host;
        int port;
        const char* user;
        const char* shown;
    };
    const Case cases[] = {
        {"http://user@host:3128", "http", "host", 3128, "user", "http://user@host:3128"},
        {"proxy.example:8080", "", "proxy.example", 8080, "", "proxy.example:8080"},
        {"socks5://[fe80::1]", "socks5", "fe80::1", 0, "", "socks5://[fe80::1]"},
        {"http://DOM%5Cuser@10.0.0.1:80/", "http", "10.0.0.1", 80, "DOM\\user", "http://DOM\\user@10.0.0.1:80"},
    };
    for (const auto& c : cases) {
        zvcli::ProxyUrl p = zvcli::parseProxyUrl(c.text);
        EXPECT_EQ(p.protocol, c.protocol) << c.text;
        EXPECT_EQ(p.host, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.user, c.user) << c.text;
        EXPECT_EQ(zvcli::proxyUrlText(p), c.shown) << c.text;
    }
}

TEST(ProxyUrlTest, RefusedForms)
{
    for (const char* bad : {"http://user:secret@host:3128", "http://host:0", "http://host:65536", "http://host:x",
                            "http://", "http://@host", "[::1", "http://host/path", "://host"}) {
        EXPECT_THROW(zvcli::parseProxyUrl(bad), std::invalid_argument) << bad;
    }
}

TEST(ProxyUrlTest, PasswordsOfEnvironmentProxiesAreMasked)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://alice:pw@proxy:3128", "http://alice:******@proxy:3128"},
        {"http://alice:p:w@proxy:3128/", "http://alice:******@proxy:3128/"},
        {"alice:pw@proxy:3128", "alice:******@proxy:3128"},
        {"http://alice@proxy:3128", "http://alice@proxy:3128"},
        {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},  // not user information
        {"proxy:3128", "proxy:3128"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(zvcli::maskUrlPassword(in), want) << in;
}

// ---------------------------------------------------------------- JSON text

TEST(JsonWriterTest, EscapesEveryByteIntoValidJson)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"q\"b\\s/", "q\\\"b\\\\s/"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // valid UTF-8 stays
        {"\xff\xc3", "\\u00ff\\u00c3"},                            // invalid bytes as Latin-1
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},                 // a surrogate is not UTF-8
        {"\xc0\xaf", "\\u00c0\\u00af"},                            // nor an overlong form
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(zvtools::jsonEscape(in), want);
}

TEST(JsonWriterTest, NestedDocumentReadsBack)
{
    std::ostringstream text;
    zvtools::JsonWriter json(text);
    json.beginObject()
        .member("name", "a\"b")
        .member("n", -5)
        .member("flag", true)
        .stringArray("empty", {})
        .key("list")
        .beginArray()
        .beginObject()
        .member("x", 1)
        .endObject()
        .null()
        .endArray()
        .endObject()
        .finish();
    auto tree = zvtooltest::parseJson(text.str());
    EXPECT_EQ(tree.get<std::string>("name"), "a\"b");
    EXPECT_EQ(tree.get<int>("n"), -5);
    EXPECT_EQ(tree.get<std::string>("flag"), "true");
    EXPECT_EQ(zvtooltest::arrayOf(tree, "list").front().get<int>("x"), 1);
    EXPECT_EQ(text.str().back(), '\n');
}

TEST(JsonWriterTest, MisuseIsRefused)
{
    std::ostringstream text;
    zvtools::JsonWriter json(text);
    json.beginObject();
    EXPECT_THROW(json.value("no key"), std::logic_error);
    EXPECT_THROW(json.endArray(), std::logic_error);
    EXPECT_THROW(json.finish(), std::logic_error);
}

// ---------------------------------------------------------------- run model

class RunModelTest : public ::testing::Test {
protected:
    static _PACKAGEDATA package(const std::string& id, std::int64_t kib)
    {
        _PACKAGEDATA p;
        p.fixId = id;
        p.component = "C";
        p.status = "Not Started";
        p.sizeKiB = kib;
        return p;
    }
    static ContentNode node(std::vector<_PACKAGEDATA> packages)
    {
        ContentNode n;
        n.machineType = "7X06";
        n.operatingSystem = "RHEL 7 x64";
        n.fixIdCount = static_cast<std::int32_t>(packages.size());
        n.packages = std::move(packages);
        return n;
    }
    zvcli::ModelEvent say(StateType state, const std::string& text, int value = 0)
    {
        return model.onStateMessage(state, text, value);
    }
    const zvcli::FixIdRecord& fix(std::size_t run, std::size_t index) const
    {
        return model.runs().at(run).fixIds.at(index);
    }

    // The files the library reports fetched are looked at here.
    zvtooltest::ScratchDir downloads;
    zvcli::RunModel model{downloads.path()};
};

TEST_F(RunModelTest, DownloadRunEndsWithEachFixIdsOutcome)
{
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 20), package("B", 4)}), true);
    say(STATE_FIXID_BEGIN, "A:2:0");
    say(STATE_FILE_NEEDED, "A:a.bin");
    say(STATE_FILE_DOWNLOAD_BEGIN, "A:a.bin");
    say(STATE_FILE_SIZE, "A:a.bin:20");
    ASSERT_EQ(model.filesInFlight().size(), 1u);
    say(STATE_FILE_PROGRESS, "A:a.bin:5:20:2:0");
    EXPECT_EQ(model.totals().doneKiB, 5);
    zvtooltest::writeFile(downloads.file("a.bin"), std::string(20 * 1024 - 3, 'a'));
    say(STATE_FILE_SUCCESS, "A:a.bin");
    say(STATE_FILE_DONE, "A:a.bin");
    EXPECT_TRUE(model.filesInFlight().empty());
    auto done = say(STATE_FIXID_SUCCESS, "A:2:1:Success", ERR_NO_PACKAGE_FOR_SOME_FIXIDS);
    say(STATE_FIXID_PRESENT, "B:2:2");
    say(STATE_ACQUIRE_COMPLETE, "");

    ASSERT_EQ(model.runs().size(), 1u);
    EXPECT_EQ(model.runs()[0].target, "7X06:RHEL 7 x64");
    EXPECT_TRUE(model.runs()[0].complete);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::Succeeded);
    EXPECT_EQ(fix(0, 0).message, "Success");
    EXPECT_EQ(fix(0, 0).files.at(0).outcome, zvcli::FileOutcome::Fetched);
    EXPECT_EQ(fix(0, 1).outcome, zvcli::FixIdOutcome::Present);
    EXPECT_EQ(done.level, zvcli::ModelEvent::Notable);
    EXPECT_NE(done.text.find("A: succeeded [1/2"), std::string::npos) << done.text;

    zvcli::Totals t = model.totals();
    EXPECT_EQ(t.fixIds, 2);
    EXPECT_EQ(t.fixIdsDone, 2);
    EXPECT_EQ(t.totalKiB, 24);
    EXPECT_EQ(t.doneKiB, 24);
    EXPECT_EQ(t.fetchedBytes, 20 * 1024 - 3);  // B was already there
}

// The service declared 8 EiB for a file of 25 bytes: what was fetched is
// what lies on disk when the library says so, and no sum of declared sizes
// overflows.
TEST_F(RunModelTest, FetchedBytesAreWhatIsOnDiskWhateverTheServiceDeclared)
{
    const std::int64_t eightEiBInKiB = std::int64_t(1) << 53;
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t largestInText = 999999999999999999;  // the messages carry 18 digits at most
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    auto found = model.onContentNode(node({package("A", eightEiBInKiB), package("B", most), package("C", most)}), true);
    EXPECT_EQ(found.text.find('-'), std::string::npos) << found.text;

    zvtooltest::writeFile(downloads.file("a.bin"), std::string(25, 'a'));
    zvtooltest::writeFile(downloads.file("elsewhere"), std::string(1000, 'e'));
    ASSERT_EQ(::symlink(downloads.file("elsewhere").c_str(), downloads.file("link.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(downloads.file("dir.bin").c_str(), 0700), 0);
    const struct {
        const char* fixId;
        const char* name;
        std::int64_t declaredKiB;
        std::int64_t countedBytes;
    } files[] = {
        {"A", "a.bin", eightEiBInKiB, 25},
        {"B", "link.bin", largestInText, 0},  // a symbolic link is no file the library wrote
        {"B", "dir.bin", largestInText, 0},
        {"C", "gone.bin", largestInText, 0},  // removed before the message came
    };
    for (const auto& f : files) {
        const std::string file = std::string(f.fixId) + ":" + f.name;
        say(STATE_FILE_SIZE, file + ":" + std::to_string(f.declaredKiB));
        say(STATE_FILE_SUCCESS, file);
    }
    // Halfway through the largest declared size: have * 10 is beyond int64.
    const std::string largest = std::to_string(largestInText);
    say(STATE_FILE_SIZE, "C:big.bin:" + largest);
    auto half = say(STATE_FILE_PROGRESS, "C:big.bin:" + std::to_string(largestInText / 2 + 1) + ":" + largest + ":3:2");
    EXPECT_NE(half.text.find("big.bin: 50%"), std::string::npos) << half.text;
    // Taken when the message arrived, not when the summary is written.
    zvtooltest::writeFile(downloads.file("a.bin"), std::string(5000, 'a'));

    for (const auto& f : files) {
        std::int64_t counted = -1;
        for (const auto& id : model.runs().at(0).fixIds)
            for (const auto& record : id.files)
                if (record.name == f.name) counted = record.fetchedBytes;
        EXPECT_EQ(counted, f.countedBytes) << f.name;
    }
    const zvcli::Totals t = model.totals();
    EXPECT_EQ(t.fetchedBytes, 25);
    EXPECT_EQ(t.totalKiB, most);
    EXPECT_GE(t.doneKiB, 0);
    EXPECT_LE(t.doneKiB, t.totalKiB);

    const std::string summary = zvcli::formatSummary(model, {}, 0);
    const std::string totals = summary.substr(summary.find("Totals: "));
    EXPECT_NE(totals.find(", 25 bytes fetched\n"), std::string::npos) << summary;
    EXPECT_EQ(totals.find('-'), std::string::npos) << "no negative size\n" << summary;
    zvcli::AcquireOptions options;
    std::ostringstream json;
    zvcli::writeJsonReport(json, {options, "none", "none", model, {}, {}, 0, {}, std::nullopt});
    const auto report = zvtooltest::parseJson(json.str());
    EXPECT_EQ(report.get<std::int64_t>("totals.fetchedBytes"), 25);
    EXPECT_EQ(report.get<std::int64_t>("totals.sizeKiB"), most);
    const auto packages = zvtooltest::arrayOf(zvtooltest::arrayOf(report, "runs").at(0), "contentNode.packages");
    EXPECT_EQ(zvtooltest::arrayOf(packages.at(0), "files").at(0).get<std::int64_t>("fetchedBytes"), 25);
    EXPECT_EQ(zvtooltest::arrayOf(packages.at(0), "files").at(0).get<std::int64_t>("sizeKiB"), eightEiBInKiB);
}

TEST_F(RunModelTest, FailuresCarryTheLibrarysText)
{
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 1)}), true);
    say(STATE_FILE_SIZE, "A:a.bin:1");
    auto fileFailed = say(STATE_FILE_FAILURE, "A:a.bin");
    auto fixFailed = say(STATE_FIXID_FAILURE, "A:1:1:Checksum mismatch");
    auto runFailed = say(STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);

    EXPECT_EQ(fileFailed.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(fixFailed.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(runFailed.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::Failed);
    EXPECT_EQ(fix(0, 0).message, "Checksum mismatch");
    EXPECT_EQ(fix(0, 0).files.at(0).outcome, zvcli::FileOutcome::Failed);
    ASSERT_EQ(model.runs()[0].errors.size(), 1u);
    EXPECT_EQ(model.runs()[0].errors[0].value, RUN_DOWNLOAD_FAILED);
    EXPECT_FALSE(model.runs()[0].complete);
    EXPECT_EQ(model.totals().failed, 1);
}

TEST_F(RunModelTest, ReportModeNamesWhatWouldBeFetched)
{
    say(STATE_REPORT_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 8), package("B", 1)}), false);
    say(STATE_FIXID_BEGIN, "A:2:0");
    say(STATE_REPORT_FILE_NEEDED, "A:a.bin");
    say(STATE_REPORT_FILE_NEEDED, "A:a.xml");
    say(STATE_REPORT_FIXID_PRESENT, "B:2:1");
    say(STATE_REPORT_COMPLETE, "");

    EXPECT_TRUE(model.runs()[0].report);
    EXPECT_FALSE(model.runs()[0].nodeFlag);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::WouldFetch);
    EXPECT_EQ(fix(0, 0).files.size(), 2u);
    EXPECT_EQ(fix(0, 1).outcome, zvcli::FixIdOutcome::Present);
    EXPECT_EQ(model.totals().fetchedBytes, 0);
}

TEST_F(RunModelTest, ColonsInsideFixIdsAndFileNames)
{
    model.onContentNode(node({package("a:b", 2)}), true);
    say(STATE_FILE_SIZE, "a:b:x:y.bin:2");
    say(STATE_FIXID_SUCCESS, "a:b:1:1:Success", 12);
    ASSERT_EQ(model.runs()[0].fixIds.size(), 1u);
    EXPECT_EQ(fix(0, 0).files.at(0).name, "x:y.bin");
    EXPECT_EQ(fix(0, 0).files.at(0).sizeKiB, 2);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::Succeeded);
}

TEST_F(RunModelTest, ResultTextsKeepTheirOwnColons)
{
    model.onContentNode(node({package("a:b", 2), package("C", 1)}), true);
    auto failed = say(STATE_FIXID_FAILURE, "a:b:2:1:Libcurl error: Http returns errors.");
    say(STATE_FIXID_FAILURE, "C:2:2:Libcurl error: Can't connect to remote server or proxy.");
    ASSERT_EQ(model.runs()[0].fixIds.size(), 2u) << "no fix ID made up from a piece of the text";
    EXPECT_EQ(fix(0, 0).message, "Libcurl error: Http returns errors.");
    EXPECT_EQ(fix(0, 1).message, "Libcurl error: Can't connect to remote server or proxy.");
    EXPECT_NE(failed.text.find("a:b: failed: Libcurl error: Http returns errors. [1/2"), std::string::npos)
        << failed.text;
}

TEST_F(RunModelTest, PlainProgressLinesOnlyAtTenPercentSteps)
{
    model.onContentNode(node({package("A", 100)}), true);
    say(STATE_FILE_SIZE, "A:a.bin:100");
    std::vector<std::string> lines;
    for (int have : {3, 9, 10, 10, 15, 25, 99, 100}) {
        auto e = say(STATE_FILE_PROGRESS, "A:a.bin:" + std::to_string(have) + ":100:1:0");
        if (e.level != zvcli::ModelEvent::None) lines.push_back(e.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"file a.bin: 10% (10 KiB of 100 KiB)",
                                               "file a.bin: 20% (25 KiB of 100 KiB)",
                                               "file a.bin: 90% (99 KiB of 100 KiB)",
                                               "file a.bin: 100% (100 KiB of 100 KiB)"}));
}

TEST_F(RunModelTest, EachTargetAndEachFixIdLookupIsARunOfItsOwn)
{
    say(STATE_TARGET_BEGIN, "A:RHEL 7 x64");
    model.onContentNode(node({package("X", 1)}), true);
    say(STATE_FIXID_PRESENT, "X:1:1");
    say(STATE_ACQUIRE_COMPLETE, "");
    say(STATE_TARGET_BEGIN, "B:RHEL 7 x64");  // its query failed: no node follows
    say(STATE_TARGET_BEGIN, "C:RHEL 7 x64");
    model.onContentNode(node({}), true);
    say(STATE_ERROR, "No applicable updates available", RUN_NO_APPLICABLE_UPDATES);
    model.onContentNode(node({package("X", 1)}), true);  // by fix ID: no target message
    model.onContentNode(node({}), true);

    ASSERT_EQ(model.runs().size(), 5u);
    EXPECT_EQ(model.runs()[1].target, "B:RHEL 7 x64");
    EXPECT_FALSE(model.runs()[1].hasNode);
    EXPECT_EQ(model.runs()[2].errors.size(), 1u);
    EXPECT_TRUE(model.runs()[3].target.empty());
    EXPECT_EQ(model.runs()[3].fixIds.size(), 1u);
    EXPECT_TRUE(model.runs()[4].fixIds.empty());
    EXPECT_EQ(model.missingFixIds({"x", "Y"}), std::vector<std::string>{"Y"});
}

TEST_F(RunModelTest, LiveFrameFitsTheTerminal)
{
    std::vector<_PACKAGEDATA> packages;
    for (int i = 0; i < 12; ++i) packages.push_back(package("F" + std::to_string(i), 10));
    model.onContentNode(node(packages), true);
    for (int i = 0; i < 12; ++i)
        say(STATE_FILE_SIZE, "F" + std::to_string(i) + ":a_very_long_file_name_that_will_not_fit_" +
                                 std::to_string(i) + ".bin:10");
    say(STATE_FILE_PROGRESS, "F0:a_very_long_file_name_that_will_not_fit_0.bin:5:10:12:0");

    auto lines = zvcli::liveFrame(model, {1536.0, 60, 8});
    ASSERT_EQ(lines.size(), 7u);  // overall, five files, "... and 7 more files"
    EXPECT_NE(lines[0].find("fix IDs 0/12"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("1.5 MiB/s"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" 50%"), std::string::npos) << lines[1];
    EXPECT_NE(lines.back().find("7 more files"), std::string::npos);
    for (const auto& line : lines) EXPECT_LT(line.size(), 60u) << line;
    for (const auto& line : zvcli::liveFrame(model, {-1, 20, 8})) EXPECT_LT(line.size(), 20u) << line;
}

}  // namespace
