// The order context: settings, the query it posts, and the packages it
// builds from an answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"

namespace {

// Builds query answers by hand, hands them to a fresh order context and checks the packages that
// come back, along with the proxy settings and some log lines. An answer is put together from the
// inside out: makeFile fills one file, makePackage groups files under a fix ID, and resultOf wraps
// the packages with a result code. buildVarnelUpdatePackages then adds to the context's own list,
// which the tests read as pointers, so those pointers must not be used after
// freeVarnelUpdatePackages. The log level and sink are shared by the whole process, so a
// LogCapture holds them only for its scope.
class LogCapture {
public:
    LogCapture() : previousLevel(Korvex::Log::GetMinLogLevel())
    {
        Korvex::Log::SetMinLogLevel(4);
        // The sink keeps a pointer to this object, so a capture has to stay where it was built for
        // as long as the sink is set.
        Korvex::Log::SetSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture()
    {
        // The sink has to go before the members do, or a later log line would be pushed into a
        // destroyed vector.
        Korvex::Log::SetSink(nullptr);
        Korvex::Log::SetMinLogLevel(previousLevel);
    }
    bool has(const std::string& text) const
    {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    unsigned previousLevel;
    std::vector<std::string> lines;
};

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

QuillonPackage makePackage(const std::string& fixId, const std::vector<PackageFile>& files)
{
    QuillonPackage package;
    package.setFixid(fixId);
    package.setComponentid("comp-" + fixId);
    package.setFiles(files);
    return package;
}

QuillonQueryResult resultOf(const std::vector<QuillonPackage>& packages, int code = 0)
{
    QuillonQueryResult result;
    result.setResultCode(code);
    // The message is set for code 0 as well; only the test with a non-zero code expects to find it
    // in the log.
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
    EXPECT_EQ("", proxy.host + proxy.user + proxy.password + proxy.proxyCACert + proxy.protocol);
    EXPECT_EQ(0, context.GetTimeout());
    EXPECT_FALSE(context.getInsecure());
    EXPECT_EQ("", context.getCACert());

    // The empty host is deliberate: calling setProxy is what turns the proxy on, not the presence
    // of a host name.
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

TEST(OrderBuild, NonZeroResultCodeBuildsNothing)
{
    VarnelUpdateOrderContext context;
    LogCapture log;
    // The answer carries a package with a usable file, so the empty list can only come from result
    // code 3. The returned 11 is the context's own code, not the one in the answer.
    EXPECT_EQ(11, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile("https://h/a")})}, 3)));
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    EXPECT_TRUE(log.has("quillon query result error: service says no"));
}

TEST(OrderBuild, OnePackagePerFileInAnswerOrder)
{
    VarnelUpdateOrderContext context;
    LogCapture log;
    // The package without files sits in the middle to show that it adds no entry and does not
    // disturb the order: 2 + 0 + 2 files give four packages.
    const QuillonQueryResult result = resultOf({
        makePackage("fix1", {makeFile("https://h/1/a.bin", "100"), makeFile("https://h/1/b.xml", "200")}),
        makePackage("empty", {}),
        makePackage("fix2", {makeFile("https://h/2/c.exe", "300"), makeFile("https://h/2/d.txt", "400")}),
    });
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(result));
    EXPECT_TRUE(log.has("quillon query result code is: 0 (success)."));

    const std::vector<VarnelUpdatePackage*> packages = context.getVarnelUpdatePackages();
    const struct {
        const char* fixId;
        const char* name;
        std::int64_t size;
    } expected[] = {
        {"fix1", "a.bin", 100}, {"fix1", "b.xml", 200}, {"fix2", "c.exe", 300}, {"fix2", "d.txt", 400}};
    // This has to be an ASSERT, because the loop indexes the four expected rows by the number of
    // packages found.
    ASSERT_EQ(4u, packages.size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const VarnelUpdatePackage& p = *packages[i];
        EXPECT_EQ(expected[i].fixId, p.getUpdateId());
        EXPECT_EQ(expected[i].name, p.getDownloadFilename());
        EXPECT_EQ(expected[i].size, p.getSize());
        EXPECT_EQ(std::string("comp-") + expected[i].fixId, p.getComponent());
        EXPECT_EQ("Fix", p.FileType());
        EXPECT_EQ("", p.getDownloadPathname());
        EXPECT_TRUE(p.isDownloadEnabled());
        EXPECT_EQ(0, p.getErrorCode());
        EXPECT_FALSE(p.isProtect());
    }
    EXPECT_EQ("about https://h/1/b.xml", packages[1]->getDescription());
    EXPECT_EQ("hash of https://h/2/c.exe", packages[2]->getFileHash());

    // A second build appends.
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("fix3", {makeFile("https://h/e")})})));
    ASSERT_EQ(5u, context.getVarnelUpdatePackages().size());
    EXPECT_EQ("fix3", context.getVarnelUpdatePackages()[4]->getUpdateId());
}

