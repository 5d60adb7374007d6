// The orv back end's preparation of the client library before each run:
// base file, connectivity rewrite, request-file removal and proxy
// properties; every case goes through StartDownload.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "acquireImp.hpp"
#include "acquireManager.hpp"
#include "diskLimits.hpp"
#include "orvService.hpp"
#include "orvl/PlatformExtensionIfc.hpp"
#include "tempDir.hpp"

namespace {

using namespace zvorv;
using Korvex::AcquireManager;

// Splits at line feeds. A final line feed adds no empty entry, but an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "" and "b". The line counts asserted below rely on this. Without a
// final line feed, substr clamps the oversized length and returns the rest.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Every file in the directory, as one text.
std::string allFiles(const std::string& dir)
{
    // Looks at one directory level and does not descend. A directory that cannot be opened gives
    // an empty text.
    std::string text;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return text;
    }
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        struct stat st;
        // The check for a regular file leaves out ".", ".." and subdirectories, and also pipes,
        // where a read could block.
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            text += zvtest::readFile(dir + "/" + name);
        }
    }
    ::closedir(d);
    return text;
}

class OrvConfig : public ::testing::Test {
protected:
    // The manager is declared last among the members, so it is destroyed before the callback and
    // the service it was prepared with.
    void SetUp() override { service.prepare(manager, callback); }

    OrvService service;
    RecordingCallback callback;
    AcquireManager manager{Korvex::SERVER_ORV};
};

// A run without a machine type has nothing to fetch but still prepares the files, so the cases
// here can check the configuration without ordering updates.
TEST_F(OrvConfig, BaseFileAndConnectivityRewrite)
{
    // The text given here follows the five lines the service writes itself, so it is found at
    // index 5 and shows that unrelated settings survive the rewrite.
    service.writeConnectivity("KEEP = me\n");
    zvtest::writeFile(service.root.file("orvReq"), "stale request");
    // No machine type: nothing to acquire, but the files are prepared.
    EXPECT_EQ(service.run(manager), Korvex::RUN_NOTHING_TO_ACQUIRE);

    const std::string dir = service.root.path();
    // The whole file is compared, so the order of the properties, the spacing and the final line
    // feed all count. The three directory properties name the root.
    EXPECT_EQ(zvtest::readFile(service.root.file(OrvService::kBaseFile)),
              "#" + std::string(64, '*') + "\n# orv Base Configuration\n#" + std::string(64, '*') +
                  "\n\nCONNECTIVITY_CONFIG_DIR = " + dir + "\nLOG_DIR = " + dir +
                  "\nINVENTORY_COLLECTION_CONFIG_DIR = " + dir +
                  "\nDOWNLOAD_MAX_RETRIES = 100\nTRACE_LEVEL = INFO\nTRACELOG_MAXSIZE_MB = 20\n"
                  "WS_TRACE_LEVEL = ON\nWS_TRACE_PROP_FILE = wsTrace.properties\n");
    std::vector<std::string> lines = linesOf(zvtest::readFile(service.root.file(OrvService::kConnectFile)));
    // Six lines in; the proxy properties of a disabled proxy follow them.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "# connectivity of the orv client");
    EXPECT_EQ(lines[1], "_HARTH.SP_LOCATION_URL = " + service.server.url(OrvService::kCatalogPath));
    // The YES setting stays as a commented-out line, with the active NO directly below it.
    EXPECT_EQ(lines[2], "#_HARTH.SP_UPDATE_INIT = YES");
    EXPECT_EQ(lines[3], "_HARTH.SP_UPDATE_INIT = NO");
    EXPECT_EQ(lines[5], "KEEP = me");
    EXPECT_EQ(lines[6], "CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = NO");
    EXPECT_EQ(lines[7], "DIRECT_LAN_CONNECT_ALLOWED = YES");
    struct stat st;
    // stat must fail here, which shows that the request file of an earlier run was removed during
    // preparation.
    EXPECT_NE(::stat(service.root.file("orvReq").c_str(), &st), 0) << "the stale request file stays";
}

