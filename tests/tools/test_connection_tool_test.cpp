// `zevavoruri test-connection`: its flags, the words and exit status for
// each code, and the tool run as a child process against the sample
// service, loopback HTTPS servers and tinyproxy.
#include "connectionDiagnosis.hpp"
#include "testConnectionOptions.hpp"
#include "toolTestSupport.hpp"

#include "netUtil.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using zvcli::ConnectionTarget;
using zvcli::TlsVerification;
using zvtooltest::parseJson;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using zvtooltest::describe;

// ---- flags ---------------------------------------------------------------------

TEST(TestConnectionFlags, WhatIsTested)
{
    // Three flags name a URL target. A value may follow its flag or be joined with "=", and the
    // service name is accepted in capitals. A proxy given with a service only sets the way there;
    // given alone, it becomes the target itself.
    const struct {
        std::vector<std::string> args;
        ConnectionTarget target;
    } cases[] = {
        {{"--url", "https://h/x"}, ConnectionTarget::Url},
        {{"--service-url", "https://h/x"}, ConnectionTarget::Url},
        {{"--orv-catalog", "https://h/x"}, ConnectionTarget::Url},
        {{"--url=https://h/x", "--insecure"}, ConnectionTarget::Url},
        {{"--service", "quillon"}, ConnectionTarget::Quillon},
        {{"--service=ORV", "--proxy", "http://p:3128"}, ConnectionTarget::Orv},
        {{"--proxy", "http://fleet@p:3128", "--proxy-password-env", "V"}, ConnectionTarget::ProxyOnly},
    };
    for (const auto& c : cases) {
        // The message uses the first argument, so a row added here must have at least one.
        EXPECT_EQ(c.target, zvcli::parseTestConnectionOptions(c.args).target) << c.args.front();
    }
    const zvcli::TestConnectionOptions o = zvcli::parseTestConnectionOptions(
        {"--url", "https://h/x", "--proxy", "socks5://u@[::1]:1080", "--proxy-password-file", "f",
         "--proxy-ca-file", "pca", "--proxy-insecure", "--ca-file", "ca", "--json", "-"});
    EXPECT_EQ("https://h/x", o.url);
    // Has to stop the test when it fails, because the lines below dereference the proxy.
    ASSERT_TRUE(o.proxy);
    EXPECT_EQ("socks5", o.proxy->protocol);
    // The brackets around an IPv6 address belong to the URL form and are gone from the host;
    // without them its colons could not be told from the one before the port.
    EXPECT_EQ("::1", o.proxy->host);
    EXPECT_EQ(1080, o.proxy->port);
    EXPECT_EQ("u", o.proxy->user);
    // Unlike the two CA files below, the password file keeps the path as it was typed.
    EXPECT_EQ("f", o.proxyPassword.file);
    // Files are taken from where the tool was started: the test runs elsewhere.
    EXPECT_EQ(std::filesystem::absolute("pca").string(), o.proxyCaFile);
    EXPECT_TRUE(o.proxyInsecure);
    EXPECT_EQ(std::filesystem::absolute("ca").string(), o.caFile);
    // "-" stands for standard output and must not be turned into a path.
    EXPECT_EQ("-", o.jsonFile);
}

TEST(TestConnectionFlags, BadCommandLines)
{
    const struct {
        std::vector<std::string> args;
        // The flag that the error has to name. No target and two targets are both reported under
        // --service-url, and a flag joined to its value is named without it, so "--password=pw"
        // gives "--password" and does not repeat the secret.
        const char* flag;
    } cases[] = {
        {{}, "--service-url"},
        {{"--insecure"}, "--service-url"},
        {{"--service", "quillon", "--url", "https://h/x"}, "--service-url"},
        {{"--url", "https://user:pw@h/x"}, "--url"},
        {{"--service-url", "https://user@h/x"}, "--service-url"},
        {{"--url", "https://h/x", "--timeout", "0"}, "--timeout"},
        {{"--service", "other"}, "--service"},
        {{"--url"}, "--url"},
        {{"--url", ""}, "--url"},
        {{"--url", "https://h/x", "--proxy-password", "pw"}, "--proxy-password"},
        {{"--url", "https://h/x", "--password=pw"}, "--password"},
        {{"--url", "https://h/x", "--proxy", "http://u:pw@p"}, "--proxy"},
        {{"--url", "https://h/x", "--proxy", "http://p", "--proxy-password-env", "V"}, "--proxy-password-env"},
        {{"--url", "https://h/x", "--proxy", "http://u@p", "--proxy-password-env", "V", "--proxy-password-file",
          "f"},
         "--proxy-password-file"},
        {{"--url", "https://h/x", "--proxy-insecure"}, "--proxy-insecure"},
        {{"--url", "https://h/x", "--proxy-ca-file", "f"}, "--proxy-ca-file"},
        {{"--url", "https://h/x", "--insecure=yes"}, "--insecure"},
        {{"--url", "https://h/x", "--threads", "3"}, "--threads"},
        {{"https://h/x"}, "https://h/x"},
    };
    for (const auto& c : cases) {
        try {
            zvcli::parseTestConnectionOptions(c.args);
            // Reached only when the parser returns normally, which would otherwise let a bad
            // command line pass unnoticed.
            ADD_FAILURE() << "accepted a command line with " << c.flag;
        } catch (const zvcli::UsageError& e) {
            // Compares the flag alone. The wording of the message is free to change and is just
            // printed on a failure.
            EXPECT_EQ(c.flag, e.flag) << e.what();
        }
    }
}

