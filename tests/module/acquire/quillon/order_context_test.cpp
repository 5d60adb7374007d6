// The order context: settings, the query it posts, and the packages it
// builds from an answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <stdlib.h>

#include <boost/property_tree/exceptions.hpp>

#include "queryLogCapture.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "netUtil.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace {


PackageFile makeFile(const std::string& url, const std::string& size = "1", bool protect = false)
{
    PackageFile file;
    file.type = "Fix";
    file.description = "about " + url;
    file.url = url;
    file.fileHash = "hash of " + url;
    file.size = size;
    file.protect = protect;
    return file;
}

// The component id follows from the fix id ("fix1" gives "comp-fix1"), so one expected value is
// enough to check both.
QuillonPackage makePackage(const std::string& fixId, const std::vector<PackageFile>& files)
{
    QuillonPackage package;
    package.setFixid(fixId);
    package.setComponentid("comp-" + fixId);
    package.setFiles(files);
    return package;
}

// The message is set even for code 0. It only matters in tests that pass another code and then
// look for the text in the log.
QuillonQueryResult resultOf(const std::vector<QuillonPackage>& packages, int code = 0)
{
    QuillonQueryResult result;
    result.setResultCode(code);
    result.setMessage("service says no");
    result.setQuillonPackage(packages);
    return result;
}

TEST(OrderContextSettings, ProxyIsOffUntilSetEvenWithAnEmptyHost)
{
    VarnelUpdateOrderContext context;
    NetProxy proxy = context.getProxy();
    EXPECT_FALSE(proxy.enabled);
    EXPECT_EQ(0, proxy.port);
    EXPECT_FALSE(proxy.proxyInsecure);
    // The joined string is empty only if each of the five parts is, so one check covers them.
    EXPECT_EQ("", proxy.host + proxy.user + proxy.password + proxy.proxyCACert + proxy.protocol);
    EXPECT_EQ(0, context.GetTimeout());
    EXPECT_FALSE(context.getInsecure());
    EXPECT_EQ("", context.getCACert());

    // The enabled flag records that setProxy was called, not that the host is usable: an empty
    // host still turns it on, and the other values are kept as given.
    context.setProxy("", "u", "p", 3128, "/ca.pem", "http", true);
    proxy = context.getProxy();
    EXPECT_TRUE(proxy.enabled);
    EXPECT_EQ("", proxy.host);
    EXPECT_EQ("u", proxy.user);
    EXPECT_EQ("p", proxy.password);
    EXPECT_EQ(3128, proxy.port);
    EXPECT_EQ("/ca.pem", proxy.proxyCACert);
    EXPECT_EQ("http", proxy.protocol);
    EXPECT_TRUE(proxy.proxyInsecure);
}

TEST(OrderContextSettings, LowSpeedTimeIsSixtyUntilAPositiveValueIsSet)
{
    VarnelUpdateOrderContext context;
    EXPECT_EQ(60, context.getLowSpeedTime());
    context.setLowSpeedTime(5);
    EXPECT_EQ(5, context.getLowSpeedTime());
    // Zero would switch libcurl's limit off; it and negatives are ignored.
    context.setLowSpeedTime(0);
    // After 5 has been set, the ignored values must leave 5 in place and not bring back the
    // default of 60.
    context.setLowSpeedTime(-1);
    EXPECT_EQ(5, context.getLowSpeedTime());
}

TEST(OrderBuild, NonZeroResultCodeBuildsNothing)
{
    VarnelUpdateOrderContext context;
    LogCapture log;
    // The answer does hold a package with a file, so the empty result below comes from code 3
    // alone. 11 is the return value for an error reported by the service itself.
    EXPECT_EQ(11, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile("https://h/a")})}, 3)));
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    EXPECT_TRUE(log.has("quillon query result error: service says no"));
}

