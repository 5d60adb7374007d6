// The tool's parts on their own: flags, names, proxy URLs, JSON text and
// the model built from the library's messages.
#include "cliOptions.hpp"
#include "sha1Text.hpp"
#include "base64.hpp"
#include "fdWrite.hpp"
#include "helpLayout.hpp"
#include "hexText.hpp"
#include "jsonOutput.hpp"
#include "osTable.hpp"
#include "progressSession.hpp"
#include "progressView.hpp"
#include "proxyUrl.hpp"
#include "jsonReport.hpp"
#include "orderedBlocks.hpp"
#include "runModel.hpp"
#include "summary.hpp"
#include "toolTestSupport.hpp"
#include "tempDir.hpp"

#include "acquireImp.hpp"
#include "acquireImpVarnel.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>
#include <iterator>
#include <limits>
#include <regex>
#include <set>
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
             std::vector<OperatingSystem> want = {{OS_RHEL7, ARCH_X64}, {OS_RHEL7, ARCH_X86}, {OS_WINDOWS_2019, ARCH_NONE}};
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
             EXPECT_EQ(o.log.verbosity, 1);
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

// ---------------------------------------------------------------- help layout

TEST(HelpLayoutTest, BreaksBetweenWordsWithinTheWidth)
{
    const struct {
        std::string left;  // empty: a paragraph
        std::string text;
        std::size_t width;
        std::string laid;
    } cases[] = {
        {"", "one two three four", 9, "one two\nthree\nfour\n"},
        // Runs of spaces are one; a kept line break starts a new line, an
        // empty line stays.
        {"", "a  b\n\nc", 80, "a b\n\nc\n"},
        // A word wider than the line stands alone, never cut.
        {"", "x https://host/a/long/path y", 10, "x\nhttps://host/a/long/path\ny\n"},
        {"", "exactly10c", 10, "exactly10c\n"},
        {"-q", "nothing when all is well", 16, "  -q    nothing\n        when all\n        is well\n"},
        // A left side that reaches the column puts the help below it.
        {"--proxy-password-file FILE", "from FILE", 40, "  --proxy-password-file FILE\n        from FILE\n"},
        {"abcdef", "w", 20, "  abcdef\n        w\n"},
        {"abcde", "w", 20, "  abcde w\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left + "|" + c.text);
        const std::string laid =
            c.left.empty() ? zvcli::helpParagraph(c.text, c.width) : zvcli::helpRow(c.left, c.text, 8, c.width);
        EXPECT_EQ(laid, c.laid);
    }
}

// ---------------------------------------------------------------- names

// The table is the library's: every name is the one a service gives its
// pair, and reads back to that pair.
TEST(OsTableTest, EveryNameIsTheOneTheLibraryGivesItsPair)
{
    ASSERT_FALSE(zvcli::osNameTable().empty());
    for (const auto& entry : zvcli::osNameTable()) {
        OperatingSystem pair(entry.os, entry.arch);
        const std::string quillon = VarnelAcquireManagerImp::getOSTypeString(pair);
        const std::string orv = AcquireManagerImp::getOSTypeString(pair);
        EXPECT_TRUE(quillon == entry.name || orv == entry.name) << entry.name;
        auto parsed = zvcli::parseOperatingSystem(entry.name);
        ASSERT_TRUE(parsed.has_value()) << entry.name;
        EXPECT_EQ(*parsed, pair) << entry.name;
        EXPECT_EQ(zvcli::operatingSystemLabel(pair), entry.name);
    }
    for (auto service : {SERVER_QUILLON, SERVER_ORV})
        for (const auto& entry : AcquireManager::OperatingSystemNames(service))
            EXPECT_TRUE(zvcli::parseOperatingSystem(entry.name).has_value()) << entry.name;
}

// A pair the tool lets through must be one the library gives a name once
// the tool has handed it the service's own pair, or the query silently
// asks for every operating system.
TEST(OsTableTest, AcceptedPairsAreTheOnesEachServiceNames)
{
    for (int os = 0; os <= 1000; ++os) {
        for (int arch = 0; arch <= 2; ++arch) {
            OperatingSystem pair(static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch));
            const std::string quillon = zvcli::serviceOsName(SERVER_QUILLON, pair);
            const std::string orv = zvcli::serviceOsName(SERVER_ORV, pair);
            if (!quillon.empty()) {
                EXPECT_EQ(VarnelAcquireManagerImp::getOSTypeString(zvcli::servicePair(SERVER_QUILLON, pair)), quillon)
                    << os << ":" << arch;
            }
            if (!orv.empty()) {
                EXPECT_EQ(AcquireManagerImp::getOSTypeString(zvcli::servicePair(SERVER_ORV, pair)), orv)
                    << os << ":" << arch;
            }
        }
        // No architecture beyond the enumeration names a system, not even
        // for 999, which would then stand for all of them.
        for (int arch : {3, 999})
            EXPECT_EQ(zvcli::serviceOsName(SERVER_QUILLON, {static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch)}),
                      "")
                << os << ":" << arch;
    }
    // Every pair a service lists is accepted for it as it is.
    for (auto service : {SERVER_QUILLON, SERVER_ORV})
        for (const auto& entry : AcquireManager::OperatingSystemNames(service)) {
            OperatingSystem pair(entry.os, entry.arch);
            EXPECT_EQ(zvcli::serviceOsName(service, pair), entry.name);
            EXPECT_EQ(zvcli::servicePair(service, pair), pair);
        }
    // A name both know is each service's own pair; one the other lacks is refused.
    auto windows = zvcli::parseOperatingSystem("windows");
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(AcquireManagerImp::getOSTypeString(zvcli::servicePair(SERVER_ORV, *windows)), "Windows");
    EXPECT_EQ(VarnelAcquireManagerImp::getOSTypeString(zvcli::servicePair(SERVER_QUILLON, *windows)), "Windows");
    EXPECT_EQ(zvcli::serviceOsName(SERVER_ORV, *zvcli::parseOperatingSystem("platform")), "");
    EXPECT_EQ(zvcli::serviceOsName(SERVER_ORV, *zvcli::parseOperatingSystem("Windows 2019")), "");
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

// Shown as libcurl will use them, the password masked.
TEST(ProxyUrlTest, PasswordsOfEnvironmentProxiesAreMasked)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://alice:pw@proxy:3128", "http://alice:******@proxy:3128"},
        {"http://alice:p:w@proxy:3128/", "http://alice:******@proxy:3128/"},
        {"alice:pw@proxy:3128", "http://alice:******@proxy:3128"},
        {"http://alice@proxy:3128", "http://alice@proxy:3128"},
        {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},  // not user information
        {"proxy:3128", "http://proxy:3128"},
        {"http://alice:pw@proxy:99999", "(not shown: not a URL libcurl can read)"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(zvcli::maskUrlPassword(in), want) << in;
}

// ---------------------------------------------------------------- JSON text

std::string writtenText(const std::string& text)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    zvtools::putText(json, text);
    return zvtools::finishDocument(buffer, json);
}

// RapidJSON escapes; stray bytes become U+FFFD first, so that whatever a
// service names a file, the document stays valid UTF-8 and valid JSON.
TEST(JsonOutputTest, WritesEveryByteSequenceAsValidJson)
{
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string in;
        std::string written;
        bool utf8;
    } cases[] = {
        {"plain", "plain", true},
        {"q\"b\\s/", "q\\\"b\\\\s/", true},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", true},
        {std::string("\x01\x1f\x00z", 4), "\\u0001\\u001F\\u0000z", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"a\xff" "b\xc3", "a" + fffd + "b" + fffd, false},    // stray and cut-off bytes
        {"\xed\xa0\x80", fffd + fffd + fffd, false},          // a surrogate is not UTF-8
        {"\xc0\xaf", fffd + fffd, false},                     // nor an overlong form
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, false},  // nor beyond U+10FFFF
        {"\xe2\x82", fffd + fffd, false},                     // a sequence cut at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writtenText(c.in), "\"" + c.written + "\"\n");
        EXPECT_EQ(zvtools::isValidUtf8(c.in), c.utf8) << c.in;
        EXPECT_TRUE(zvtools::isValidUtf8(zvtools::validUtf8(c.in)));
        if (c.utf8) {
            EXPECT_EQ(zvtools::validUtf8(c.in), c.in);
        }
    }
}