// ---- the words for each code ------------------------------------------------------

TEST(TestConnectionDiagnosis, LayerAndExitStatusPerCode)
{
    const struct {
        // Small codes stand for themselves. An HTTP status is added to 65536, so 65940 is 404, and
        // a libcurl error is added to 131072, so 131079 is error 7 and 131132 is error 60.
        int code;
        // Matters for libcurl error 60, which covers both an untrusted chain and a wrong host
        // name. The code is the same in those two rows, and just this value decides the layer.
        TlsVerification tls;
        const char* layer;
        // A process can return only 8 bits here, so 65940 would not fit. The small codes are
        // returned as they are, each HTTP status becomes 20 and each libcurl error 21; the full
        // code has to be read from the JSON.
        int exitStatus;
        const char* inSummary;
    } cases[] = {
        {0, TlsVerification::Unknown, "none", 0, "ok"},
        {1, TlsVerification::Unknown, "proxy reachability", 1, "own address"},
        {2, TlsVerification::Unknown, "ping", 2, "ping"},
        {3, TlsVerification::Unknown, "proxy credentials", 3, "credentials"},
        {4, TlsVerification::Unknown, "proxy credentials", 4, "proxy user"},
        {5, TlsVerification::Unknown, "URL", 5, "malformed"},
        {8, TlsVerification::Unknown, "URL", 8, "not supported"},
        {65940, TlsVerification::Unknown, "HTTP status", 20, "HTTP 404 Not Found"},
        {65536 + 407, TlsVerification::Unknown, "HTTP status", 20, "HTTP 407 Proxy Authentication Required"},
        {65536 + 599, TlsVerification::Unknown, "HTTP status", 20, "HTTP 599"},
        {131072 + 5, TlsVerification::Unknown, "name resolution", 21, "proxy's host name"},
        {131078, TlsVerification::Unknown, "name resolution", 21, "libcurl error 6"},
        {131079, TlsVerification::Unknown, "TCP connect", 21, "libcurl error 7"},
        {131072 + 28, TlsVerification::Unknown, "time limit", 21, "libcurl error 28"},
        {131072 + 35, TlsVerification::Unknown, "TLS handshake", 21, "libcurl error 35"},
        {131132, TlsVerification::ChainFailed, "TLS certificate authority", 21, "trusted"},
        {131132, TlsVerification::HostNameFailed, "TLS host name", 21, "host name"},
        {131072 + 77, TlsVerification::Unknown, "TLS certificate authority", 21, "CA file"},
        {131072 + 52, TlsVerification::Unknown, "HTTP", 21, "without an answer"},
        {131072 + 18, TlsVerification::Unknown, "transfer", 21, "libcurl error 18"},
    };
    for (const auto& c : cases) {
        const zvcli::Diagnosis d = zvcli::diagnose(c.code, c.tls);
        EXPECT_EQ(c.layer, d.layer) << c.code;
        EXPECT_EQ(c.exitStatus, d.exitStatus) << c.code;
        EXPECT_EQ(c.code == 0, d.ok) << c.code;
        EXPECT_TRUE(contains(d.summary, c.inSummary)) << c.code << ": " << d.summary;
        // Advice goes with failure: it must be empty for code 0 and present for every other code
        // in the table.
        EXPECT_EQ(c.code != 0, !d.advice.empty()) << c.code;
    }
}

// ---- the tool against real peers ----------------------------------------------