// On a POSIX system "C:/data/acq" is a relative path and a backslash is an ordinary name
// character. The test therefore works inside a temporary directory, and finds its files only if
// the root was converted to slashes before use.
TEST_F(OrvConfig, BackslashRootIsWrittenWithSlashes)
{
    zvtest::TempDir cwd("zvorvcwd");
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    boost::filesystem::create_directories(cwd.file("C:/data/acq"));
    // One setting is placed in the file beforehand. Finding it again in front of the proxy lines
    // shows that this very file was read and extended, not one created elsewhere.
    zvtest::writeFile(cwd.file("C:/data/acq/" + std::string(OrvService::kConnectFile)), "A = 1\n");
    EXPECT_EQ(manager.StartDownload("C:\\data\\acq"), Korvex::RUN_NOTHING_TO_ACQUIRE);
    std::string base = zvtest::readFile(cwd.file("C:/data/acq/" + std::string(OrvService::kBaseFile)));
    // The line feeds on both sides make this a match of the whole line, so a root with extra text
    // before or after it would not pass.
    EXPECT_NE(base.find("\nCONNECTIVITY_CONFIG_DIR = C:/data/acq\n"), std::string::npos);
    // The client library finds its connectivity file under the same root.
    EXPECT_EQ(zvtest::readFile(cwd.file("C:/data/acq/" + std::string(OrvService::kConnectFile))),
              "A = 1\nCUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = NO\nDIRECT_LAN_CONNECT_ALLOWED = YES\n");
    // Moves the process out of the temporary directory, so that later tests do not inherit it as
    // their working directory.
    ASSERT_EQ(::chdir("/"), 0);
}

// With no file to start from there is no location line to rewrite, so the two lines for a disabled
// proxy are the entire content, and the run's result is the same as with a file.
TEST_F(OrvConfig, MissingConnectivityFileIsCreatedEmptyThenGetsProxyProperties)
{
    ::unlink(service.root.file(OrvService::kConnectFile).c_str());
    EXPECT_EQ(service.run(manager), Korvex::RUN_NOTHING_TO_ACQUIRE);
    EXPECT_EQ(zvtest::readFile(service.root.file(OrvService::kConnectFile)),
              "CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = NO\nDIRECT_LAN_CONNECT_ALLOWED = YES\n");
}

// Six properties are expected in a fixed order. The password itself goes to the store, and the
// file holds just a handle that names it there.
TEST_F(OrvConfig, ProxyPropertiesInOrderAndThePasswordOnlyInTheStore)
{
    struct Case {
        const char* label;
        std::string password;
        std::vector<std::string> expected;
    };
    // An empty password keeps the handle property but leaves its value blank, so both cases
    // produce the same number of lines.
    const std::vector<Case> cases = {
        {"with password", "pr0xy-s3cret",
         {"CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = YES", "CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_1 = proxy.example",
          "CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_1 = 3128", "CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_1 = fleet",
          "CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_1 = HJP_MGEWGZ", "DIRECT_LAN_CONNECT_ALLOWED = NO"}},
        {"empty password", "",
         {"CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = YES", "CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_1 = proxy.example",
          "CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_1 = 3128", "CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_1 = fleet",
          "CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_1 = ", "DIRECT_LAN_CONNECT_ALLOWED = NO"}},
    };
    orvl::PlatformExtensionIfc* store = orvl::PlatformExtensionIfc::getPlatformExtension();
    for (const Case& c : cases) {
        // The store is reached through a shared accessor and keeps its entry between cases.
        // Without this call the second case would still find the password of the first.
        store->forgetPassword("HJP_MGEWGZ");
        // Goes back to the five starting lines, so that the proxy lines of the previous case
        // cannot affect the count.
        service.writeConnectivity("");
        Korvex::NETProxyInfo proxy;
        proxy.enabled = true;
        proxy.host = "proxy.example";
        proxy.port = 3128;
        proxy.user = "fleet";
        proxy.password = c.password;
        manager.SetProxy(proxy);
        EXPECT_EQ(service.run(manager), Korvex::RUN_NOTHING_TO_ACQUIRE) << c.label;

        std::vector<std::string> lines = linesOf(zvtest::readFile(service.root.file(OrvService::kConnectFile)));
        // 5 starting lines + 6 proxy properties = 11. The ASSERT also protects the begin() + 5
        // below from running past the end of a shorter list.
        ASSERT_EQ(lines.size(), 11u) << c.label;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), c.expected) << c.label;
        std::string secret;
        // The lookup must succeed exactly when the case has a password, so an empty one must not
        // leave an entry in the store.
        EXPECT_EQ(store->retrievePassword("HJP_MGEWGZ", secret), !c.password.empty()) << c.label;
        // A search for an empty string matches at position 0 of whatever text it is given, so the
        // search through the files makes sense only when there is a password.
        if (!c.password.empty()) {
            EXPECT_EQ(secret, c.password);
            EXPECT_EQ(allFiles(service.root.path()).find(c.password), std::string::npos)
                << "the password reached a file";
        }
    }
}

