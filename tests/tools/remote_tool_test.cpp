// `zevavoruri remote` end to end: the tool runs as a child process against
// sshd, vsftpd and nginx on loopback, started by the tests.
#include "remoteServers.hpp"
#include "testSupport.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include "childProcess.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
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
         2, "differs from the one"},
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
        {{"remote", "mv", "sftp://h/a", "sftp://h:2222/b"}, "same server"},
        {{"remote", "rm", "sftp://h/a", "--force"}, "only for mv"},
        {{"remote", "rm", "http://h/a/", "--recursive"}, "only for rmdir"},
        {{"remote", "mv", "sftp://h/a", "sftp://h/b", "--force"}, "does not replace"},
        {{"remote", "size", "http://h/a", "--key", "k"}, "sftp:// URLs only"},
        {{"remote", "size", "sftp://h/a", "--key", "k", "--agent"}, "either --key or --agent"},
        {{"remote", "size", "sftp://h/a", "--key-passphrase-env", "P"}, "needs --key"},
        {{"remote", "size", "sftp://h/a", "--key-passphrase", "x"}, "not taken on the command line"},
        {{"remote", "get", "http://h/a", "b", "c"}, "expects URL"},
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
    EXPECT_NE(r.out.find("300000 of 300000 bytes (100%), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("iB/s"), std::string::npos) << "the rate: " << r.out;

    r = runTool({"remote", "get", server.url("/big.bin"), local.file("again.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("bytes"), std::string::npos) << "progress without a terminal: " << r.err;
}

// ---- never destroying what the user has -------------------------------------

bool isSymlink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The working directory of the test for the length of a scope.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir)
    {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
        EXPECT_EQ(0, ::chdir(dir.c_str()));
    }
    ~InDirectory() { EXPECT_EQ(0, ::chdir(previous_.c_str())); }

private:
    std::string previous_;
};

TEST(RemoteGet, FailingGetsKeepTheLocalFileAndLinksAreReplacedNotFollowed)
{
    zvtest::SshServer ssh;
    zvtest::FtpServer ftp;
    zvtest::NginxDav dav;
    const std::vector<Target> targets = {
        {"sftp", [&](const std::string& p) { return ssh.url("/~" + p); },
         [&](const std::string& p) { return ssh.dataFile(p); }, userLogin({"--known-hosts", ssh.knownHostsFile()})},
        {"ftp", [&](const std::string& p) { return ftp.url(p); }, [&](const std::string& p) { return ftp.dataFile(p); },
         userLogin()},
        {"http", [&](const std::string& p) { return dav.url(p); }, [&](const std::string& p) { return dav.dataFile(p); },
         {}},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        zvtest::TempDir local;
        zvtest::putUserFile(t.onDisk("remote.bin"), "remote data");
        auto get = [&](std::vector<std::string> operands) {
            return runTool(plus(plus({"remote", "get"}, operands), t.login), withPassword());
        };
        const std::string mine = local.file("mine.txt");
        zvtest::writeFile(mine, "the user's own file");

        ToolRun r = get({t.url("/missing.bin"), mine});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(zvtest::readFile(mine), "the user's own file");

        // A link at FILE: its target is never written, not even truncated.
        const std::string link = local.file("link.bin");
        ASSERT_EQ(0, ::symlink(mine.c_str(), link.c_str()));
        r = get({t.url("/missing.bin"), link});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(isSymlink(link));
        r = get({t.url("/remote.bin"), link});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(isSymlink(link));
        EXPECT_EQ(zvtest::readFile(link), "remote data");
        EXPECT_EQ(zvtest::readFile(mine), "the user's own file");

        // Into a directory, and without FILE into the working directory,
        // under the remote name.
        ASSERT_EQ(0, ::mkdir(local.file("into").c_str(), 0755));
        r = get({t.url("/remote.bin"), local.file("into") + "/"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(zvtest::readFile(local.file("into/remote.bin")), "remote data");
        {
            InDirectory here(local.file("into"));
            ::unlink("remote.bin");
            r = get({t.url("/remote.bin")});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_EQ(zvtest::readFile(local.file("into/remote.bin")), "remote data");
        EXPECT_EQ(zvtooltest::directoryEntries(local.path()), (std::set<std::string>{"into", "link.bin", "mine.txt"}));
        EXPECT_EQ(zvtooltest::directoryEntries(local.file("into")), (std::set<std::string>{"remote.bin"}));
    }
    ToolRun r = runTool({"remote", "get", dav.url("/")});
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_NE(r.err.find("names no file"), std::string::npos) << r.err;
}

// ---- rm and rmdir ----------------------------------------------------------------

TEST(RemoteRemove, OnlyWhatTheOperationNames)
{
    zvtest::NginxDav dav;
    zvtest::SshServer ssh;
    zvtest::FtpServer ftp;
    auto tree = [](const std::function<std::string(const std::string&)>& onDisk) {
        zvtest::makeUserDir(onDisk("tree"));
        zvtest::makeUserDir(onDisk("tree/sub"));
        zvtest::putUserFile(onDisk("tree/sub/keep.txt"), "keep");
        zvtest::makeUserDir(onDisk("empty"));
        zvtest::putUserFile(onDisk("file.txt"), "f");
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string text;          // in standard error
        std::string stillThere;    // relative to the served directory
        std::string gone;
    };
    const auto davUrl = [&](const std::string& p) { return dav.url(p); };
    const auto davDisk = [&](const std::string& p) { return dav.dataFile(p); };
    tree(davDisk);
    // nginx's workers run as nobody: what it is to remove must be theirs to change.
    for (const char* d : {"tree", "tree/sub", "empty"}) ::chmod(dav.dataFile(d).c_str(), 0777);
    const std::vector<Case> davCases = {
        {"rm of a collection", {"remote", "rm", davUrl("/tree/")}, 2, "is a directory", "tree/sub/keep.txt", ""},
        {"rm of a collection without /", {"remote", "rm", davUrl("/tree")}, 2, "is a directory", "tree/sub/keep.txt",
         ""},
        {"rmdir of a full collection", {"remote", "rmdir", davUrl("/tree/")}, 2, "not empty (1 entry)",
         "tree/sub/keep.txt", ""},
        {"rmdir of a file", {"remote", "rmdir", davUrl("/file.txt")}, 2, "not a directory", "file.txt", ""},
        {"rmdir of nothing", {"remote", "rmdir", davUrl("/none/")}, 2, "no such file", "", ""},
        {"rmdir of an empty collection", {"remote", "rmdir", davUrl("/empty")}, 0, "", "", "empty"},
        {"rmdir --recursive", {"remote", "rmdir", davUrl("/tree/"), "--recursive"}, 0, "", "", "tree"},
        {"rm of a file", {"remote", "rm", davUrl("/file.txt")}, 0, "", "", "file.txt"},
    };
    for (const Case& c : davCases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        if (!c.stillThere.empty()) {
            EXPECT_TRUE(exists(dav.dataFile(c.stillThere)));
        }
        if (!c.gone.empty()) {
            EXPECT_FALSE(exists(dav.dataFile(c.gone)));
        }
    }
    // SFTP and FTP servers refuse these themselves; --recursive is WebDAV's.
    const auto sshUrl = [&](const std::string& p) { return ssh.url("/~" + p); };
    const auto sshDisk = [&](const std::string& p) { return ssh.dataFile(p); };
    tree(sshDisk);
    tree([&](const std::string& p) { return ftp.dataFile(p); });
    const std::vector<std::string> sshLogin = userLogin({"--known-hosts", ssh.knownHostsFile()});
    const std::vector<Case> otherCases = {
        {"sftp rm of a directory", plus({"remote", "rm", sshUrl("/tree/sub")}, sshLogin), 2, "", "tree/sub/keep.txt", ""},
        {"sftp rmdir of a full one", plus({"remote", "rmdir", sshUrl("/tree/")}, sshLogin), 2, "", "tree/sub/keep.txt", ""},
        {"sftp --recursive", plus({"remote", "rmdir", sshUrl("/tree/"), "--recursive"}, sshLogin), 64, "WebDAV",
         "tree/sub/keep.txt", ""},
    };
    for (const Case& c : otherCases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runTool(c.args, withPassword());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_TRUE(exists(ssh.dataFile(c.stillThere)));
    }
    const ToolRun r = runTool(plus({"remote", "rmdir", ftp.url("/tree/")}, userLogin()), withPassword());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(exists(ftp.dataFile("tree/sub/keep.txt")));
}

// ---- mv ------------------------------------------------------------------------

TEST(RemoteMove, StaysOnOneServerAndKeepsAnExistingTarget)
{
    zvtest::NginxDav dav;
    zvtest::NginxDav other;
    zvtest::SshServer ssh;
    zvtest::FtpServer ftp;
    for (const auto& onDisk : std::vector<std::function<std::string(const std::string&)>>{
             [&](const std::string& p) { return dav.dataFile(p); }, [&](const std::string& p) { return ssh.dataFile(p); },
             [&](const std::string& p) { return ftp.dataFile(p); }}) {
        zvtest::putUserFile(onDisk("a.txt"), "a");
        zvtest::putUserFile(onDisk("b.txt"), "b");
    }
    const std::vector<std::string> sshLogin = userLogin({"--known-hosts", ssh.knownHostsFile()});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string text;
        std::function<std::string(const std::string&)> onDisk;
        std::string bHolds;  // what b.txt holds afterwards
    };
    const auto davDisk = [&](const std::string& p) { return dav.dataFile(p); };
    const auto sshDisk = [&](const std::string& p) { return ssh.dataFile(p); };
    const auto ftpDisk = [&](const std::string& p) { return ftp.dataFile(p); };
    const std::string localhost = "http://localhost:" + std::to_string(dav.port()) + "/b.txt";
    const std::vector<Case> cases = {
        {"to another server", {"remote", "mv", dav.url("/a.txt"), other.url("/b.txt")}, 64, "same server", davDisk, "b"},
        {"to another host name", {"remote", "mv", dav.url("/a.txt"), localhost}, 64, "same server", davDisk, "b"},
        {"to another scheme", {"remote", "mv", dav.url("/a.txt"), dav.tlsUrl("/b.txt")}, 64, "same server", davDisk,
         "b"},
        {"webdav onto an existing file", {"remote", "mv", dav.url("/a.txt"), dav.url("/b.txt")}, 2,
         "exists; it is kept (--force replaces it)", davDisk, "b"},
        {"sftp onto an existing file", plus({"remote", "mv", ssh.url("/~/a.txt"), ssh.url("/~/b.txt")}, sshLogin), 2,
         "exists; it is kept", sshDisk, "b"},
        {"ftp onto an existing file", plus({"remote", "mv", ftp.url("/a.txt"), ftp.url("/b.txt")}, userLogin()), 2,
         "exists; it is kept (--force replaces it)", ftpDisk, "b"},
        {"webdav --force", {"remote", "mv", dav.url("/a.txt"), dav.url("/b.txt"), "--force"}, 0, "", davDisk, "a"},
        {"ftp --force", plus({"remote", "mv", ftp.url("/a.txt"), ftp.url("/b.txt"), "--force"}, userLogin()), 0, "",
         ftpDisk, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runTool(c.args, withPassword());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(zvtest::readFile(c.onDisk("b.txt")), c.bHolds);
        EXPECT_EQ(exists(c.onDisk("a.txt")), c.exitCode != 0);
    }
    EXPECT_FALSE(exists(other.dataFile("b.txt")));
}

// ---- put -----------------------------------------------------------------------

// Where the stopped process has read the open file to; -1 when it has it
// not open.
long long readPosition(int pid, const std::string& path)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : zvtooltest::directoryEntries(fdDir)) {
        char target[4096];
        const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
        std::string key;
        long long pos = -1;
        while (info >> key) {
            if (key == "pos:") {
                info >> pos;
                return pos;
            }
        }
    }
    return -1;
}

TEST(RemotePut, AFileThatShrinksWhileItIsSentFails)
{
    zvtest::SshServer ssh;
    zvtest::TempDir local;
    const std::string file = local.file("shrinks.bin");
    const long long size = 48LL * 1024 * 1024;
    const std::string onServer = ssh.dataFile("shrinks.bin");
    // The tool is stopped once the server has some of the file, and the file
    // cut short behind the point it has read to; a tool that has already
    // read all of it by then proves nothing, and the run is repeated.
    bool caughtOnce = false;
    for (int attempt = 0; attempt < 5 && !caughtOnce; ++attempt) {
        zvtest::writeFile(file, std::string(static_cast<std::size_t>(size), 'x'));
        ::unlink(onServer.c_str());
        std::atomic<bool> caught{false};
        std::thread watcher;
        RunSettings s = withPassword();
        s.started = [&](int pid) {
            watcher = std::thread([&, pid] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < deadline) {
                    struct stat st {};
                    if (::stat(onServer.c_str(), &st) == 0 && st.st_size > 0) {
                        ::kill(pid, SIGSTOP);
                        const long long pos = readPosition(pid, file);
                        if (pos >= 0 && pos < size && ::truncate(file.c_str(), 0) == 0) caught = true;
                        ::kill(pid, SIGCONT);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        };
        const ToolRun r = runTool(plus({"remote", "put", ssh.url("/~/shrinks.bin"), file},
                                       userLogin({"--known-hosts", ssh.knownHostsFile()})),
                                  s);
        if (watcher.joinable()) watcher.join();
        if (!caught) continue;
        caughtOnce = true;
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("had " + std::to_string(size) + " when the upload began"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(caughtOnce) << "the tool read the whole file before it could be cut in each attempt";
}

// ---- SSH host keys and logins ---------------------------------------------------

TEST(RemoteSsh, HostKeyRefusalsShowTheFingerprintAndTheWayToAcceptIt)
{
    zvtest::SshServer ssh;
    zvtest::TempDir dir;
    const std::string port = std::to_string(ssh.port());
    zvtest::writeFile(dir.file("empty_known_hosts"), "");
    zvtest::writeFile(dir.file("changed_known_hosts"),
                      "[127.0.0.1]:" + port + " " + zvtest::makeEd25519Key(dir.file("other")) + "\n");
    const struct {
        const char* what;
        std::string file;
        std::string text;
    } cases[] = {
        {"unknown host", dir.file("empty_known_hosts"), "is not in " + dir.file("empty_known_hosts")},
        {"changed key", dir.file("changed_known_hosts"), "differs from the one " + dir.file("changed_known_hosts")},
        {"missing file", dir.file("none"), "is not in " + dir.file("none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runTool(plus({"remote", "ls", ssh.url("/~/")}, userLogin({"--known-hosts", c.file})),
                                  withPassword());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("ssh-ed25519 " + ssh.hostKeyFingerprint()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("'ssh-keyscan -p " + port + " 127.0.0.1 >> " + c.file + "'"), std::string::npos)
            << r.err;
    }
}

std::string keygen(const std::string& path, const std::string& passphrase)
{
    const ToolRun r = zvtooltest::runProgram(zvtest::findProgram("ssh-keygen"),
                                             {"-q", "-t", "ed25519", "-N", passphrase, "-C", "zvtest", "-f", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return zvtest::readFile(path + ".pub");
}

TEST(RemoteSsh, KeyAndAgentLogins)
{
    zvtest::SshServer ssh;
    zvtest::TempDir dir;
    zvtest::putUserFile(ssh.dataFile("k.txt"), "12345");
    const std::string locked = dir.file("locked_ed25519");
    const std::string plain = dir.file("plain_ed25519");
    ssh.authorizeKey(keygen(locked, "a long pass phrase"));
    ssh.authorizeKey(keygen(plain, ""));
    keygen(dir.file("stranger_ed25519"), "");

    // An agent of this test's own, holding the key without a passphrase.
    const std::string socket = dir.file("agent.sock");
    zvtest::ChildProcess agent({zvtest::findProgram("ssh-agent"), "-D", "-a", socket}, dir.file("agent.log"));
    for (int i = 0; i < 2000 && !exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(exists(socket)) << zvtest::readLogFiles({dir.file("agent.log")});
    RunSettings agentEnv;
    agentEnv.environment["SSH_AUTH_SOCK"] = socket;
    const ToolRun added = zvtooltest::runProgram(zvtest::findProgram("ssh-add"), {plain}, agentEnv);
    ASSERT_EQ(added.exitCode, 0) << added.err;

    const std::vector<std::string> base = {"remote", "size", ssh.url("/~/k.txt"), "--user", zvtest::testUser().name,
                                           "--known-hosts", ssh.knownHostsFile()};
    const struct {
        const char* what;
        std::vector<std::string> more;
        int exitCode;
        std::string out;
    } cases[] = {
        {"key with its passphrase", {"--key", locked, "--key-passphrase-env", "ZV_PASSPHRASE"}, 0, "5\n"},
        {"key with a wrong passphrase", {"--key", locked, "--key-passphrase-env", "ZV_WRONG"}, 2, ""},
        {"key without a passphrase", {"--key", plain}, 0, "5\n"},
        {"key the server does not know", {"--key", dir.file("stranger_ed25519")}, 2, ""},
        {"agent", {"--agent"}, 0, "5\n"},
        {"missing key file", {"--key", dir.file("none")}, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings s;
        s.environment["ZV_PASSPHRASE"] = "a long pass phrase";
        s.environment["ZV_WRONG"] = "not it";
        s.environment["SSH_AUTH_SOCK"] = socket;
        const ToolRun r = runTool(plus(base, c.more), s);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ((r.out + r.err).find("a long pass phrase"), std::string::npos);
    }
    RunSettings noAgent;
    noAgent.unsetEnvironment = {"SSH_AUTH_SOCK"};
    const ToolRun r = runTool(plus(base, {"--agent"}), noAgent);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_NE(r.err.find("SSH_AUTH_SOCK"), std::string::npos) << r.err;
}

TEST(RemoteTool, LongListingsShowSizesAndTimes)
{
    zvtest::SshServer ssh;
    zvtest::FtpServer ftp;
    const std::string data(123457, 'l');
    zvtest::makeUserDir(ssh.dataFile("d"));
    zvtest::makeUserDir(ftp.dataFile("d"));
    zvtest::putUserFile(ssh.dataFile("d/long.bin"), data);
    zvtest::putUserFile(ftp.dataFile("d/long.bin"), data);
    const std::vector<std::vector<std::string>> runs = {
        plus({"remote", "ls", "-l", ssh.url("/~/d/")}, userLogin({"--known-hosts", ssh.knownHostsFile()})),
        plus({"remote", "ls", "--long", ftp.url("/d/")}, userLogin()),
    };
    for (const auto& args : runs) {
        const ToolRun r = runTool(args, withPassword());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        ASSERT_EQ(all.size(), 1u) << r.out;
        EXPECT_NE(all[0].find(" 123457 "), std::string::npos) << all[0];
        EXPECT_NE(all[0].find(":"), std::string::npos) << "a time of day: " << all[0];
        EXPECT_EQ(all[0].substr(all[0].size() - 9), " long.bin") << all[0];
    }
    EXPECT_EQ(runTool({"remote", "size", "-l", "http://127.0.0.1:1/x"}).exitCode, 64);
}

}  // namespace