TEST(JsonOutputTest, NestedDocumentReadsBack)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "name", "a\"b");
    zvtools::member(json, "n", -5);
    zvtools::member(json, "big", std::numeric_limits<std::uint64_t>::max());
    zvtools::member(json, "flag", true);
    zvtools::member(json, "ratio", 2.0 / 3.0);
    zvtools::member(json, "infinite", std::numeric_limits<double>::infinity());
    zvtools::memberUnlessEmpty(json, "absent", "");
    zvtools::stringArray(json, "empty", {});
    json.Key("list");
    json.StartArray();
    json.StartObject();
    zvtools::member(json, "x", 1);
    json.EndObject();
    json.EndArray();
    json.EndObject();
    const std::string text = zvtools::finishDocument(buffer, json);
    auto tree = zvtooltest::parseJson(text);
    EXPECT_EQ(tree.get<std::string>("name"), "a\"b");
    EXPECT_EQ(tree.get<int>("n"), -5);
    EXPECT_EQ(tree.get<std::string>("big"), "18446744073709551615");
    EXPECT_EQ(tree.get<std::string>("flag"), "true");
    EXPECT_EQ(tree.get<std::string>("ratio"), "0.667");
    EXPECT_EQ(tree.get<std::string>("infinite"), "null");
    EXPECT_FALSE(tree.get_child_optional("absent"));
    EXPECT_EQ(zvtooltest::arrayOf(tree, "list").front().get<int>("x"), 1);
    EXPECT_NE(text.find("\n  \"name\": \"a\\\"b\",\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(JsonOutputTest, AnUnfinishedDocumentIsRefused)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    json.StartObject();
    zvtools::member(json, "a", 1);
    EXPECT_THROW(zvtools::finishDocument(buffer, json), std::logic_error);
    json.EndObject();
    EXPECT_EQ(zvtools::finishDocument(buffer, json), "{\"a\":1}\n");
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
    const auto now = std::chrono::system_clock::now();
    zvcli::writeJsonReport(json, {options, "none", "none", model, {}, {}, 0, {}, std::nullopt, now, now});
    const auto report = zvtooltest::parseAcquireReport(json.str());
    EXPECT_EQ(report.get<std::int64_t>("totals.fetchedBytes"), 25);
    EXPECT_EQ(report.get<std::int64_t>("totals.sizeKiB"), most);
    const auto packages = zvtooltest::arrayOf(zvtooltest::arrayOf(report, "runs").at(0), "contentNode.packages");
    const auto first = zvtooltest::arrayOf(packages.at(0), "files").at(0);
    EXPECT_EQ(first.get<std::int64_t>("fetchedBytes"), 25);
    EXPECT_EQ(first.get<std::int64_t>("sizeKiB"), eightEiBInKiB);
    // Changed since: no digest is the one of what the library wrote.
    EXPECT_FALSE(first.get_child_optional("actualSha1"));
    for (const auto& f : zvtooltest::arrayOf(packages.at(1), "files"))
        EXPECT_FALSE(f.get_child_optional("actualSha1")) << f.get<std::string>("name");
}

// ---------------------------------------------------------------- JSON report

// A run with a file of each kind, its report and the facts it draws on.
class JsonReportTest : public RunModelTest {
protected:
    static std::chrono::system_clock::time_point at(long long millis)
    {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
    }

    std::string report()
    {
        options.downloadDirectory = downloads.path() + "/./";
        std::ostringstream json;
        zvcli::writeJsonReport(json, {options, "none", "none", model, {"Z"}, {"A.xml"}, 5, queries, std::nullopt,
                                      at(1700000000250), at(1700000001750)});
        return json.str();
    }

    // The library's facts of the files of A: declared sizes and hashes
    // (a2.bin's hash is no digest), and how each ended.
    void tellFacts(const std::string& a1Sha1)
    {
        model.onRunFiles({Korvex::FileFacts{"A", "a.bin", "https://h/a.bin", a1Sha1, 5, "Fix"},
                          Korvex::FileFacts{"A", "a2.bin", "https://h/a2.bin", "not a digest", 9, "Fix"}});
        Korvex::FileOutcome fetched;
        fetched.fixId = "A";
        fetched.fileName = "a.bin";
        fetched.status = Korvex::FILE_OUTCOME_FETCHED;
        fetched.bytesWritten = 5;
        fetched.actualSha1 = helloSha1;
        model.onFileOutcome(fetched);
        Korvex::FileOutcome failed;
        failed.fixId = "A";
        failed.fileName = "a2.bin";
        failed.status = Korvex::FILE_OUTCOME_FAILED;
        failed.reason = "SHA-1 mismatch: 7 != 8";
        failed.httpStatus = 0;
        failed.arrivedBytes = 8;
        model.onFileOutcome(failed);
    }

    // A fetched (a.bin), a failed one with the orv reason (a2.bin), a fix
    // ID found present (B, the library's "null" description) and one that
    // never started (C).
    void playRun()
    {
        say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
        _PACKAGEDATA a = package("A", 2);
        a.description = "A update (InstallXML)";
        _PACKAGEDATA b = package("B", 1);
        b.description = "null";
        model.onContentNode(node({a, b, package("C", 1)}), true);
        if (!a1Sha1.empty()) tellFacts(a1Sha1);
        say(STATE_FIXID_BEGIN, "A:3:0");
        say(STATE_FILE_SIZE, "A:a.bin:1");
        zvtooltest::writeFile(downloads.file("a.bin"), "hello");
        say(STATE_FILE_SUCCESS, "A:a.bin");
        say(STATE_FILE_SIZE, "A:a2.bin:-1");  // no size the schema allows
        say(STATE_FILE_FAILURE, "A:a2.bin:SHA-1 mismatch: 7 != 8");
        say(STATE_FIXID_FAILURE, "A:3:1:Download failed");
        say(STATE_FIXID_PRESENT, "B:3:2");
        say(STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);
    }

    const std::string helloSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
    std::string a1Sha1;  // empty: the run tells no facts
    zvcli::AcquireOptions options;
    std::vector<zvcli::QueryRecord> queries{{"https://127.0.0.1:1/q", "", "", 0, {}, {}}};
};

TEST_F(JsonReportTest, GivesTheRunsAndEachFilesFactsAndNoNulls)
{
    a1Sha1 = "AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D";
    playRun();
    const std::string text = report();
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    const auto r = zvtooltest::parseAcquireReport(text);
    EXPECT_EQ(r.get<int>("schemaVersion"), 2);
    EXPECT_EQ(r.get<std::string>("startTime"), "2023-11-14T22:13:20.250Z");
    EXPECT_EQ(r.get<std::string>("endTime"), "2023-11-14T22:13:21.750Z");
    EXPECT_EQ(r.get<double>("elapsedSeconds"), 1.5);
    EXPECT_EQ(r.get<std::string>("downloadDirectory"), downloads.path());
    EXPECT_EQ(r.get<std::string>("endpoint"), "https://127.0.0.1:1/q");
    EXPECT_FALSE(r.get_child_optional("queries..failure"));

    const auto packages = zvtooltest::arrayOf(zvtooltest::arrayOf(r, "runs").at(0), "contentNode.packages");
    ASSERT_EQ(packages.size(), 3u);
    const struct {
        const char* status;
        const char* description;  // nullptr: none
    } wanted[] = {{"failed", "A update (InstallXML)"}, {"already present", nullptr}, {"not started", nullptr}};
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE(packages[i].get<std::string>("fixId"));
        EXPECT_EQ(packages[i].get<std::string>("status"), wanted[i].status);
        EXPECT_EQ(packages[i].get<std::string>("result"), wanted[i].status);
        EXPECT_EQ(packages[i].get<std::string>("description", "(none)"),
                  wanted[i].description ? wanted[i].description : "(none)");
    }
    EXPECT_EQ(packages[0].get<std::int64_t>("sizeBytes"), 14);
    EXPECT_FALSE(packages[1].get_child_optional("sizeBytes")) << "no file of B is known";
    EXPECT_FALSE(r.get_child_optional("totals.sizeBytes")) << "not every size is known";

    const auto files = zvtooltest::arrayOf(packages[0], "files");
    ASSERT_EQ(files.size(), 2u);
    const auto& fetched = files[0];
    EXPECT_EQ(fetched.get<std::string>("result"), "fetched");
    EXPECT_EQ(fetched.get<std::int64_t>("sizeBytes"), 5);
    EXPECT_EQ(fetched.get<std::int64_t>("fetchedBytes"), 5);
    EXPECT_EQ(fetched.get<std::string>("expectedSha1"), helloSha1);
    EXPECT_EQ(fetched.get<std::string>("actualSha1"), helloSha1);
    EXPECT_FALSE(fetched.get_child_optional("reason"));
    EXPECT_LE(fetched.get<std::string>("startTime"), fetched.get<std::string>("endTime"));
    const auto& failed = files[1];
    EXPECT_EQ(failed.get<std::string>("result"), "failed");
    EXPECT_EQ(failed.get<std::string>("reason"), "SHA-1 mismatch: 7 != 8");
    EXPECT_EQ(failed.get<std::int64_t>("sizeBytes"), 9);
    EXPECT_EQ(failed.get<std::int64_t>("sizeKiB"), 0);
    EXPECT_EQ(failed.get<std::int64_t>("fetchedBytes"), 8) << "what had arrived when it failed";
    EXPECT_EQ(r.get<std::int64_t>("totals.fetchedBytes"), 5) << "the files fetched only";
    for (const char* absent : {"expectedSha1", "actualSha1"})
        EXPECT_FALSE(failed.get_child_optional(absent)) << absent;
}