// A connectivity file that cannot be stored: state 7 with the library's
// text and 0, and the run goes on.
TEST_F(OrvConfig, ProxyPropertiesThatCannotBeStoredAreReported)
{
    // The parent directories do not exist either, so no configuration file can be created below
    // this path.
    const std::string missing = service.root.file("no/such/dir");
    EXPECT_EQ(manager.StartDownload(missing), Korvex::RUN_NOTHING_TO_ACQUIRE);
    std::vector<Message> errors = callback.withState(Korvex::STATE_ERROR);
    // Exactly one error is expected, although neither the base file nor the connectivity file can
    // be written there.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("Cannot write configuration file"), std::string::npos) << errors[0].text;
    EXPECT_EQ(errors[0].value, 0);
}

// A write that fails half-way leaves the old connectivity file whole.
TEST_F(OrvConfig, FailedRewriteKeepsTheOldConnectivityFile)
{
    // The 400 lines have 33 to 35 bytes each, 13890 in total, so the file is far larger than the
    // 4096-byte limit set below.
    std::string big;
    for (int i = 0; i < 400; ++i) {
        big += "COMMENTED_SETTING_" + std::to_string(i) + " = some value\n";
    }
    service.writeConnectivity(big);
    const std::string before = zvtest::readFile(service.root.file(OrvService::kConnectFile));
    // Guards the setup: a file that fitted under the limit would be rewritten without a failure,
    // and the test would prove nothing.
    ASSERT_GT(before.size(), 8192u);
    const std::string root = service.root.path();
    // The limit is applied around this callback alone, and setupOrvConfig is called directly
    // because the rewrite is the one step under test.
    zvtest::ChildOutcome outcome = zvtest::runWithFileSizeLimit(4096, [&root](std::string&) {
        Korvex::AcquireManagerImp imp;
        imp.setupOrvConfig(root);
        return 0;
    });
    // The rewrite has to cope with the failed write and return; a process ended by a signal would
    // not count as keeping the file.
    ASSERT_TRUE(outcome.exited) << outcome.describe();
    EXPECT_EQ(zvtest::readFile(service.root.file(OrvService::kConnectFile)), before);
}