TEST(OrderBuild, OnePackagePerFileInAnswerOrder)
{
    VarnelUpdateOrderContext context;
    LogCapture log;
    // The middle package has no files and so adds nothing: 2 + 0 + 2 files give the four entries
    // expected below. It also shows that an empty package does not stop the ones after it.
    const QuillonQueryResult result = resultOf({
        makePackage("fix1", {makeFile("https://h/1/a.bin", "100"), makeFile("https://h/1/b.xml", "200")}),
        makePackage("empty", {}),
        makePackage("fix2", {makeFile("https://h/2/c.exe", "300"), makeFile("https://h/2/d.txt", "400")}),
    });
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(result));
    EXPECT_TRUE(log.has("quillon query result code is: 0 (success)."));

    // The vector is a local copy, but its pointers lead to packages the context owns. They must
    // not be deleted here, nor used once the context has freed them.
    const std::vector<VarnelUpdatePackage*> packages = context.getVarnelUpdatePackages();
    const struct {
        const char* fixId;
        const char* name;
        std::int64_t size;
    } expected[] = {
        {"fix1", "a.bin", 100}, {"fix1", "b.xml", 200}, {"fix2", "c.exe", 300}, {"fix2", "d.txt", 400}};
    ASSERT_EQ(4u, packages.size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const VarnelUpdatePackage& p = *packages[i];
        EXPECT_EQ(expected[i].fixId, p.getUpdateId());
        EXPECT_EQ(expected[i].name, p.getDownloadFilename());
        EXPECT_EQ(expected[i].size, p.getSize());
        EXPECT_EQ(std::string("comp-") + expected[i].fixId, p.getComponent());
        EXPECT_EQ("Fix", p.FileType());
        // The build leaves the directory empty. It has to be set before a download, because
        // genfilehandler refuses an empty path.
        EXPECT_EQ("", p.getDownloadPathname());
        EXPECT_TRUE(p.isDownloadEnabled());
        EXPECT_EQ(0, p.getErrorCode());
        EXPECT_FALSE(p.isProtect());
    }
    EXPECT_EQ("about https://h/1/b.xml", packages[1]->getDescription());
    EXPECT_EQ("hash of https://h/2/c.exe", packages[2]->getFileHash());

    // A second build appends.
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("fix3", {makeFile("https://h/e")})})));
    // The four packages from the first build stay in front, so the new one is found at index 4.
    ASSERT_EQ(5u, context.getVarnelUpdatePackages().size());
    EXPECT_EQ("fix3", context.getVarnelUpdatePackages()[4]->getUpdateId());
}

// Without protect, the URL is cut at "?__token__=" before the part after the last slash is taken,
// so a slash inside the token does no harm: "file.bin?__token__=abc/def" gives "file.bin". With
// protect nothing is cut, and the same URL gives "def". Other queries such as "?x=1" stay in the
// name in either case shown.
TEST(OrderBuild, FileNameFromTheUrl)
{
    const struct {
        const char* url;
        bool protect;
        const char* name;
        // True where a token was cut from the name, which the build reports with a log line of its
        // own. Protected URLs keep their token and get no such line.
        bool tokenLine;
    } cases[] = {
        {"https://h/dir/file.bin", false, "file.bin", false},
        {"https://h/dir/file.bin?__token__=abc/def", false, "file.bin", true},
        {"https://h/dir/file.bin?__token__=abc", true, "file.bin?__token__=abc", false},
        {"https://h/dir/file.bin?__token__=abc/def", true, "def", false},
        {"https://h/dir/file.bin?x=1", false, "file.bin?x=1", false},
        {"file.bin", false, "file.bin", false},
        {"file.bin?__token__=t", false, "file.bin", true},
        {"https://h/dir/", false, "", false},
        {"https://h/dir/..", false, "..", false},
        {"", false, "", false},
    };
    // Builds append, so each case needs a fresh context; otherwise index 0 would still hold the
    // package of the first case.
    for (const auto& c : cases) {
        VarnelUpdateOrderContext context;
        LogCapture log;
        ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile(c.url, "1", c.protect)})})));
        ASSERT_EQ(1u, context.getVarnelUpdatePackages().size());
        const VarnelUpdatePackage& p = *context.getVarnelUpdatePackages()[0];
        EXPECT_EQ(c.name, p.getDownloadFilename()) << c.url << " protect " << c.protect;
        EXPECT_EQ(c.protect, p.isProtect());
        // Comparing with the flag checks both directions: the line must be there when a token was
        // cut and must be missing when none was.
        EXPECT_EQ(c.tokenLine, log.has(std::string("Build package which download URL have token, and the file name is:") +
                                       c.name))
            << c.url;
    }
}

// Leading blanks and a plus sign are accepted and reading stops at the first character that is no
// digit, so "1.5" gives 1. The largest 64-bit value is a valid size and must be told apart from an
// overflow, which gives 0. 5368709120 is 5 GiB and would not fit in 32 bits.
TEST(OrderBuild, SizeIsTheLeadingDecimalNumber)
{
    const struct {
        const char* text;
        std::int64_t size;
    } cases[] = {
        {"1048576", 1048576},
        {"12abc", 12},
        {"  42", 42},
        {"+7", 7},
        // A negative size or one beyond 64 bits is unknown, not exabytes.
        {"-5", 0},
        {"99999999999999999999999", 0},
        {"-99999999999999999999999", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"5368709120", 5368709120LL},
        {"abc", 0},
        {"", 0},
        {"1.5", 1},
    };
    for (const auto& c : cases) {
        VarnelUpdateOrderContext context;
        ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile("https://h/a", c.text)})})));
        // The access through at() throws if the build made no package, where an index would read
        // past the end.
        EXPECT_EQ(c.size, context.getVarnelUpdatePackages().at(0)->getSize()) << '"' << c.text << '"';
    }
}