// The tool pings into stdout.txt of its working directory: the test's own.
class TestConnectionTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(nullptr, getcwd(buffer, sizeof buffer));
        previousDirectory = buffer;
        // The working directory belongs to the whole process and is inherited by the tool started
        // from it. Relative paths in the tests below therefore mean files in the scratch
        // directory, both for the test and for the tool.
        ASSERT_EQ(0, chdir(scratch.path().c_str()));
    }
    // Runs before the fixture's members are destroyed, so the process has left the scratch
    // directory by the time its ScratchDir goes, and the next test starts from the original place.
    void TearDown() override { ASSERT_EQ(0, chdir(previousDirectory.c_str())); }

    static zvtooltest::RunSettings settings()
    {
        zvtooltest::RunSettings s;
        // Keeps a password or configuration from the developer's own shell out of the runs. A test
        // that wants one of them has to put it back itself.
        s.unsetEnvironment = {"ZEVAVORURI_PROXY_PASSWORD", "ZEVAVORURI_CONFIG"};
        return s;
    }
    // Takes the arguments by value because the subcommand is inserted in front of them. The
    // caller's list stays as it was and can be used again.
    static ToolRun test(std::vector<std::string> args, zvtooltest::RunSettings s = settings())
    {
        args.insert(args.begin(), "test-connection");
        return runTool(args, s);
    }

    const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
    zvtooltest::ScratchDir scratch;
    std::string previousDirectory;
};

TEST_F(TestConnectionTool, TheSampleServiceIsReachable)
{
    zvtooltest::ServiceUnderTest svc;
    const std::string json = scratch.file("result.json");
    const ToolRun run = test({"--url", svc.service().endpointUrl(), "--ca-file", svc.caFile(), "--json", json});
    // Stops here on a failure, since what follows reads the JSON file that a successful run
    // leaves.
    ASSERT_EQ(0, run.exitCode) << describe(run);
    EXPECT_TRUE(contains(run.out, "Testing " + svc.service().endpointUrl() + " directly")) << run.out;
    EXPECT_TRUE(contains(run.out, "ok (code 0)")) << run.out;
    for (const char* step : {"resolve", "connect", "TLS", "first byte"}) {
        EXPECT_TRUE(contains(run.out, std::string("  ") + step + " ")) << step << "\n" << run.out;
    }
    const std::string text = zvtooltest::readFile(json);
    // An empty string means that the text has the expected form. The text itself is printed with a
    // failure, as it is gone with the scratch directory otherwise.
    EXPECT_EQ(zvtooltest::testConnectionViolations(text), "") << text;
    const ptree result = parseJson(text);
    EXPECT_EQ(0, result.get<int>("code"));
    EXPECT_TRUE(result.get<bool>("ok"));
    EXPECT_EQ("none", result.get<std::string>("layer"));
    EXPECT_EQ("", result.get<std::string>("advice"));
    EXPECT_EQ("url", result.get<std::string>("target"));
    // Shows that a handshake was really timed: the sample service is reached over TLS, so zero
    // would mean that the step was not measured. The first byte only has to be not negative.
    EXPECT_GT(result.get<double>("timing.tlsMs"), 0.0);
    EXPECT_GE(result.get<double>("timing.firstByteMs"), 0.0);
}