TEST_F(JsonReportTest, NamesThatAreNotUtf8StayValidJson)
{
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    _PACKAGEDATA a = package("A", 1);
    a.description = "caf\xe9 (InstallXML)";
    model.onContentNode(node({a}), true);
    say(STATE_FILE_SIZE, "A:bad\xff\xfe\x01name.bin:1");
    say(STATE_FILE_FAILURE, "A:bad\xff\xfe\x01name.bin");
    const std::string text = report();
    EXPECT_TRUE(zvtools::isValidUtf8(text));
    const auto r = zvtooltest::parseAcquireReport(text);
    const auto package = zvtooltest::arrayOf(zvtooltest::arrayOf(r, "runs").at(0), "contentNode.packages").at(0);
    EXPECT_EQ(package.get<std::string>("description"), "caf\xef\xbf\xbd (InstallXML)");
    EXPECT_EQ(zvtooltest::arrayOf(package, "files").at(0).get<std::string>("name"),
              "bad\xef\xbf\xbd\xef\xbf\xbd\x01name.bin");
}

// Blocks made by several threads reach the caller in their order, and the
// first failure of either side ends the work without waiting forever.
TEST(OrderedBlocksTest, BlocksArriveInOrderAndAFailureEndsTheWork)
{
    for (unsigned threads : {1u, 3u, 8u}) {
        std::vector<std::size_t> seen;
        zvcli::inOrderFromThreads<std::vector<std::size_t>>(
            50, threads,
            [](std::size_t block, std::vector<std::size_t>& made) {
                // Later blocks are often ready first.
                std::this_thread::sleep_for(std::chrono::microseconds(block % 3 == 0 ? 300 : 0));
                made.assign(2, block);
            },
            [&](std::size_t block, std::vector<std::size_t>& made) {
                EXPECT_EQ(made, std::vector<std::size_t>(2, block));
                seen.push_back(block);
            });
        std::vector<std::size_t> all(50);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(seen, all) << threads << " threads";
    }
    const struct {
        const char* side;
        bool makeFails;
    } failures[] = {{"make", true}, {"take", false}};
    for (const auto& f : failures) {
        std::size_t taken = 0;
        try {
            zvcli::inOrderFromThreads<int>(
                40, 4,
                [&](std::size_t block, int&) {
                    if (f.makeFails && block == 9) throw std::runtime_error("block 9");
                },
                [&](std::size_t block, int&) {
                    if (!f.makeFails && block == 9) throw std::runtime_error("block 9");
                    ++taken;
                });
            ADD_FAILURE() << f.side << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "block 9") << f.side;
        }
        EXPECT_EQ(taken, 9u) << f.side << ": the blocks before the failure are taken, none after";
    }
}

// Runs of many fix IDs have their packages written in blocks by several
// threads: the document is byte for byte the one a single writer makes,
// across block boundaries and runs of every size.
TEST_F(JsonReportTest, IsTheSameDocumentWrittenByOneThreadOrMany)
{
    int file = 0;
    for (const std::size_t count : {std::size_t(3), std::size_t(256), std::size_t(257), std::size_t(1100)}) {
        say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
        std::vector<_PACKAGEDATA> packages;
        std::vector<Korvex::FileFacts> facts;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string id = "F" + std::to_string(file);
            packages.push_back(package(id, 1));
            const std::string name = (i % 11 == 0 ? "caf\xe9-" : "f-") + std::to_string(file++) + ".bin";
            facts.push_back({id, name, "https://h/" + name, helloSha1, 1000, "Fix"});
        }
        model.onContentNode(node(packages), true);
        model.onRunFiles(facts);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& id = packages[i].fixId;
            const std::string& name = facts[i].fileName;
            Korvex::FileOutcome outcome;
            outcome.fixId = id;
            outcome.fileName = name;
            if (i % 7 == 0) {
                say(STATE_FIXID_PRESENT, id + ":" + std::to_string(count) + ":1");
                continue;
            }
            if (i % 4 == 3) continue;  // never started
            say(STATE_FIXID_BEGIN, id + ":" + std::to_string(count) + ":0");
            say(STATE_FILE_SIZE, id + ":" + name + ":1");
            if (i % 5 == 0) {
                outcome.status = Korvex::FILE_OUTCOME_FAILED;
                outcome.reason = "HTTP 404 from https://h/" + name;
                outcome.httpStatus = 404;
                model.onFileOutcome(outcome);
                say(STATE_FILE_FAILURE, id + ":" + name);
                say(STATE_FIXID_FAILURE, id + ":" + std::to_string(count) + ":1:Download failed");
                continue;
            }
            outcome.status = Korvex::FILE_OUTCOME_FETCHED;
            outcome.bytesWritten = 1000;
            outcome.actualSha1 = helloSha1;
            model.onFileOutcome(outcome);
            say(STATE_FILE_SUCCESS, id + ":" + name);
            say(STATE_FIXID_SUCCESS, id + ":" + std::to_string(count) + ":1:Success");
        }
    }
    const auto written = [&](unsigned threads) {
        std::ostringstream json;
        zvcli::writeJsonReport(json, {options, "none", "none", model, {}, {}, 0, queries, std::nullopt,
                                      at(1700000000250), at(1700000001750)},
                               threads);
        return json.str();
    };
    const std::string one = written(1);
    const auto r = zvtooltest::parseAcquireReport(one);
    ASSERT_EQ(zvtooltest::arrayOf(r, "runs").size(), 4u);
    EXPECT_EQ(zvtooltest::arrayOf(zvtooltest::arrayOf(r, "runs").at(3), "contentNode.packages").size(), 1100u);
    for (unsigned threads : {2u, 3u, 8u}) {
        const std::string many = written(threads);
        ASSERT_EQ(many.size(), one.size()) << threads << " threads";
        EXPECT_TRUE(many == one) << threads << " threads: first difference at byte "
                                 << std::mismatch(one.begin(), one.end(), many.begin()).first - one.begin();
    }
}

// The check the tool's tests make of every report: each break of the
// schema is caught, on a report that passes as written.
TEST_F(JsonReportTest, TheSchemaCheckCatchesBrokenReports)
{
    a1Sha1 = helloSha1;
    playRun();
    const std::string valid = report();
    ASSERT_EQ(zvtooltest::reportViolations(valid), "");

    using Edit = std::function<void(rapidjson::Document&)>;
    auto set = [](std::string pointer, auto value) -> Edit {
        return [=](rapidjson::Document& d) { rapidjson::Pointer(pointer.c_str()).Set(d, value); };
    };
    auto remove = [](std::string pointer) -> Edit {
        return [=](rapidjson::Document& d) { ASSERT_TRUE(rapidjson::Pointer(pointer.c_str()).Erase(d)) << pointer; };
    };
    const std::string fetched = "/runs/0/contentNode/packages/0/files/0";
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"no schema version", remove("/schemaVersion")},
        {"an earlier version", set("/schemaVersion", 1)},
        {"no start time", remove("/startTime")},
        {"a local time", set("/startTime", "2023-11-14T23:13:20.250+01:00")},
        {"a relative download directory", set("/downloadDirectory", "downloads")},
        {"a null", [](rapidjson::Document& d) { rapidjson::Pointer("/settings/threads").Set(d, rapidjson::Value()); }},
        {"the text null", set("/runs/0/contentNode/packages/1/description", "null")},
        {"the content node's status", set("/runs/0/contentNode/packages/0/status", "Not Started")},
        {"fetched without bytes written", remove(fetched + "/fetchedBytes")},
        {"a negative size", set(fetched + "/sizeBytes", -1)},
        {"an upper-case SHA-1", set(fetched + "/actualSha1", "AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D")},
        {"a member of no version", set(fetched + "/sha1", "x")},
        {"bytes written for a file found present",
         [&](rapidjson::Document& d) { rapidjson::Pointer((fetched + "/result").c_str()).Set(d, "already present"); }},
        {"arrived bytes below 0", set("/runs/0/contentNode/packages/0/files/1/fetchedBytes", -3)},
        {"a file of an earlier fix ID that names none",
         [&](rapidjson::Document& d) {
             rapidjson::Pointer((fetched + "/result").c_str()).Set(d, "fetched earlier in this run");
             rapidjson::Pointer((fetched + "/fetchedBytes").c_str()).Erase(d);
         }},
        {"a same file without its fix ID", set(fetched + "/sameFileAs/run", 0)},
        {"no count of the files fetched", remove("/totals/filesFetched")},
        {"no totals", remove("/totals")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rapidjson::Document document;
        ASSERT_FALSE(document.Parse(valid.c_str()).HasParseError());
        c.edit(document);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        EXPECT_NE(zvtooltest::reportViolations(buffer.GetString()), "") << buffer.GetString();
    }
    // Below the schema: a document that is no strict JSON or no UTF-8.
    const std::string name = "\"name\": \"a.bin\"";
    ASSERT_NE(valid.find(name), std::string::npos);
    for (const char* broken : {"\"name\": \"a\xff.bin\"", "\"name\": NaN", "\"name\": \"a.bin\", \"name\": \"b\""}) {
        std::string text = valid;
        text.replace(text.find(name), name.size(), broken);
        EXPECT_NE(zvtooltest::reportViolations(text), "") << broken;
    }
}