// The list must be emptied along with the packages. Pointers left behind would be deleted again by
// the second call or by the destructor.
TEST(OrderBuild, FreeingTwiceIsHarmless)
{
    VarnelUpdateOrderContext context;
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(
                     resultOf({makePackage("f", {makeFile("https://h/a"), makeFile("https://h/b")})})));
    ASSERT_EQ(2u, context.getVarnelUpdatePackages().size());
    context.freeVarnelUpdatePackages();
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    context.freeVarnelUpdatePackages();
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    // The destructor frees what a later build made (leaks show under ASan).
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("g", {makeFile("https://h/c")})})));
}

// Orders against a service on loopback.
const char* const kServicePath = "/services/ContentService/SearchDrivers";

// Builds one entry of the answer's "Data" array. The texts are spliced in without escaping, so ids
// and names must be free of quotes and backslashes. An empty list of names gives an empty "Files"
// array.
std::string packageJson(const std::string& fixId, const std::vector<std::string>& names)
{
    std::string files;
    for (const std::string& name : names) {
        files += std::string(files.empty() ? "" : ", ") + "{\"Type\": \"Fix\", \"Description\": \"d\", \"URL\": " +
                 "\"https://h/" + name + "\", \"FileHash\": \"h\", \"Size\": \"5\"}";
    }
    return "{\"Type\": \"Driver\", \"FixID\": \"" + fixId +
           "\", \"ComponentID\": \"c\", \"Submitter\": \"s\", \"SubmitterVersion\": \"1\", "
           "\"SupersedesFixIDs\": [], \"RequisitesFixIDs\": [], \"FixIdGroup\": [], \"Files\": [" +
           files + "]}";
}

class OrderAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvtest::writeFile(config, "ACQUIRE_SERVER_URL = " + server.url(kServicePath) + "\n");
        setenv("ZEVAVORURI_CONFIG", config.c_str(), 1);
        context.setCACert(zvtest::TestCertificates::get().caFile());
    }
    // Empty: no file, not the machine's own.
    void TearDown() override { setenv("ZEVAVORURI_CONFIG", "", 1); }

    // The tail is placed after the closing bracket of "Data", so it has to bring its own leading
    // comma. The message contains the code, so 3 gives "msg 3" and can be found in the log.
    void answer(int code, const std::string& data, const std::string& tail = "")
    {
        server.route("POST", kServicePath)
            .body("{\"ResultCode\": " + std::to_string(code) + ", \"Message\": \"msg " + std::to_string(code) +
                  "\", \"Data\": [" + data + "]" + tail + "}");
    }

    // Joins fix id and file name, as in "p1/a.bin", so that one comparison checks the grouping,
    // the names and the order.
    std::vector<std::string> orderedNames() const
    {
        std::vector<std::string> names;
        for (VarnelUpdatePackage* p : context.getVarnelUpdatePackages()) {
            names.push_back(p->getUpdateId() + "/" + p->getDownloadFilename());
        }
        return names;
    }

    // Must stay ahead of config, whose initializer calls dir.file(); members are initialized in
    // the order of their declaration.
    zvtest::TempDir dir{"zv-order"};
    std::string config = dir.file("zevavoruri.conf");
    zvtest::TestHttpsServer server;
    VarnelUpdateOrderContext context;
};

// The expected body comes from the same JSON generator, so this checks which setting lands in
// which query field, not the JSON format itself.
TEST_F(OrderAgainstService, PostsTheCurrentSettings)
{
    // An answer with code 0 and no packages counts as success, so both orders below return 0.
    answer(0, "");
    context.setIsLatest(true);
    context.setTargetInfos({{"7X06", "RHEL 8", "S1"}, {"7Z70", "", ""}});
    context.setUpdateIds({"a", "b", "c"});
    context.setQueryType("Target");
    context.setSubmitter("tool", "5.20");
    context.setCountryCode("US");
    context.setIncludeData(true);
    context.setIncludeMetaData(true);
    context.setIncludeRequisites(true);
    context.setIncludeSupersedes(true);
    context.setSelectSupersedes(2);
    context.setCategory("Firmware");
    context.setXmlUpdateType("All");
    context.setRestriction("R");
    ASSERT_EQ(0, context.orderUpdates());

    QueryParameter expected;
    expected.setIsLatest(true);
    expected.setTargetInfo({{"7X06", "RHEL 8", "S1"}, {"7Z70", "", ""}});
    expected.setFixIds({"a", "b", "c"});
    expected.setQueryType("Target");
    expected.setSubmitterName("tool");
    expected.setSubmitterVersion("5.20");
    expected.setCountryCode("US");
    expected.setIsIncludeData(true);
    expected.setIsIncludeMetaData(true);
    expected.setIsIncludeRequisites(true);
    expected.setSelectSupersedes(2);
    expected.setCategory("Firmware");
    expected.setXmlUpdateType("All");
    expected.setRestriction("R");
    std::string text;
    ASSERT_TRUE(JsonInterface::GenerateJsonStr(expected, text));
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_EQ(text, server.requests()[0].body);

    // Lists are replaced, not appended, when the order runs again.
    context.setTargetInfos({{"7D2V", "SLES 15", ""}});
    context.setUpdateIds({});
    context.setCountryCode("");
    // Only three settings changed. The others must be sent again as they were, which is why the
    // same expected object is updated and not rebuilt.
    ASSERT_EQ(0, context.orderUpdates());
    expected.setTargetInfo({{"7D2V", "SLES 15", ""}});
    expected.setFixIds({});
    expected.setCountryCode("");
    ASSERT_TRUE(JsonInterface::GenerateJsonStr(expected, text));
    ASSERT_EQ(2u, server.requestCount());
    EXPECT_EQ(text, server.requests()[1].body);
}