TEST_F(TestConnectionTool, FailingLayersAndExitStatuses)
{
    zvtest::TestHttpsServer good;
    // Checked below against the same CA file as the good server and expected to fail on the name
    // alone. The "wrong CA" row is the reverse: the good server with a CA file that did not sign
    // it. Both give code 131132, so these two rows prove that the tool itself tells the causes
    // apart.
    zvtest::TestHttpsServer wrongHost({true, zvtest::Family::V4, zvtest::ServerCert::WrongHost});
    // Nothing is started on this port, so the connection is refused at once instead of running
    // into a time limit.
    const std::string closed = "https://127.0.0.1:" + std::to_string(zvtest::pickFreePort()) + "/x";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitStatus;
        int code;
        const char* layer;
        // Looked for on standard error, because each row is run with the JSON on standard output.
        const char* inOutput;
    } cases[] = {
        {"closed port", {"--url", closed, "--ca-file", certs.caFile()}, 21, 131079, "TCP connect", "libcurl error 7"},
        {"not found", {"--url", good.url("/missing"), "--ca-file", certs.caFile()}, 20, 65940, "HTTP status",
         "HTTP 404 Not Found"},
        {"wrong CA", {"--url", good.url("/x"), "--ca-file", certs.otherCaFile()}, 21, 131132,
         "TLS certificate authority", "trusted certificate authority"},
        {"wrong host name", {"--url", wrongHost.url("/x"), "--ca-file", certs.caFile()}, 21, 131132,
         "TLS host name", "not made out for the host name"},
        {"malformed URL", {"--url", "no scheme here"}, 5, 5, "URL", "malformed"},
        {"unsupported scheme", {"--url", "nosuchproto://127.0.0.1/x"}, 8, 8, "URL", "not supported"},
        // A service nothing configures is a usage error before any probe
        // (config_file_tool_test); a host that never resolves is tested.
        {"host that does not resolve", {"--url", "https://nohost.invalid/x"}, 21, 131078, "name resolution",
         "does not resolve"},
        {"proxy only, closed port", {"--proxy", "http://127.0.0.1:" + std::to_string(zvtest::pickFreePort())}, 1,
         1, "proxy reachability", "Testing the proxy http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "-"});
        const ToolRun run = test(args);
        ASSERT_EQ(c.exitStatus, run.exitCode) << describe(run);
        // With the JSON on standard output the words go to standard error.
        EXPECT_EQ(zvtooltest::testConnectionViolations(run.out), "") << run.out;
        // Has to look at the raw text. A property tree keeps its values as strings, so a null
        // advice would read back as the word "null" and pass the check below that it is not empty.
        EXPECT_FALSE(contains(run.out, "null")) << run.out;
        const ptree result = parseJson(run.out);
        EXPECT_EQ(c.code, result.get<int>("code"));
        EXPECT_FALSE(result.get<bool>("ok"));
        EXPECT_EQ(c.layer, result.get<std::string>("layer"));
        EXPECT_FALSE(result.get<std::string>("advice").empty());
        // The words and the JSON must name the same layer, since a person reads one and a script
        // the other.
        EXPECT_TRUE(contains(run.err, std::string("layer: ") + c.layer)) << run.err;
        EXPECT_TRUE(contains(run.err, c.inOutput)) << run.err;
        EXPECT_TRUE(contains(run.err, "advice: ")) << run.err;
    }
}

TEST_F(TestConnectionTool, ThroughTinyproxyWithThePasswordFromTheEnvironmentOrAFile)
{
    zvtest::TestHttpsServer server;
    server.route("GET", "/x").body("fine");
    zvtest::TinyProxy proxy({"fleet", "s3cret", {server.port()}});
    // The address as the tool may show it, without the user. The URL below differs from it just by
    // "fleet@", so a check for the one in the output also shows that the other was not printed.
    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());
    const std::string proxyUrl = "http://fleet@127.0.0.1:" + std::to_string(proxy.port());
    const std::string wrongFile = scratch.file("wrong-password");
    zvtooltest::writeFile(wrongFile, "n0tright\n", 0600);

    zvtooltest::RunSettings withPassword = settings();
    withPassword.environment["ZEVAVORURI_PROXY_PASSWORD"] = "s3cret";
    const ToolRun good =
        test({"--url", server.url("/x"), "--ca-file", certs.caFile(), "--proxy", proxyUrl}, withPassword);
    EXPECT_EQ(0, good.exitCode) << describe(good);
    // The newline is part of the check: nothing may follow the address.
    EXPECT_TRUE(contains(good.out, "through the proxy " + proxyAddress + "\n")) << good.out;

    // Runs with the default settings, where the password variable is unset, so the file is the one
    // source and its wrong content must reach the proxy. That ends in code 4, refused credentials,
    // and not in the usage error for a missing password.
    const ToolRun wrong = test({"--url", server.url("/x"), "--ca-file", certs.caFile(), "--proxy", proxyUrl,
                                "--proxy-password-file", wrongFile, "--json", "-"});
    EXPECT_EQ(4, wrong.exitCode) << describe(wrong);
    EXPECT_EQ(zvtooltest::testConnectionViolations(wrong.out), "") << wrong.out;
    const ptree result = parseJson(wrong.out);
    EXPECT_EQ("proxy credentials", result.get<std::string>("layer"));
    EXPECT_EQ(proxyAddress, result.get<std::string>("proxy"));
    // Covers the user, the right password and the wrong one in both streams of both runs, so a
    // failed login may not quote what it tried either.
    for (const ToolRun* run : {&good, &wrong}) {
        EXPECT_FALSE(contains(run->out + run->err, "fleet"));
        EXPECT_FALSE(contains(run->out + run->err, "s3cret"));
        EXPECT_FALSE(contains(run->out + run->err, "n0tright"));
    }
    // The file may well be absent, and that is fine; it is searched only if a run left one in the
    // working directory.
    if (access(scratch.file("stdout.txt").c_str(), F_OK) == 0) {
        EXPECT_FALSE(contains(zvtooltest::readFile(scratch.file("stdout.txt")), "n0tright"));
    }
}

