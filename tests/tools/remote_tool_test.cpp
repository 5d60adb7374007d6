// `zevavoruri remote` end to end: the tool runs as a child process against
// sshd, vsftpd and nginx on loopback, started by the tests.
#include "remoteServers.hpp"
#include "testSupport.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zvtooltest::RunSettings;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

RunSettings withPassword()
{
    RunSettings s;
    s.environment["ZV_TEST_PASSWORD"] = zvtest::testUser().password;
    s.timeout = std::chrono::seconds(120);
    return s;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One kind of server with what the tool needs to reach it.
struct Target {
    const char* name;
    std::function<std::string(const std::string&)> url;
    std::function<std::string(const std::string&)> onDisk;
    std::vector<std::string> login;
};

void expectCommonOperations(const Target& t, const zvtest::TempDir& local)
{
    const std::string data = std::string(70000, 'z') + "end";
    zvtest::writeFile(local.file("up.bin"), data);
    auto tool = [&](std::vector<std::string> args) { return runTool(plus(std::move(args), t.login), withPassword()); };

    ToolRun r = tool({"remote", "put", t.url("/d/up.bin"), local.file("up.bin")});
    ASSERT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_EQ(zvtest::readFile(t.onDisk("d/up.bin")), data) << t.name;

    r = tool({"remote", "put", t.url("/made/on/put.bin"), local.file("up.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << ": missing directories " << r.err;
    EXPECT_TRUE(exists(t.onDisk("made/on/put.bin"))) << t.name;
    r = tool({"remote", "put", t.url("/d/x.bin"), local.file("no-such-file")});
    EXPECT_EQ(r.exitCode, 66) << t.name << r.err;

    r = tool({"remote", "size", t.url("/d/up.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_EQ(r.out, std::to_string(data.size()) + "\n") << t.name;

    r = tool({"remote", "exists", t.url("/d/up.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    r = tool({"remote", "exists", t.url("/d/none.bin")});
    EXPECT_EQ(r.exitCode, 1) << t.name << r.err;
    EXPECT_EQ(r.err, "") << t.name;

    r = tool({"remote", "get", t.url("/d/up.bin"), local.file("down.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_EQ(zvtest::readFile(local.file("down.bin")), data) << t.name;

    r = tool({"remote", "get", t.url("/d/none.bin"), local.file("none.bin")});
    EXPECT_EQ(r.exitCode, 2) << t.name << r.err;
    EXPECT_NE(r.err.find(t.url("/d/none.bin") + ": "), std::string::npos) << t.name << r.err;
    EXPECT_FALSE(exists(local.file("none.bin"))) << t.name << ": a partial file was left";

    r = tool({"remote", "mv", t.url("/d/up.bin"), t.url("/d/moved.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_EQ(zvtest::readFile(t.onDisk("d/moved.bin")), data) << t.name;

    r = tool({"remote", "rm", t.url("/d/moved.bin")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_FALSE(exists(t.onDisk("d/moved.bin"))) << t.name;
    r = tool({"remote", "rm", t.url("/d/moved.bin")});
    EXPECT_EQ(r.exitCode, 2) << t.name << r.err;

    r = tool({"remote", "rmdir", t.url("/d/")});
    EXPECT_EQ(r.exitCode, 0) << t.name << r.err;
    EXPECT_FALSE(exists(t.onDisk("d"))) << t.name;

    EXPECT_EQ(r.out.find(zvtest::testUser().password), std::string::npos);
    EXPECT_EQ(r.err.find(zvtest::testUser().password), std::string::npos);
}

std::vector<std::string> userLogin(std::vector<std::string> more = {})
{
    return plus({"--user", zvtest::testUser().name, "--password-env", "ZV_TEST_PASSWORD"}, more);
}

TEST(RemoteTool, Sftp)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::SshServer server;
    zvtest::TempDir local;
    Target t{"sftp", [&](const std::string& p) { return server.url("/~" + p); },
             [&](const std::string& p) { return server.dataFile(p); },
             userLogin({"--known-hosts", server.knownHostsFile()})};
    ToolRun r = runTool(plus({"remote", "mkdir", t.url("/d")}, t.login), withPassword());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    zvtest::putUserFile(server.dataFile("d/other.txt"), "x");
    for (const char* dir : {"/d/", "/d"}) {
        r = runTool(plus({"remote", "ls", t.url(dir)}, t.login), withPassword());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "other.txt\n") << dir;
    }
    r = runTool(plus({"remote", "rm", t.url("/d/other.txt")}, t.login), withPassword());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectCommonOperations(t, local);
}

TEST(RemoteTool, Ftp)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::FtpServer server;
    zvtest::TempDir local;
    zvtest::makeUserDir(server.dataFile("d"));
    Target t{"ftp", [&](const std::string& p) { return server.url(p); },
             [&](const std::string& p) { return server.dataFile(p); }, userLogin()};
    zvtest::putUserFile(server.dataFile("d/a.txt"), "a");
    zvtest::putUserFile(server.dataFile("d/b.txt"), "b");
    ToolRun r = runTool(plus({"remote", "ls", t.url("/d/")}, t.login), withPassword());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    for (const char* name : {"/d/a.txt", "/d/b.txt"}) {
        EXPECT_EQ(runTool(plus({"remote", "rm", t.url(name)}, t.login), withPassword()).exitCode, 0);
    }
    expectCommonOperations(t, local);
}

TEST(RemoteTool, HttpAndHttps)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav server;
    zvtest::TempDir local;
    const std::string ca = zvtest::TestCertificates::get().caFile();
    const std::vector<Target> targets = {
        {"http", [&](const std::string& p) { return server.url(p); },
         [&](const std::string& p) { return server.dataFile(p); }, {}},
        {"https", [&](const std::string& p) { return server.tlsUrl(p); },
         [&](const std::string& p) { return server.dataFile(p); }, {"--ca-file", ca}},
    };
    for (const Target& t : targets) {
        expectCommonOperations(t, local);
    }
}

TEST(RemoteTool, FailuresPrintLibcurlsTextAndExitTwo)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::SshServer ssh;
    zvtest::NginxDav nginx;
    zvtest::TempDir dir;
    zvtest::writeFile(dir.file("known_hosts"), "[127.0.0.1]:" + std::to_string(ssh.port()) + " " +
                                                   zvtest::makeEd25519Key(dir.file("other")) + "\n");
    zvtest::writeFile(nginx.dataFile("a.txt"), "a", 0644);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"changed host key", plus({"remote", "size", ssh.url("/~/x")}, userLogin({"--known-hosts", dir.file("known_hosts")})),
         2, "SSH remote key was not OK"},
        {"unknown CA", {"remote", "size", nginx.tlsUrl("/a.txt")}, 2, "certificate"},
        {"insecure", {"remote", "size", nginx.tlsUrl("/a.txt"), "--insecure"}, 0, ""},
        {"refused connection", {"remote", "exists", "http://127.0.0.1:1/a"}, 2, "onnect"},
        {"wrong password", plus({"remote", "size", ssh.url("/~/x"), "--known-hosts", ssh.knownHostsFile()},
                                {"--user", zvtest::testUser().name, "--password-env", "ZV_WRONG"}),
         2, "Authentication failure"},
    };
    for (const Case& c : cases) {
        RunSettings s = withPassword();
        s.environment["ZV_WRONG"] = "not-the-password";
        ToolRun r = runTool(c.args, s);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST(RemoteTool, PasswordsAreNeverTakenFromTheCommandLine)
{
    const std::vector<std::vector<std::string>> refused = {
        {"remote", "ls", "sftp://u:secret@127.0.0.1/~/"},
        {"remote", "mv", "sftp://127.0.0.1/~/a", "sftp://u:secret@127.0.0.1/~/b"},
        {"remote", "ls", "sftp://127.0.0.1/~/", "--password", "secret"},
        {"remote", "ls", "sftp://127.0.0.1/~/", "--password=secret"},
        {"remote", "ls", "http://127.0.0.1/", "--proxy", "http://u:secret@127.0.0.1:3128"},
    };
    for (const auto& args : refused) {
        ToolRun r = runTool(args);
        EXPECT_EQ(r.exitCode, 64) << args.back() << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
}

TEST(RemoteTool, BadCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"remote"}, "needs an operation"},
        {{"remote", "copy", "sftp://h/a"}, "unknown operation"},
        {{"remote", "mv", "sftp://h/a"}, "expects URL URL"},
        {{"remote", "ls", "file:///tmp/"}, "expected an sftp://"},
        {{"remote", "mkdir", "ftp://h/new"}, "sftp:// URLs only"},
        {{"remote", "ls", "http://h/"}, "sftp:// and ftp://"},
        {{"remote", "mv", "ftp://h/a/f", "ftp://h/b/f"}, "within its directory"},
        {{"remote", "ls", "sftp://h/", "--user", "u", "--password-env", "A", "--password-file", "B"}, "give either"},
        {{"remote", "ls", "sftp://h/", "--user", "u", "--password-env", "ZV_UNSET_VARIABLE"}, "is not set"},
        {{"remote", "ls", "sftp://h/", "--password-env", "X"}, "needs --user"},
        {{"remote", "ls", "sftp://u@h/", "--user", "v"}, "differs from the user in the URL"},
    };
    for (const Case& c : cases) {
        ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 64) << c.text << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_EQ(runTool({"remote", "--help"}).exitCode, 0);
}

TEST(RemoteTool, JsonResult)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav server;
    zvtest::writeFile(server.dataFile("seven.bin"), "1234567", 0644);
    ToolRun r = runTool({"remote", "size", server.url("/seven.bin"), "--json", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto json = zvtooltest::parseJson(r.out);
    EXPECT_EQ(json.get<std::string>("operation"), "size");
    EXPECT_EQ(json.get<long long>("size"), 7);
    EXPECT_EQ(json.get<int>("exitCode"), 0);

    r = runTool({"remote", "exists", server.url("/none.bin"), "--json", "-"});
    EXPECT_EQ(r.exitCode, 1);
    json = zvtooltest::parseJson(r.out);
    EXPECT_EQ(json.get<bool>("exists"), false);

    r = runTool({"remote", "size", server.url("/seven.bin"), "--json", "/nonexistent-dir/result.json"});
    EXPECT_EQ(r.exitCode, 73) << r.err;

    r = runTool({"remote", "size", "http://127.0.0.1:1/x", "--json", "-"});
    EXPECT_EQ(r.exitCode, 2);
    json = zvtooltest::parseJson(r.out);
    EXPECT_EQ(json.get<int>("libcurlCode"), 7);
    EXPECT_FALSE(json.get<std::string>("error").empty());
}

TEST(RemoteTool, ThroughAProxyWithItsPassword)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav server;
    zvtest::writeFile(server.dataFile("a.txt"), "abc", 0644);
    zvtest::TinyProxy proxy({"fleet", "s3cret", {}});
    RunSettings s;
    s.environment["ZV_PROXY_PW"] = "s3cret";
    const std::string proxyUrl = "http://fleet@127.0.0.1:" + std::to_string(proxy.port());
    ToolRun r = runTool({"remote", "size", server.url("/a.txt"), "--proxy", proxyUrl, "--proxy-password-env",
                         "ZV_PROXY_PW"},
                        s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_NE(proxy.log().find("/a.txt"), std::string::npos) << proxy.log();

    s.environment["ZV_PROXY_PW"] = "wrong";
    r = runTool({"remote", "size", server.url("/a.txt"), "--proxy", proxyUrl, "--proxy-password-env", "ZV_PROXY_PW"},
                s);
    EXPECT_EQ(r.exitCode, 2) << r.err;
}

TEST(RemoteTool, ProgressOnATerminal)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav server;
    zvtest::TempDir local;
    zvtest::writeFile(server.dataFile("big.bin"), std::string(300000, 'b'), 0644);
    ToolRun r = zvtooltest::runToolOnTerminal({"remote", "get", server.url("/big.bin"), local.file("big.bin")}, {},
                                              [](const std::string&) { return std::string(); });
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("300000 of 300000 bytes (100%)"), std::string::npos) << r.out;

    r = runTool({"remote", "get", server.url("/big.bin"), local.file("again.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("bytes"), std::string::npos) << "progress without a terminal: " << r.err;
}

}  // namespace