TEST(OrderBuild, FileNameFromTheUrl)
{
    // The protect flag decides whether the token is cut off before the name is taken from behind
    // the last slash. For "file.bin?__token__=abc/def" an unprotected file loses the token first
    // and becomes "file.bin"; a protected one keeps it, so the last slash lies inside the token
    // and the name is "def". Other queries such as "?x=1" stay in the name, and a URL that ends in
    // a slash gives an empty name.
    const struct {
        const char* url;
        bool protect;
        const char* name;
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
    for (const auto& c : cases) {
        // Builds append and captured lines pile up, so each case needs its own context and
        // capture; otherwise index 0 would still be the first case's package.
        VarnelUpdateOrderContext context;
        LogCapture log;
        ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile(c.url, "1", c.protect)})})));
        ASSERT_EQ(1u, context.getVarnelUpdatePackages().size());
        const VarnelUpdatePackage& p = *context.getVarnelUpdatePackages()[0];
        EXPECT_EQ(c.name, p.getDownloadFilename()) << c.url << " protect " << c.protect;
        EXPECT_EQ(c.protect, p.isProtect());
        EXPECT_EQ(c.tokenLine, log.has(std::string("Build package which download URL have token, and the file name is:") +
                                       c.name))
            << c.url;
    }
}

TEST(OrderBuild, SizeIsTheLeadingDecimalNumber)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character, so
    // "1.5" gives 1 and text without leading digits gives 0. The value 5368709120 is 5 GiB, which
    // does not fit in 32 bits.
    const struct {
        const char* text;
        std::int64_t size;
    } cases[] = {
        {"1048576", 1048576},
        {"12abc", 12},
        {"  42", 42},
        {"+7", 7},
        {"-5", -5},
        {"5368709120", 5368709120LL},
        {"abc", 0},
        {"", 0},
        {"1.5", 1},
    };
    for (const auto& c : cases) {
        VarnelUpdateOrderContext context;
        ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("f", {makeFile("https://h/a", c.text)})})));
        EXPECT_EQ(c.size, context.getVarnelUpdatePackages().at(0)->getSize()) << '"' << c.text << '"';
    }
}

TEST(OrderBuild, FreeingTwiceIsHarmless)
{
    VarnelUpdateOrderContext context;
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(
                     resultOf({makePackage("f", {makeFile("https://h/a"), makeFile("https://h/b")})})));
    ASSERT_EQ(2u, context.getVarnelUpdatePackages().size());
    context.freeVarnelUpdatePackages();
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    // The first call must empty the list as well as delete the packages, or this one would delete
    // the same pointers again.
    context.freeVarnelUpdatePackages();
    EXPECT_TRUE(context.getVarnelUpdatePackages().empty());
    // The destructor frees what a later build made (leaks show under ASan).
    ASSERT_EQ(0, context.buildVarnelUpdatePackages(resultOf({makePackage("g", {makeFile("https://h/c")})})));
}

}  // namespace