TEST_F(TestConnectionTool, UsageErrorsExit64)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--service", "quillon", "--url", "https://h/x"}, {"--url", "https://h/x", "--proxy-password", "x"}}) {
        // The rows are a missing target, two targets at once and a password on the command line.
        // Each is refused with 64, a status that none of the diagnosis codes above uses.
        const ToolRun run = test(args);
        EXPECT_EQ(64, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.err, "zevavoruri test-connection: ")) << run.err;
    }
    // A proxy user without any source of a password, and no terminal to ask.
    const ToolRun noPassword = test({"--url", "https://h/x", "--proxy", "http://fleet@127.0.0.1:1"});
    EXPECT_EQ(64, noPassword.exitCode) << describe(noPassword);
    const ToolRun help = test({"--help"});
    EXPECT_EQ(0, help.exitCode);
    // Help that was asked for is a success and goes to standard output, while the usage errors
    // above go to standard error.
    EXPECT_TRUE(contains(help.out, "Exit status:")) << help.out;
}

// ---- the user's working directory, the configuration, the time limit ---------

TEST_F(TestConnectionTool, NothingLandsInTheWorkingDirectoryNotEvenThroughALink)
{
    const std::string victim = scratch.file("victim.txt");
    zvtooltest::writeFile(victim, "mine");
    // Opening stdout.txt for writing would follow this link and empty the victim file, so its
    // content "mine" shows afterwards whether that happened.
    ASSERT_EQ(0, ::symlink(victim.c_str(), scratch.file("stdout.txt").c_str()));
    // Nothing listens here, but the address itself answers a ping. The run therefore gets past the
    // ping and fails at the request to the proxy, with status 1 and ping output to show.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(zvtest::pickFreePort());
    const std::string kept = scratch.file("ping.txt");
    const struct {
        const char* what;
        std::vector<std::string> more;
        const char* inOutput;
    } cases[] = {
        {"shown", {}, "ping output:\n  PING 127.0.0.1"},
        {"kept", {"--ping-output", kept}, "ping output kept in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--proxy", proxy};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolRun run = test(args);
        EXPECT_EQ(1, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.out, c.inOutput)) << run.out;
        EXPECT_TRUE(contains(run.out, "  a request to the proxy's own address (up to 60 s) ...\n")) << run.out;
        EXPECT_EQ("mine", zvtooltest::readFile(victim));
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it to the victim and report a
        // regular file. The link has to be there still, neither replaced nor removed.
        EXPECT_EQ(0, ::lstat(scratch.file("stdout.txt").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // Read after the loop, when the second row has written the file.
    EXPECT_TRUE(contains(zvtooltest::readFile(kept), "PING 127.0.0.1"));

    // A link at the file to keep, and at a name beside it that a careless
    // writer would take for its temporary: replaced, never written through.
    const std::string linked = scratch.file("linked.txt");
    ASSERT_EQ(0, ::symlink(victim.c_str(), linked.c_str()));
    ASSERT_EQ(0, ::symlink(victim.c_str(), (linked + ".zevavoruri-tmp").c_str()));
    const ToolRun run = test({"--proxy", proxy, "--ping-output", linked});
    EXPECT_EQ(1, run.exitCode) << describe(run);
    EXPECT_EQ("mine", zvtooltest::readFile(victim));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(linked.c_str(), &st));
    // The name given to --ping-output now holds a file of its own. Together with the unchanged
    // victim this shows that the link was replaced; the check below shows that the output did
    // arrive.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(contains(zvtooltest::readFile(linked), "PING 127.0.0.1"));
}

// The test runs in a private directory of its own: every relative path the
// user gave (the ping output, CA files, the configuration) is still taken
// from where the tool was started.
TEST_F(TestConnectionTool, RelativePathsAreTakenFromWhereTheToolWasStarted)
{
    const std::string proxy = "http://127.0.0.1:" + std::to_string(zvtest::pickFreePort());
    const ToolRun ping = test({"--proxy", proxy, "--ping-output", "plain.txt"});
    EXPECT_EQ(1, ping.exitCode) << describe(ping);
    EXPECT_TRUE(contains(zvtooltest::readFile(scratch.file("plain.txt")), "PING 127.0.0.1")) << describe(ping);
    // The tool reports the full path although it was given a relative one, so the user can find
    // the file from anywhere.
    EXPECT_TRUE(contains(ping.out, "ping output kept in " + scratch.file("plain.txt"))) << ping.out;

    zvtooltest::ServiceUnderTest svc;
    // Copies the CA file and the configuration into the working directory, so that both can be
    // named by bare relative names below.
    zvtooltest::writeFile(scratch.file("ca.pem"), zvtooltest::readFile(svc.caFile()));
    zvtooltest::writeFile(scratch.file("zv.conf"),
                          zvtooltest::readFile(svc.settings().environment.at("ZEVAVORURI_CONFIG")));
    zvtooltest::RunSettings s = settings();
    // Replaces the fixture's list, which also unsets ZEVAVORURI_CONFIG; that variable is set on
    // the next line and must reach the tool.
    s.unsetEnvironment = {"ZEVAVORURI_PROXY_PASSWORD"};
    s.environment["ZEVAVORURI_CONFIG"] = "zv.conf";
    // Runs once without and once with a time limit, as the paths must resolve the same way in
    // both.
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, std::vector<std::string>{"--timeout", "30"}}) {
        SCOPED_TRACE(::testing::PrintToString(more));
        std::vector<std::string> args = {"--service", "quillon", "--ca-file", "ca.pem"};
        args.insert(args.end(), more.begin(), more.end());
        const ToolRun run = test(args, s);
        // Success needs both relative files: without zv.conf the endpoint would not be known, and
        // without ca.pem the certificate of the sample service would not be trusted.
        EXPECT_EQ(0, run.exitCode) << describe(run);
        EXPECT_TRUE(contains(run.out, "Testing " + svc.service().endpointUrl() + " directly")) << run.out;
    }
}