// The tools' write beside and rename: a link at the target is replaced, an
// existing file keeps its mode, and a file never put in place leaves nothing.
TEST(BesideFileTest, ReplacesWholeOrLeavesNoTrace)
{
    EXPECT_EQ(zvtest::linkReplacedNotFollowed(zvtools::replaceFile), "");

    zvtooltest::ScratchDir dir;
    struct stat st {};
    zvtooltest::writeFile(dir.file("kept"), "old", 0640);
    ASSERT_TRUE(zvtools::replaceFile(dir.file("kept"), "newer"));
    ASSERT_EQ(::stat(dir.file("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(zvtooltest::readFile(dir.file("kept")), "newer");

    // The directory outlives the file made in it.
    const int dirFd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    {
        zvtools::BesideFile abandoned(dirFd, "kept");
        ASSERT_TRUE(abandoned.valid());
        ASSERT_TRUE(zvtools::writeWhole(abandoned.fd(), "half"));
        zvtools::BesideFile discarded(dir.file("kept"));
        ASSERT_TRUE(discarded.valid());
        discarded.discard();
        EXPECT_FALSE(discarded.putInPlace());
    }
    ::close(dirFd);
    EXPECT_EQ(zvtooltest::readFile(dir.file("kept")), "newer");
    EXPECT_FALSE(zvtools::replaceFile(dir.file("missing/file"), "x"));
    EXPECT_EQ(zvtooltest::directoryEntries(dir.path()), (std::set<std::string>{"kept"}));
}

// Basic credentials as the servers read them: well-formed Base64 only.
TEST(Base64Test, DecodesPaddedTextAndRefusesTheRest)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::string()},
        {"dXNlcjpwYXNz", std::string("user:pass")},
        {"dXNlcjpwYXM=", std::string("user:pas")},
        {"dXNlcjpwYQ==", std::string("user:pa")},
        {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
        {"dXNlcjpwYQ", std::nullopt},    // no padding
        {"dXNl cjpw", std::nullopt},     // a space inside
        {"dXNlcjp*YQ==", std::nullopt},  // outside the alphabet
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(zvtools::base64Decode(text), want) << text;
}

TEST(HexTextTest, TwoLowerCaseDigitsPerByte)
{
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(zvtools::lowerHex(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(zvtools::lowerHex(bytes, 0), "");
}

TEST(Sha1TextTest, ServicesHashesInTheirNormalForm)
{
    EXPECT_EQ(zvcli::normalSha1("AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D").value_or(""),
              "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    for (const char* bad : {"", "aaf4c61d", "gaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d",
                            "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d0"})
        EXPECT_FALSE(zvcli::normalSha1(bad)) << bad;
}

// The model keeps hashes as bytes: what it gives back is what the report
// wrote from the text, and a text that is no SHA-1 is none.
TEST(Sha1TextTest, DigestGivesBackTheNormalForm)
{
    for (const char* text : {"aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d", "AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D",
                             "0000000000000000000000000000000000000000", "ffffffffffffffffffffffffffffffffffffffff",
                             "", "aaf4c61d", "gaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d",
                             "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d0", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434 ",
                             "-af4c61ddcc5e8a2dabede0f3b482cd9aea9434d"}) {
        const zvcli::Sha1Digest digest = zvcli::Sha1Digest::fromText(text);
        EXPECT_EQ(digest.text(), zvcli::normalSha1(text).value_or("")) << text;
        EXPECT_EQ(digest.empty(), !zvcli::normalSha1(text)) << text;
    }
    EXPECT_TRUE(zvcli::Sha1Digest().empty());
    EXPECT_EQ(zvcli::Sha1Digest().text(), "");
}

TEST(IsoUtcTimeTest, MillisecondsInUtc)
{
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    EXPECT_EQ(zvcli::isoUtcTime(system_clock::time_point(milliseconds(0)) + milliseconds(1)), "1970-01-01T00:00:00.001Z");
    EXPECT_EQ(zvcli::isoUtcTime(system_clock::time_point(milliseconds(951782400999))), "2000-02-29T00:00:00.999Z");
    // One formatter over times in and across seconds, before 1970 too, as a
    // report uses it: each text as if made alone.
    zvcli::UtcTimeText many;
    for (long long ms : {951782400999LL, 951782401000LL, 951782401001LL, 951782400999LL, -1LL, 0LL, -1000LL, -999LL}) {
        SCOPED_TRACE(ms);
        const system_clock::time_point when{milliseconds(ms)};
        EXPECT_EQ(many(when), zvcli::isoUtcTime(when));
    }
    EXPECT_EQ(many(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

TEST_F(RunModelTest, FailuresCarryTheLibrarysText)
{
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 1)}), true);
    say(STATE_FILE_SIZE, "A:a.bin:1");
    auto fileFailed = say(STATE_FILE_FAILURE, "A:a.bin");
    Korvex::FileOutcome outcome;
    outcome.fixId = "A";
    outcome.fileName = "a.bin";
    outcome.status = FILE_OUTCOME_FAILED;
    outcome.reason = "Checksum mismatch";
    outcome.expectedSha1 = std::string(40, 'a');
    outcome.actualSha1 = std::string(40, 'b');
    auto why = model.onFileOutcome(outcome);
    auto fixFailed = say(STATE_FIXID_FAILURE, "A:1:1:Checksum mismatch");
    auto runFailed = say(STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);

    // One line for the failed file, the one that says why.
    EXPECT_EQ(fileFailed.level, zvcli::ModelEvent::None);
    EXPECT_EQ(why.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(why.text, "file a.bin of fix ID A failed: Checksum mismatch (SHA-1 " + std::string(40, 'b') +
                            ", expected " + std::string(40, 'a') + ")");
    EXPECT_EQ(fixFailed.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(runFailed.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::Failed);
    EXPECT_EQ(fix(0, 0).message, "Checksum mismatch");
    EXPECT_EQ(fix(0, 0).files.at(0).outcome, zvcli::FileOutcome::Failed);
    ASSERT_TRUE(fix(0, 0).files.at(0).failure);
    ASSERT_EQ(model.runs()[0].errors.size(), 1u);
    EXPECT_EQ(model.runs()[0].errors[0].value, RUN_DOWNLOAD_FAILED);
    EXPECT_FALSE(model.runs()[0].complete);
    EXPECT_EQ(model.totals().failed, 1);
    const std::string summary = zvcli::formatSummary(model, {}, RUN_DOWNLOAD_FAILED);
    EXPECT_NE(summary.find("      failed a.bin: Checksum mismatch (SHA-1 "), std::string::npos) << summary;
}

// Each failure says why with the facts the library's reason does not name
// already; a failure of the connection says what to check, from its typed
// kind and codes, never from its words.
TEST(FileFailureTextTest, ReasonWithTheFactsAndTheConnectionAdvice)
{
    struct Case {
        const char* name;
        zvcli::FileFailure failure;
        std::string want;
    };
    auto failure = [](std::string reason, long status, std::string url, Korvex::FailureKind kind = Korvex::FAILURE_NONE,
                      int curlCode = 0, long proxyStatus = 0) {
        zvcli::FileFailure f;
        f.reason = std::move(reason);
        f.httpStatus = status;
        f.url = std::move(url);
        f.facts.kind = kind;
        f.facts.curlCode = curlCode;
        f.facts.httpStatus = status;
        f.facts.proxyStatus = proxyStatus;
        return f;
    };
    zvcli::FileFailure conflict;
    conflict.conflict = true;
    conflict.facts.kind = Korvex::FAILURE_NAME_CONFLICT;
    const std::string caAdvice = "; TLS certificate authority: check the CA file (--ca-file)";
    const std::string proxyAdvice = "; proxy credentials: check the proxy user and password";
    const Case cases[] = {
        {"status and URL added", failure("the server refused the file", 404, "https://h/a.bin",
                                         Korvex::FAILURE_HTTP_STATUS, 22),
         "the server refused the file (HTTP status 404, from https://h/a.bin)"},
        {"named in the reason already", failure("HTTP status 404 from https://h/a.bin", 404, "https://h/a.bin"),
         "HTTP status 404 from https://h/a.bin"},
        {"an unknown CA by its code", failure("peer verification failed", 0, "", Korvex::FAILURE_TLS, 60),
         "peer verification failed" + caAdvice},
        {"TLS in the words only: no guess", failure("TLS handshake failed", 0, "https://h/b.bin"),
         "TLS handshake failed (from https://h/b.bin)"},
        {"the proxy refused its credentials (401)", failure("Failure when receiving data", 0, "",
                                                            Korvex::FAILURE_PROXY, 56, 401),
         "Failure when receiving data" + proxyAdvice},
        {"the proxy refused its credentials (407)", failure("Failure when receiving data", 0, "",
                                                            Korvex::FAILURE_PROXY, 56, 407),
         "Failure when receiving data" + proxyAdvice},
        {"a host that does not resolve", failure("Could not resolve host", 0, "", Korvex::FAILURE_RESOLVE, 6),
         "Could not resolve host; name resolution: check the host name in the URL"},
        {"a refused port", failure("Couldn't connect", 0, "", Korvex::FAILURE_CONNECT, 7),
         "Couldn't connect; TCP connect: check the host and port"},
        {"a checksum needs no connection advice", failure("Checksum mismatch", 0, "", Korvex::FAILURE_CHECKSUM),
         "Checksum mismatch"},
        {"a conflict without words", conflict, "File name conflict"},
        {"nothing told", zvcli::FileFailure{}, "failed"},
    };
    for (const auto& c : cases) {
        const std::string text = zvcli::fileFailureText(c.failure);
        EXPECT_EQ(text.substr(0, c.want.size()), c.want) << c.name << ": " << text;
        // The advice ends the line: nothing but it follows the wanted start.
        if (c.want.find("; ") == std::string::npos) {
            EXPECT_EQ(text, c.want) << c.name;
        }
    }
}

// Targets are said without the library's colon, "any" for an empty part.
TEST(TargetLabelTest, TheLibrarysTargetTextForPeople)
{
    const std::pair<const char*, const char*> cases[] = {
        {"7X06:RHEL 7 x64", "7X06 / RHEL 7 x64"},
        {"7X06:", "7X06 / any operating system"},
        {"7X06:NONE", "7X06 / any operating system"},
        {":", "any machine type / any operating system"},
        {"7X06", "7X06 / any operating system"},
        {":Windows 2019", "any machine type / Windows 2019"},
    };
    for (const auto& c : cases) EXPECT_EQ(zvcli::targetLabel(c.first), c.second) << c.first;
}

TEST_F(RunModelTest, ReportModeNamesWhatWouldBeFetched)
{
    EXPECT_EQ(say(STATE_REPORT_TARGET_BEGIN, "7X06:RHEL 7 x64").text, "target 7X06 / RHEL 7 x64 (report)");
    model.onContentNode(node({package("A", 8), package("B", 1)}), false);
    // Nothing is downloaded: nothing "started".
    const std::string begun = say(STATE_FIXID_BEGIN, "A:2:0").text;
    EXPECT_EQ(begun.find("started"), std::string::npos) << begun;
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

// Two workers finish fix IDs at once and the library's texts, counted
// after both, carry the same count: the tool's count is its own, one more
// for each result, so no two results say the same.
TEST_F(RunModelTest, FinishedCountsNeverRepeatWhenResultsCarryTheSameCount)
{
    struct Case {
        const char* name;
        std::vector<std::pair<StateType, std::string>> messages;
    };
    const Case cases[] = {
        {"Quillon results", {{STATE_FIXID_PRESENT, "A:3:1"}, {STATE_FIXID_SUCCESS, "B:3:3:Success"},
                             {STATE_FIXID_FAILURE, "C:3:3:Checksum mismatch"}}},
        {"orv results", {{STATE_FIXID_SUCCESS, "A:3:2"}, {STATE_FIXID_SUCCESS, "B:3:2"}, {STATE_FIXID_PRESENT, "C:3:3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvcli::RunModel fresh{downloads.path()};
        fresh.onContentNode(node({package("A", 1), package("B", 1), package("C", 1)}), true);
        std::vector<std::string> shown;
        for (const auto& [state, text] : c.messages) {
            const std::string line = fresh.onStateMessage(state, text, 0).text;
            shown.push_back(line.substr(line.find('[')));
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"[1/3 fix IDs done]", "[2/3 fix IDs done]", "[3/3 fix IDs done]"}));
    }
}

// The orv back end reports a failed file of a by-fix-ID run as an error of
// the run and goes on: the fix IDs stay in their run, each counted once,
// with all their files.
TEST_F(RunModelTest, ErrorInsideAFixIdRunKeepsItsFixIdsTogether)
{
    model.onContentNode(node({package("A", 2), package("B", 1)}), true);
    std::vector<Korvex::FileFacts> files(3);
    files[0].fixId = "A", files[0].fileName = "a1.bin";
    files[1].fixId = "A", files[1].fileName = "a2.bin";
    files[2].fixId = "B", files[2].fileName = "b.bin";
    model.onRunFiles(files);
    say(STATE_FIXID_BEGIN, "A:2:0");
    say(STATE_FILE_SIZE, "A:a1.bin:1");
    say(STATE_ERROR, "Download failed: a1.bin", RUN_DOWNLOAD_FAILED);
    say(STATE_FILE_SIZE, "A:a2.bin:1");
    say(STATE_FILE_SUCCESS, "A:a2.bin");
    say(STATE_FILE_DONE, "A:a2.bin");
    say(STATE_FIXID_FAILURE, "A:2:1");
    say(STATE_FIXID_BEGIN, "B:2:1");
    say(STATE_FILE_SIZE, "B:b.bin:1");
    say(STATE_FILE_SUCCESS, "B:b.bin");
    say(STATE_FIXID_SUCCESS, "B:2:2");
    say(STATE_ACQUIRE_COMPLETE, "");

    ASSERT_EQ(model.runs().size(), 1u);
    const zvcli::Totals t = model.totals();
    EXPECT_EQ(t.fixIds, 2);
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.succeeded, 1);
    EXPECT_EQ(t.files, 3);
    const std::string summary = zvcli::formatSummary(model, {}, RUN_DOWNLOAD_FAILED);
    EXPECT_EQ(summary.find("Lookup"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Totals: 2 fix IDs (1 succeeded, 1 failed), 3 files"), std::string::npos) << summary;
}

// A run counts each file name once, however many fix IDs and targets list
// it: in the record that met it first, or in the one that fetched it when
// the first did not; the others say what the run did for it earlier.
TEST_F(RunModelTest, EachFileCountsOnceWhereverTheRunMeetsIt)
{
    constexpr std::int64_t kBytes = 3 * 1024;
    struct Step {
        const char* target;  // starts a run of this target; nullptr: a file's outcome
        bool report;
        const char* fixId;
        Korvex::FileOutcomeStatus status;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int filesFetched;
        int wouldFetch;
        zvcli::FileOutcome last;       // of the last record
        zvcli::FixIdOutcome lastShown;  // of its fix ID
        std::size_t countedRun;
    };
    const Case cases[] = {
        {"two fix IDs of one target",
         {{"7X06:", false, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_FETCHED},
          {nullptr, false, "B", FILE_OUTCOME_PRESENT}},
         1, 0, zvcli::FileOutcome::FetchedEarlier, zvcli::FixIdOutcome::FetchedEarlier, 0},
        {"the second target fetches what the first failed",
         {{"7X06:", false, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_FAILED},
          {"7Z70:", false, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_FETCHED}},
         1, 0, zvcli::FileOutcome::Fetched, zvcli::FixIdOutcome::Succeeded, 1},
        {"a report of two targets",
         {{"7X06:", true, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_WOULD_FETCH},
          {"7Z70:", true, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_WOULD_FETCH}},
         0, 1, zvcli::FileOutcome::WouldFetchEarlier, zvcli::FixIdOutcome::WouldFetchEarlier, 0},
        {"there before the run, for both targets",
         {{"7X06:", false, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_PRESENT},
          {"7Z70:", false, nullptr, FILE_OUTCOME_FETCHED},
          {nullptr, false, "A", FILE_OUTCOME_PRESENT}},
         0, 0, zvcli::FileOutcome::Present, zvcli::FixIdOutcome::Present, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvcli::RunModel m{downloads.path()};
        bool report = false;
        for (const Step& step : c.steps) {
            if (step.target != nullptr) {
                report = step.report;
                m.onStateMessage(report ? STATE_REPORT_TARGET_BEGIN : STATE_TARGET_BEGIN, step.target, 0);
                continue;
            }
            std::vector<Korvex::FileFacts> facts(1);
            facts[0].fixId = step.fixId, facts[0].fileName = "s.bin", facts[0].declaredBytes = kBytes;
            m.onRunFiles(facts);
            Korvex::FileOutcome outcome;
            outcome.fixId = step.fixId, outcome.fileName = "s.bin", outcome.status = step.status;
            outcome.declaredBytes = kBytes;
            if (step.status == FILE_OUTCOME_FETCHED) outcome.bytesWritten = kBytes;
            m.onFileOutcome(outcome);
            const char* id = step.fixId;
            if (step.status == FILE_OUTCOME_FAILED) m.onStateMessage(STATE_FIXID_FAILURE, std::string(id) + ":1:1", 0);
            else if (step.status == FILE_OUTCOME_PRESENT && std::string(id) == "A")
                m.onStateMessage(STATE_FIXID_PRESENT, std::string(id) + ":1:1", 0);
            else if (!report) m.onStateMessage(STATE_FIXID_SUCCESS, std::string(id) + ":1:1:Success", 0);
            else m.onStateMessage(STATE_REPORT_FILE_NEEDED, std::string(id) + ":s.bin", 0);
        }
        const zvcli::Totals t = m.totals();
        EXPECT_EQ(t.files, 1);
        EXPECT_EQ(t.totalKiB, 3);
        EXPECT_EQ(t.filesFetched, c.filesFetched);
        EXPECT_EQ(t.fetchedBytes, c.filesFetched * kBytes);
        EXPECT_EQ(m.wouldFetch().files, c.wouldFetch);
        EXPECT_EQ(m.wouldFetch().bytes, c.wouldFetch * kBytes);
        const zvcli::FixIdRecord& lastFix = m.runs().back().fixIds.back();
        EXPECT_EQ(lastFix.files.at(0).outcome, c.last) << zvcli::fileOutcomeName(lastFix.files.at(0).outcome);
        EXPECT_EQ(lastFix.shownOutcome(), c.lastShown) << zvcli::fixIdOutcomeName(lastFix.shownOutcome());
        std::size_t run = 99;
        ASSERT_NE(m.countedRecord("s.bin", &run), nullptr);
        EXPECT_EQ(run, c.countedRun);
    }
}

// A report run shows a file-name conflict as the real run would end it.
TEST_F(RunModelTest, ReportRunEndsAConflictAsTheRealRun)
{
    say(STATE_REPORT_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 1), package("B", 1)}), false);
    say(STATE_FIXID_BEGIN, "A:2:0");
    say(STATE_REPORT_FILE_NEEDED, "A:same.bin");
    Korvex::FileOutcome conflict;
    conflict.fixId = "B";
    conflict.fileName = "same.bin";
    conflict.status = FILE_OUTCOME_CONFLICT;
    conflict.errorCode = ERR_FILE_NAME_CONFLICT;
    conflict.reason = "fix ID A stores same.bin with another SHA-1";
    auto said = model.onFileOutcome(conflict);
    say(STATE_REPORT_FILE_NEEDED, "B:same.bin");
    say(STATE_REPORT_COMPLETE, "");

    EXPECT_EQ(said.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(fix(0, 0).outcome, zvcli::FixIdOutcome::WouldFetch);
    EXPECT_EQ(fix(0, 1).outcome, zvcli::FixIdOutcome::Failed);
    EXPECT_EQ(fix(0, 1).files.at(0).outcome, zvcli::FileOutcome::Failed);
    EXPECT_EQ(zvcli::fixIdResultText(fix(0, 1)), "failed: File name conflict");
    EXPECT_EQ(model.totals().failed, 1);
}

// Facts of the files may come before the content node: the records keep
// them and take the node's order.
TEST_F(RunModelTest, RunFilesBeforeTheNodeAndDeclaredSizes)
{
    std::vector<Korvex::FileFacts> files(3);
    files[0].fixId = "B", files[0].fileName = "b.bin", files[0].declaredBytes = 10;
    files[1].fixId = "A", files[1].fileName = "a.bin", files[1].declaredBytes = 3 * 1024 + 5;
    files[2].fixId = "A", files[2].fileName = "a.txt";  // not declared
    model.onRunFiles(files);
    model.onContentNode(node({package("A", 0), package("B", 0)}), true);
    ASSERT_EQ(model.runs().size(), 1u);
    ASSERT_EQ(fix(0, 0).package.fixId, "A");
    ASSERT_EQ(fix(0, 0).files.size(), 2u);
    EXPECT_EQ(fix(0, 0).files[0].sizeKiB, 3);
    EXPECT_TRUE(fix(0, 0).files[0].sizeKnown);
    EXPECT_FALSE(fix(0, 0).files[1].sizeKnown);
    EXPECT_EQ(fix(0, 1).files.at(0).sizeKiB, 1);  // any byte makes a KiB
    EXPECT_EQ(model.totals().files, 3);
    EXPECT_EQ(model.totals().totalKiB, 4);
    // Messages after the node land on the same records.
    say(STATE_FILE_SIZE, "A:a.bin:3");
    say(STATE_FILE_PROGRESS, "A:a.bin:2:3:2:0");
    EXPECT_EQ(model.filesInFlight().size(), 1u);
    EXPECT_EQ(model.totals().doneKiB, 2);
}

// The model keeps a URL in two parts, the first shared by the run's files:
// each file gets back its own URL, whatever its shape, and a file's outcome
// that names another URL replaces it.
TEST_F(RunModelTest, EveryFileKeepsItsOwnUrl)
{
    const struct {
        const char* name;
        const char* url;
    } cases[] = {
        {"a.bin", "https://h/d/a.bin"},
        {"b.bin", "https://h/d/b.bin"},            // the same beginning as a.bin's
        {"c.bin", "https://h/d/other.bin"},        // another name on the server
        {"d.bin", "https://h/d/d.bin?t=******"},   // more after the name
        {"e.bin", "https://g/d/e.bin"},            // another host
        {"f.bin", "f.bin"},                        // no slash at all
        {"g.bin", "https://h/d/"},                 // nothing after the last slash
        {"h.bin", ""},                             // not told
    };
    std::vector<Korvex::FileFacts> files;
    for (const auto& c : cases) files.push_back(Korvex::FileFacts{"A", c.name, c.url, "", 1, "Fix"});
    model.onRunFiles(files);
    ASSERT_EQ(fix(0, 0).files.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(model.url(fix(0, 0).files[i]), cases[i].url) << cases[i].name;

    Korvex::FileOutcome moved;
    moved.fixId = "A";
    moved.fileName = "a.bin";
    moved.status = Korvex::FILE_OUTCOME_FETCHED;
    moved.url = "https://mirror/d/a.bin";
    model.onFileOutcome(moved);
    EXPECT_EQ(model.url(fix(0, 0).files[0]), "https://mirror/d/a.bin");
    EXPECT_EQ(model.url(fix(0, 0).files[1]), "https://h/d/b.bin");
    moved.fileName = "b.bin";
    moved.url.clear();  // an outcome without a URL keeps the declared one
    model.onFileOutcome(moved);
    EXPECT_EQ(model.url(fix(0, 0).files[1]), "https://h/d/b.bin");
}

// The session applies most messages on a thread of its own but a run's
// content node and file list where they are told: all of them must reach
// the model and the view in the order the library told them. Each round
// tells the node right after the target message, while the apply thread
// most likely still waits for its next look at the queue.
TEST(ProgressSessionTest, AppliesWhatIsToldInTheOrderTold)
{
    class Recorder : public zvcli::ProgressView {
    public:
        explicit Recorder(std::vector<std::string>& lines) : lines_(lines) {}
        void onEvent(const zvcli::RunModel&, const zvcli::ModelEvent& event, Clock::time_point) override
        {
            if (!event.text.empty()) lines_.push_back(event.text);
        }

    private:
        std::vector<std::string>& lines_;
    };
    auto package = [](const std::string& id) {
        _PACKAGEDATA p;
        p.fixId = id;
        p.sizeKiB = 1;
        return p;
    };
    for (int round = 0; round < 20; ++round) {
        zvtooltest::ScratchDir downloads;
        std::vector<std::string> lines;
        zvcli::ProgressSession session(std::make_unique<Recorder>(lines), downloads.path());
        session.start();
        session.onStateMessage(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64", 0);
        ContentNode node;
        node.machineType = "7X06";
        node.operatingSystem = "RHEL 7 x64";
        node.fixIdCount = 2;
        node.packages = {package("A"), package("B")};
        session.onContentNode(node, true);
        session.onStateMessage(STATE_FIXID_PRESENT, "B:2:1", 0);
        session.onRunFiles({Korvex::FileFacts{"A", "a.bin", "https://h/a.bin", "", 1024, "Fix"},
                            Korvex::FileFacts{"A", "a.txt", "https://h/a.txt", "", 10, "Fix"}});
        session.onStateMessage(STATE_FIXID_BEGIN, "A:2:1", 0);
        session.onStateMessage(STATE_FILE_SIZE, "A:a.txt:1", 0);
        Korvex::FileOutcome outcome;
        outcome.fixId = "A";
        outcome.fileName = "a.txt";
        outcome.status = Korvex::FILE_OUTCOME_FAILED;
        outcome.reason = "the server refused the file";
        outcome.httpStatus = 404;
        session.onFileOutcome(outcome);
        session.onStateMessage(STATE_FILE_FAILURE, "A:a.txt", 0);
        session.onStateMessage(STATE_FILE_SIZE, "A:a.bin:1", 0);
        outcome.fileName = "a.bin";
        outcome.status = Korvex::FILE_OUTCOME_FETCHED;
        outcome.reason.clear();
        outcome.httpStatus = 200;
        outcome.actualSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
        outcome.bytesWritten = 1000;
        session.onFileOutcome(outcome);
        session.onStateMessage(STATE_FILE_SUCCESS, "A:a.bin", 0);
        session.onStateMessage(STATE_FIXID_FAILURE, "A:2:2:Failure", 0);
        session.onStateMessage(STATE_ERROR, "a download failed", 5);
        session.stop();

        const std::vector<std::string> want = {
            "target 7X06 / RHEL 7 x64",
            "found 2 fix IDs (2 KiB) for 7X06 / RHEL 7 x64",
            "fix ID B: already present [1/2 fix IDs done]",
            "2 files in this run after filtering",
            "fix ID A: started [1/2 fix IDs done]",
            "file a.txt: downloading 1 KiB",
            "file a.txt of fix ID A failed: the server refused the file (HTTP status 404)",
            "file a.bin: downloading 1 KiB",
            "file a.bin: fetched 1000 bytes, no SHA-1 to verify",
            "file a.bin: done",
            "fix ID A: failed: Failure [2/2 fix IDs done]",
            "error: a download failed (run result 5)",
        };
        ASSERT_EQ(lines, want) << "round " << round;
        const zvcli::RunModel& model = session.model();
        ASSERT_EQ(model.runs().size(), 1u) << "round " << round;
        const zvcli::RunRecord& run = model.runs()[0];
        EXPECT_EQ(run.target, "7X06:RHEL 7 x64");
        EXPECT_FALSE(run.complete);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].value, 5);
        ASSERT_EQ(run.fixIds.size(), 2u);
        EXPECT_EQ(run.fixIds[0].outcome, zvcli::FixIdOutcome::Failed);
        EXPECT_EQ(run.fixIds[1].outcome, zvcli::FixIdOutcome::Present);
        ASSERT_EQ(run.fixIds[0].files.size(), 2u);
        const zvcli::FileRecord& fetched = run.fixIds[0].files[0];
        const zvcli::FileRecord& failed = run.fixIds[0].files[1];
        EXPECT_EQ(model.url(fetched), "https://h/a.bin");
        EXPECT_EQ(fetched.outcome, zvcli::FileOutcome::Fetched);
        EXPECT_EQ(fetched.fetchedBytes, 1000);
        EXPECT_EQ(fetched.actualSha1.text(), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
        EXPECT_EQ(fetched.failure, nullptr);
        EXPECT_EQ(failed.outcome, zvcli::FileOutcome::Failed);
        ASSERT_NE(failed.failure, nullptr);
        EXPECT_EQ(failed.failure->httpStatus, 404);
        EXPECT_TRUE(failed.actualSha1.empty());
    }
}

// A failed query asked about nothing: its fix IDs are not "not found".
TEST_F(RunModelTest, NotFoundOnlyForFixIdsAServiceAnswered)
{
    Korvex::QueryFacts failed;
    failed.endpoint = "https://127.0.0.1:1/x";
    failed.result = RUN_QUERY_FAILED;
    failed.reason = "cannot connect to 127.0.0.1 port 1";
    auto said = model.onQuery(failed);
    EXPECT_EQ(said.level, zvcli::ModelEvent::Error);
    EXPECT_EQ(model.missingFixIds({"X", "Y"}), std::vector<std::string>{});

    zvcli::RunModel answered{downloads.path()};
    Korvex::QueryFacts facts;
    facts.endpoint = "https://127.0.0.1:2/x";
    facts.fixIdsNotFound = {"Y"};
    auto notFound = answered.onQuery(facts);
    EXPECT_EQ(notFound.text, "not found: Y");
    answered.onContentNode(node({package("X", 1)}), true);
    EXPECT_EQ(answered.missingFixIds({"x", "Y", "Z"}), (std::vector<std::string>{"Y", "Z"}));

    const std::string summary = zvcli::formatSummary(model, {}, RUN_QUERY_FAILED);
    EXPECT_NE(summary.find("Query to https://127.0.0.1:1/x failed: cannot connect to 127.0.0.1 port 1\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Totals: no fix IDs, 0 bytes fetched\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("()"), std::string::npos) << summary;
}

// The texts of the passes as the library's back ends send them: runs with
// nothing to fetch (no target, no operating system) still announce their
// passes, and reach no service.
std::vector<std::string> passTextsOfTheLibrary()
{
    class Passes : public AcquireCallbackIfc {
    public:
        void onStateMessage(StateType state, std::string text, int) override
        {
            if (state == STATE_ACQUIRE_PASS) texts.push_back(text);
        }
        void onContentNode(ContentNode, bool) override {}
        std::vector<std::string> texts;
    } passes;
    zvtooltest::ScratchDir downloads;
    AcquireManager quillon(SERVER_QUILLON);
    quillon.SetCallbackIfc(&passes);
    quillon.SetDownloadPath(downloads.path());
    quillon.SetCountryCode({"US", ""});
    quillon.StartDownload("");
    zvtooltest::ScratchDir root;
    AcquireManager orv(SERVER_ORV);
    orv.SetCallbackIfc(&passes);
    orv.SetDownloadPath(downloads.path());
    orv.SetMachineTypes({"7X06", ""});
    orv.StartDownload(root.path());
    return passes.texts;
}

TEST_F(RunModelTest, PassesInWords)
{
    const std::vector<std::string> words = {
        "pass for country code US",  "pass for country code US done",  "pass without a country code",
        "pass without a country code done", "pass for machine type 7X06", "pass for machine type 7X06 done",
        "pass for any machine type", "pass for any machine type done",
    };
    const std::vector<std::string> texts = passTextsOfTheLibrary();
    ASSERT_EQ(texts.size(), words.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(say(STATE_ACQUIRE_PASS, texts[i]).text, words[i]) << texts[i];
    EXPECT_EQ(say(STATE_ACQUIRE_PASS, "something else").text, "something else") << "shown as it came";
    // The orv back end's notes about its own worker slots say nothing to a user.
    model.onContentNode(node({package("A", 1)}), true);
    EXPECT_EQ(say(STATE_SLOT_WITHDRAWN, "After adjusting, available threadSlot count is: 3").level,
              zvcli::ModelEvent::None);
    EXPECT_EQ(say(STATE_SLOT_WITHDRAWN, "A:  push a.bin in cache again").level, zvcli::ModelEvent::None);
    EXPECT_EQ(say(STATE_SLOT_WITHDRAWN, "A:a.bin:timed out").text, "fix ID A: a.bin:timed out; trying again");
}

// The end of the summary: time, rate and directory; a report run says what
// it would fetch instead of calling the acquisition a success.
TEST_F(RunModelTest, SummaryEndsWithTimeRateAndWhatAReportWouldFetch)
{
    say(STATE_REPORT_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package("A", 3)}), false);
    std::vector<Korvex::FileFacts> files(2);
    files[0].fixId = "A", files[0].fileName = "a.bin", files[0].declaredBytes = 3000;
    files[1].fixId = "A", files[1].fileName = "a.xml", files[1].declaredBytes = 72;
    model.onRunFiles(files);
    say(STATE_REPORT_FILE_NEEDED, "A:a.bin");
    say(STATE_REPORT_FILE_NEEDED, "A:a.xml");
    say(STATE_REPORT_COMPLETE, "");
    zvcli::SummaryContext report{{}, std::nullopt, 2.0, "/abs/downloads", true};
    const std::string text = zvcli::formatSummary(model, report, 0);
    EXPECT_EQ(text.find("the acquisition succeeded"), std::string::npos) << text;
    EXPECT_NE(text.find("Run result 0 (RUN_SUCCESS): the report is complete\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "Would fetch 2 files, 3 KiB into /abs/downloads\n");
    EXPECT_NE(text.find("Time: 2.0 s\n"), std::string::npos) << text;

    zvcli::RunModel fetched{downloads.path()};
    fetched.onContentNode(node({package("A", 4)}), true);
    zvtooltest::writeFile(downloads.file("a.bin"), std::string(4096, 'a'));
    fetched.onStateMessage(STATE_FILE_SIZE, "A:a.bin:4", 0);
    fetched.onStateMessage(STATE_FILE_SUCCESS, "A:a.bin", 0);
    const std::string run = zvcli::formatSummary(fetched, {{}, std::nullopt, 2.0, "/abs/downloads", false}, 0);
    EXPECT_NE(run.find("Time: 2.0 s, 2 KiB/s on average\n"), std::string::npos) << run;
    EXPECT_EQ(run.substr(run.rfind('\n', run.size() - 2) + 1), "Fetched 1 file, 4 KiB into /abs/downloads\n") << run;
}

// The summary at a terminal's width: no line passes it, a failure's reason
// wraps within its own column, and the totals break only between parts.
TEST_F(RunModelTest, SummaryFitsEveryWidth)
{
    const std::string id = "vrnly-uefi-tse1a-2.40-anyos";
    const std::string file = "vrnly_fw_uefi_tse1a-2.40_anyos_noarch.uxz";
    const std::string reason = "Connection timed out after 300000 milliseconds while reading the body";
    say(STATE_TARGET_BEGIN, "7X06:RHEL 7 x64");
    model.onContentNode(node({package(id, 2048), package("B", 4), package("C", 4)}), true);
    say(STATE_FILE_SIZE, id + ":" + file + ":2048");
    say(STATE_FILE_FAILURE, id + ":" + file);
    Korvex::FileOutcome outcome;
    outcome.fixId = id;
    outcome.fileName = file;
    outcome.status = FILE_OUTCOME_FAILED;
    outcome.reason = reason;
    model.onFileOutcome(outcome);
    say(STATE_FIXID_FAILURE, id + ":1:1:" + reason);
    say(STATE_FILE_SIZE, "B:b.bin:4");
    say(STATE_FILE_SUCCESS, "B:b.bin");
    say(STATE_FIXID_SUCCESS, "B:1:1");
    say(STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);
    zvcli::SummaryContext context{{"NOT-THERE"}, std::nullopt, 75.0,
                                  "/var/lib/fleet/updates/a-directory-name-that-is-long/downloads", false};
    const std::string unbounded = zvcli::formatSummary(model, context, RUN_DOWNLOAD_FAILED);
    const std::string totals = unbounded.substr(unbounded.find("Totals: "));
    const std::string wholeTotals = totals.substr(0, totals.find('\n'));
    // The failed fix ID's row: its result beside it, or below it when the
    // terminal is too narrow for a result column.
    const std::regex row("^  (" + id.substr(0, 8) + "\\S*) +(?:(failed:.*?) +)?1 +2.0 MiB$");

    for (int columns : {40, 60, 80, 120, 200}) {
        SCOPED_TRACE(columns);
        context.columns = columns;
        const std::string text = zvcli::formatSummary(model, context, RUN_DOWNLOAD_FAILED);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << line;
            lines.push_back(line);
        }
        // The reason continues on the result's own indentation.
        std::size_t at = 0;
        std::smatch m;
        while (at < lines.size() && !std::regex_search(lines[at], m, row)) ++at;
        ASSERT_LT(at, lines.size()) << text;
        const bool beside = m[2].matched;
        const std::size_t resultColumn = beside ? static_cast<std::size_t>(m.position(2)) : 4;
        std::string result = m[2];
        std::string idText = m[1];
        for (++at; at < lines.size() && lines[at].compare(0, 8, "      fa") != 0; ++at) {
            const std::string& line = lines[at];
            const std::size_t first = line.find_first_not_of(' ');
            if (first == 2) {  // the fix ID goes on in its own column
                std::string more = line.substr(2, beside ? resultColumn - 2 : std::string::npos);
                idText += more.substr(0, more.find(' '));
                if (!beside || line.size() <= resultColumn) continue;
            } else {
                EXPECT_EQ(first, resultColumn) << line;
            }
            result += (result.empty() ? "" : " ") + line.substr(resultColumn);
        }
        EXPECT_EQ(idText, id) << text;
        EXPECT_EQ(result, "failed: " + reason) << text;
        // The totals: the same words, no count parted from what it counts.
        at = 0;
        while (at < lines.size() && lines[at].compare(0, 8, "Totals: ") != 0) ++at;
        ASSERT_LT(at, lines.size()) << text;
        std::string joined = lines[at];
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(joined.back()))) << joined;
        for (++at; at < lines.size() && lines[at].compare(0, 8, "        ") == 0; ++at) {
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(lines[at].back()))) << lines[at];
            joined += " " + lines[at].substr(8);
        }
        EXPECT_EQ(joined, wholeTotals);
        if (columns >= 200) EXPECT_EQ(text, unbounded);  // room for every line whole
    }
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

// At every width: no line reaches the last column, two files shown at
// once never share a label (these names differ only in the middle, or only
// near the end), the bar is of use from 80 columns on, and the totals line
// is shortened by its parts, never cut.
TEST_F(RunModelTest, LiveFrameAtEveryWidthKeepsFilesApart)
{
    const std::vector<std::string> names = {
        "vrnly_fw_uefi_tse1a-2.40_anyos_noarch.uxz",  // 41 characters
        "vrnly_fw_uefi_tse1b-2.40_anyos_noarch.uxz",
        "vrnly_fw_uefi_tse1a-2.40_anyos_noarch.xml",
        "readme.txt",
    };
    std::vector<_PACKAGEDATA> packages;
    for (std::size_t i = 0; i < names.size(); ++i) packages.push_back(package("F" + std::to_string(i), 10));
    model.onContentNode(node(packages), true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string id = "F" + std::to_string(i);
        say(STATE_FILE_SIZE, id + ":" + names[i] + ":10");
        say(STATE_FILE_PROGRESS, id + ":" + names[i] + ":5:10:1:0");
    }
    // "  LABEL [BAR] NN%..." or, without a bar, "  LABEL NN%..."
    const std::regex fileLine(R"(^  (\S+) +(?:\[([=> ]*)\] +)?[0-9]+%)");
    struct Case {
        int columns;
        bool wholeNames;
        int barAtLeast;  // 0: no bar
        bool sizes;
        const char* totals;
    };
    const Case cases[] = {
        {200, true, 24, true, "fix IDs 0/4  20 KiB of 40 KiB  1.5 MiB/s  0:00 left"},
        {120, true, 24, true, "fix IDs 0/4  20 KiB of 40 KiB  1.5 MiB/s  0:00 left"},
        {80, false, 20, true, "fix IDs 0/4  20 KiB of 40 KiB  1.5 MiB/s  0:00 left"},
        {60, false, 10, false, "fix IDs 0/4  20 KiB of 40 KiB  1.5 MiB/s  0:00 left"},
        {40, false, 10, false, "fix IDs 0/4  20 KiB of 40 KiB"},
        {24, false, 0, false, "0/4  20 KiB/40 KiB"},
        {16, false, 0, false, "0/4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const auto lines = zvcli::liveFrame(model, {1536.0, c.columns, 8});
        ASSERT_EQ(lines.size(), 1 + names.size());
        EXPECT_EQ(lines[0], c.totals);
        std::set<std::string> labels;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << line;
            if (c.columns <= 16) continue;  // no room for the whole line
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, fileLine)) << line;
            EXPECT_TRUE(labels.insert(m[1]).second) << "label shown twice: " << line;
            EXPECT_EQ(m[1] == names[i - 1], c.wholeNames || names[i - 1] == "readme.txt") << line;
            if (c.barAtLeast > 0) EXPECT_GE(m[2].length(), static_cast<std::size_t>(c.barAtLeast)) << line;
            else EXPECT_FALSE(m[2].matched) << line;
            EXPECT_EQ(line.find("5 KiB of 10 KiB") != std::string::npos, c.sizes) << line;
        }
        EXPECT_LT(lines[0].size(), static_cast<std::size_t>(c.columns)) << lines[0];
    }
}

// Names that no cut keeps apart (or the same name twice) get their line's
// number; a cut name keeps the side where it differs from the others.
TEST(ProgressLabelsTest, NoTwoLabelsAlike)
{
    const std::string a = "vrnly_fw_uefi_tse1a-2.40_anyos_noarch.uxz";
    const std::string b = "vrnly_fw_uefi_tse1b-2.40_anyos_noarch.uxz";
    const struct {
        std::vector<std::string> names;
        std::size_t width;
        std::vector<std::string> labels;
    } cases[] = {
        {{a, "short.bin"}, 20, {"vrnly_fw...oarch.uxz", "short.bin"}},
        {{a, b}, 30, {"vrnly_fw_uefi_tse1a...arch.uxz", "vrnly_fw_uefi_tse1b...arch.uxz"}},
        {{a, a.substr(0, 38) + "xml"}, 20, {"vrnly_fw...oarch.uxz", "vrnly_fw...oarch.xml"}},
        {{a, b}, 12, {"vrnl...uxz~1", "vrnl...uxz~2"}},  // the difference is out of reach
        {{"same.bin", "same.bin"}, 20, {"same.bin~1", "same.bin~2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names) + " in " + std::to_string(c.width));
        const auto labels = zvcli::distinctLabels(c.names, c.width);
        EXPECT_EQ(labels, c.labels);
        for (const auto& label : labels) EXPECT_LE(label.size(), c.width) << label;
    }
}

TEST(ProgressLinesTest, FailuresInColourOnlyWhenAsked)
{
    zvcli::ModelEvent error{zvcli::ModelEvent::Error, "file a failed\x1b[2J"};
    zvcli::ModelEvent notable{zvcli::ModelEvent::Notable, "fix ID A: succeeded"};
    EXPECT_EQ(zvcli::eventLine(error, true), "\x1b[31mfile a failed?[2J\x1b[0m\n");
    EXPECT_EQ(zvcli::eventLine(error, false), "file a failed?[2J\n");
    EXPECT_EQ(zvcli::eventLine(notable, true), "fix ID A: succeeded\n");
    // --progress plain: each line after the UTC time it was shown at.
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(951782400999)};
    EXPECT_EQ(zvcli::plainLine(notable, false, when), "2000-02-29T00:00:00.999Z fix ID A: succeeded\n");
    EXPECT_EQ(zvcli::plainLine(error, true, when), "2000-02-29T00:00:00.999Z \x1b[31mfile a failed?[2J\x1b[0m\n");
}

TEST(ProgressLinesTest, RateFromTheFirstSecond)
{
    zvcli::RateMeter meter;
    const auto start = zvcli::RateMeter::Clock::now();
    meter.sample(start, 0);
    meter.sample(start + std::chrono::milliseconds(500), 100);
    EXPECT_LT(meter.kibPerSecond(), 0);
    meter.sample(start + std::chrono::milliseconds(1000), 300);
    EXPECT_DOUBLE_EQ(meter.kibPerSecond(), 300.0);
    // Over the last seconds only.
    for (int s = 2; s <= 10; ++s) meter.sample(start + std::chrono::seconds(s), 300);
    EXPECT_DOUBLE_EQ(meter.kibPerSecond(), 0.0);
}

}  // namespace