TEST_F(OrderAgainstService, TwoPackagesOfTwoFilesInOrder)
{
    answer(0, packageJson("p1", {"a.bin", "b.bin"}) + ", " + packageJson("p2", {"c.bin", "d.bin"}));
    LogCapture log;
    EXPECT_EQ(0, context.orderUpdates());
    EXPECT_EQ((std::vector<std::string>{"p1/a.bin", "p1/b.bin", "p2/c.bin", "p2/d.bin"}), orderedNames());
    EXPECT_TRUE(log.has("successfully build varnel update package vector"));
}

TEST_F(OrderAgainstService, ServiceResultCodeGivesQueryResultError)
{
    // The answer carries a usable package along with code 3, to show that the code alone keeps it
    // from being built.
    answer(3, packageJson("p1", {"a.bin"}));
    LogCapture log;
    EXPECT_EQ(11, context.orderUpdates());
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    EXPECT_TRUE(log.has("quillon query result error: msg 3"));
    EXPECT_TRUE(log.has("failed to build varnel update package vector"));
}

// Ids the service could not find lead to 12 without discarding what it did find: with code 0 the
// package p1 is still built, with code 3 nothing is.
TEST_F(OrderAgainstService, FixIdsWithoutPackagesGive12)
{
    const struct {
        int code;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"p1/a.bin"}},
        {3, {}},  // 12 wins over 11
    };
    for (const auto& c : cases) {
        VarnelUpdateOrderContext fresh;
        fresh.setCACert(zvtest::TestCertificates::get().caFile());
        answer(c.code, packageJson("p1", {"a.bin"}), ", \"FixIdsNotFound\": [\"gone\"]");
        // Keeps whatever the order prints out of the test's own output. GoogleTest allows one
        // stdout capture at a time, so it has to end before the next round starts.
        testing::internal::CaptureStdout();
        const int rc = fresh.orderUpdates();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(12, rc) << c.code;
        std::vector<std::string> names;
        for (VarnelUpdatePackage* p : fresh.getVarnelUpdatePackages()) {
            names.push_back(p->getUpdateId() + "/" + p->getDownloadFilename());
        }
        EXPECT_EQ(c.names, names) << c.code;
    }
}

TEST_F(OrderAgainstService, FailedPostIsPassedOn)
{
    // Replaces the address written by SetUp with a port nobody listens on. The order has to read
    // the file when it runs for this to take effect.
    zvtest::writeFile(config, "ACQUIRE_SERVER_URL = https://127.0.0.1:" + std::to_string(zvtest::pickFreePort()) +
                                  kServicePath + "\n");
    LogCapture log;
    EXPECT_EQ(2, context.orderUpdates());
    EXPECT_TRUE(log.has("failed to post to quillon REST api"));
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
}

TEST_F(OrderAgainstService, MalformedAnswerThrowsAndKeepsThePackages)
{
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("kept", {makeFile("https://h/k")})})));
    // The empty object in "Data" lacks the fields of a package. The parser's exception is not
    // turned into a return code, so callers of orderUpdates have to be ready for it.
    server.route("POST", kServicePath).body("{\"ResultCode\": 0, \"Message\": \"m\", \"Data\": [{}]}");
    EXPECT_THROW(context.orderUpdates(), boost::property_tree::ptree_bad_path);
    ASSERT_EQ(1u, context.getVarnelUpdatePackages().size());
    EXPECT_EQ("kept", context.getVarnelUpdatePackages()[0]->getUpdateId());
}

}  // namespace