TEST_F(TestConnectionTool, TheServiceEndpointComesFromTheConfigurationAsForAcquire)
{
    zvtooltest::ServiceUnderTest svc;
    // ServiceUnderTest's settings name its configuration file, which points
    // at the sample service.
    zvtooltest::RunSettings s = svc.settings();
    // Leaves ZEVAVORURI_CONFIG off the list, because here it comes from the settings and has to be
    // kept.
    s.unsetEnvironment = {"ZEVAVORURI_PROXY_PASSWORD"};
    const ToolRun run = test({"--service", "quillon", "--ca-file", svc.caFile()}, s);
    EXPECT_EQ(0, run.exitCode) << describe(run);
    EXPECT_TRUE(contains(run.out, "Testing " + svc.service().endpointUrl() + " directly")) << run.out;

    // A configuration that is named but does not exist must be reported, not passed over in
    // silence.
    s.environment["ZEVAVORURI_CONFIG"] = scratch.file("no-such.conf");
    const ToolRun missing = test({"--service", "quillon", "--ca-file", svc.caFile()}, s);
    EXPECT_TRUE(contains(missing.err, "which cannot be read")) << describe(missing);
}

TEST_F(TestConnectionTool, AStallingPeerEndsAtTheTimeLimitWithALinePerProbe)
{
    // Connections complete in the kernel's backlog; nothing ever answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialization above, which lets the kernel choose a free one. It
    // is read back with getsockname once the socket is bound.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // There is no accept on purpose. The kernel completes the connections itself, so the tool can
    // connect and send its request, and then waits for an answer.
    ASSERT_EQ(0, ::listen(listener, 16));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    // Plain HTTP, so that no TLS handshake comes first: the time runs out while waiting for the
    // response.
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    const ToolRun run = test({"--service-url", url, "--timeout", "1", "--json", "-"});
    ::close(listener);
    // The time limit is libcurl error 28, so it ends in 21 like the other libcurl errors, and the
    // layer tells it apart.
    EXPECT_EQ(21, run.exitCode) << describe(run);
    EXPECT_EQ("time limit", parseJson(run.out).get<std::string>("layer"));
    // The limit holds for each probe, not for the whole run. Matching both lines as one string
    // also fixes their order, GET before POST, with nothing printed between them.
    EXPECT_TRUE(contains(run.err, "  GET (up to 1 s) ...\n  POST (up to 1 s) ...\n")) << run.err;
}

}  // namespace