// A link at the base or connectivity file is replaced by a file of its own
// and its target stays as it was; a pipe there is not read (it would hold
// the run) and is replaced as well.
TEST_F(OrvConfig, LinksAndPipesAtTheConfigurationFilesAreReplaced)
{
    zvtest::TempDir beside("zvorvbeside");
    const std::string victim = beside.file("victim");
    // Contains a location line on purpose. A rewrite that went through the link would change that
    // line, and the comparison with this text would show it.
    const std::string victimText = "# the user's file\n_HARTH.SP_LOCATION_URL = elsewhere\n";
    const std::string base = service.root.file(OrvService::kBaseFile);
    const std::string connect = service.root.file(OrvService::kConnectFile);
    const std::string location = "_HARTH.SP_LOCATION_URL = " + service.server.url(OrvService::kCatalogPath);
    const std::string proxyLines = "CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = NO\nDIRECT_LAN_CONNECT_ALLOWED = YES\n";
    // An empty connectText means the connectivity file is not compared for that case. A link there
    // is still read: the comment line is kept, the location is replaced and the proxy lines are
    // added. A pipe is not read, so just the proxy lines remain.
    const struct {
        const char* what;
        std::string path;
        bool pipe;
        std::string connectText;  // the connectivity file afterwards
    } cases[] = {
        {"a link at the base file", base, false, ""},
        {"a link at the connectivity file", connect, false, "# the user's file\n" + location + "\n" + proxyLines},
        {"a pipe at the connectivity file", connect, true, proxyLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Victim and connectivity file are written afresh for each case, so that a change made by
        // one case is not blamed on the next.
        zvtest::writeFile(victim, victimText);
        service.writeConnectivity("");
        ::unlink(c.path.c_str());
        // The existing entry was removed just above because mkfifo and symlink both fail with
        // EEXIST when the name is taken.
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink(victim.c_str(), c.path.c_str()), 0);
        }
        EXPECT_EQ(service.run(manager), Korvex::RUN_NOTHING_TO_ACQUIRE);
        for (const std::string& path : {base, connect}) {
            struct stat st;
            // lstat looks at the entry itself. stat would follow a remaining link to the regular
            // victim file, and the check would pass wrongly.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        }
        EXPECT_EQ(zvtest::readFile(victim), victimText);
        EXPECT_NE(zvtest::readFile(base).find("# orv Base Configuration\n"), std::string::npos);
        if (!c.connectText.empty()) {
            EXPECT_EQ(zvtest::readFile(connect), c.connectText);
        }
    }
}

}  // namespace

namespace {

// TEST_FSP is outside text that lands in a properties file: whatever it
// holds stays on the location line, and a value that would break the line
// (and so add properties of its own) is not used at all.
TEST(OrvConfigInput, ServiceProviderLocationFromTheEnvironment)
{
    const std::string longValue = "https://h.example/" + std::string(1 << 20, 'p');
    const struct {
        const char* what;
        std::string value;
        std::string written;  // the value of the location line
    } cases[] = {
        {"empty", "", ""},
        {"a line break with a property after it", "x\n_HARTH.SP_CA_FILE = /tmp/other-ca.pem", ""},
        {"a carriage return", "https://h.example/sp\rCUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = YES", ""},
        {"control characters", "https://h.example/\x1b[2J\x07", "https://h.example/\x1b[2J\x07"},
        {"invalid UTF-8", "/srv/\xff\xc3\x28/catalog.json", "/srv/\xff\xc3\x28/catalog.json"},
        {"a value of a MiB", longValue, longValue},
        // Kept in the clear there and shown in facts: never written.
        {"a password in the URL", "https://fleet:S3cret@h.example/sp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvService service;
        setenv("TEST_FSP", c.value.c_str(), 1);
        Korvex::AcquireManagerImp imp;
        imp.setupOrvConfig(service.root.path());

        const std::vector<std::string> lines =
            linesOf(zvtest::readFile(service.root.file(OrvService::kConnectFile)));
        ASSERT_EQ(lines.size(), 5u) << "no line added";
        EXPECT_EQ(lines[1], "_HARTH.SP_LOCATION_URL = " + c.written);
        EXPECT_EQ(lines[4], "_HARTH.SP_CA_FILE = " + zvtest::TestCertificates::get().caFile());
    }

    // A whole run with a location that is not used asks nobody and fails
    // as a connection problem of the client library.
    OrvService service;
    setenv("TEST_FSP", (service.server.url(OrvService::kCatalogPath) + "\nX = 1").c_str(), 1);
    RecordingCallback callback;
    AcquireManager manager(Korvex::SERVER_ORV);
    service.prepare(manager, callback);
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    EXPECT_EQ(service.run(manager), Korvex::RUN_QUERY_FAILED);
    EXPECT_EQ(service.server.requestCount(), 0u);
    bool reported = false;
    for (const Message& m : callback.withState(Korvex::STATE_ERROR)) {
        reported = reported || m.text.find("Error preparing connectivity path") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

}  // namespace
