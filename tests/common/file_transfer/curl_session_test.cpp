// curl_session against real servers on loopback: credentials, proxies, quote
// lists, streams, progress, sizes, the low-speed limit, host-key checks and
// the log lines of refused options.
#include <gtest/gtest.h>

#include "curl_session.hpp"
#include "netUtil.hpp"
#include "remoteServers.hpp"
#include "testSupport.hpp"
#include "transferTestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zvtest;
using zvfiletest::LogCapture;

// libcurl refuses string options longer than 8 000 000 bytes.
std::string oversized() { return std::string(8000001, 'x'); }

std::string sftpDownload(curl_session& session, const std::string& url, int* code)
{
    std::ostringstream body;
    session.SetURL(url.c_str());
    *code = session.Download(&body);
    return body.str();
}

TEST(CurlSession, WithoutAHandleEveryOperationAnswersTwo)
{
    curl_session session;  // no Init
    std::ostringstream out;
    std::istringstream in("data");
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"SetURL", [&] { return session.SetURL("http://127.0.0.1/"); }},
        {"SetNoProxy", [&] { return session.SetNoProxy(); }},
        {"SetProxy", [&] { return session.SetProxy("http://127.0.0.1:1", "u", "p"); }},
        {"SetUsrPsw", [&] { return session.SetUsrPsw("u", "p"); }},
        {"SetProxyType", [&] { return session.SetProxyType(CURLPROXY_HTTP); }},
        {"SetAuthType", [&] { return session.SetAuthType(CURLSSH_AUTH_PASSWORD); }},
        {"SetVerbose", [&] { return session.SetVerbose(); }},
        {"SetInSecure", [&] { return session.SetInSecure(); }},
        {"SetOption", [&] { return session.SetOption(CURLOPT_NOBODY, 1L, "nobody"); }},
        {"SetHeaders", [&] { return session.SetHeaders(nullptr); }},
        {"SetEPSVMMode", [&] { return session.SetEPSVMMode(); }},
        {"SetSizeQuote", [&] { return session.SetSizeQuote(); }},
        {"SetQuote", [&] { return session.SetQuote("NOOP"); }},
        {"SetPostQuote", [&] { return session.SetPostQuote("NOOP"); }},
        {"SetRenameQuote", [&] { return session.SetRenameQuote("rename a b"); }},
        {"SetOutputStream", [&] { return session.SetOutputStream(&out); }},
        {"SetInputStream", [&] { return session.SetInputStream(&in); }},
        {"Download", [&] { return session.Download(&out); }},
        {"Upload", [&] { return session.Upload(&in); }},
        {"Perform", [&] { return session.Perform(); }},
        {"Perform upload", [&] { return session.Perform("ftp://127.0.0.1/x", 4, &in); }},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.second(), 2) << call.first;
    }
    EXPECT_EQ(session.GetSize(), -1);
    session.Reset();  // must not hand a null handle to libcurl
}

TEST(CurlSession, NullArgumentsAnswerTwo)
{
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    EXPECT_EQ(session.SetUsrPsw(nullptr, "p"), 2);
    EXPECT_EQ(session.SetQuote(nullptr), 2);
    EXPECT_EQ(session.SetPostQuote(nullptr), 2);
    EXPECT_EQ(session.SetRenameQuote(nullptr), 2);
    EXPECT_EQ(session.SetInputStream(static_cast<FILE*>(nullptr)), 2);
    EXPECT_EQ(session.escapeStr(nullptr), "");
}

TEST(CurlSession, RefusedOptionsAreLoggedWithEveryPasswordMasked)
{
    const std::string secret = "TopSecret42";
    struct Case {
        const char* what;
        std::function<int(curl_session&)> set;
        std::string logged;    // the option's log text
        const char* notLogged; // an option that must not be tried
    };
    const std::string big = oversized();
    const std::vector<Case> cases = {
        {"user password", [&](curl_session& s) { return s.SetUsrPsw("fleet", (secret + big).c_str()); },
         "option: CURLOPT_USERPWD value: ******", nullptr},
        {"proxy password",
         [&](curl_session& s) { return s.SetProxy("http://127.0.0.1:1", "fleet", (secret + big).c_str()); },
         "option: CURLOPT_PROXYUSERPWD value: ******", nullptr},
        {"password in a proxy URL",
         [&](curl_session& s) { return s.SetProxy(("http://fleet:" + secret + "@" + big).c_str(), "u", "p"); },
         "option: CURLOPT_PROXY value: http://fleet:******@xxx", "CURLOPT_PROXYUSERPWD"},
        {"password in a URL", [&](curl_session& s) { return s.SetURL(("sftp://fleet:" + secret + "@h/" + big).c_str()); },
         "option: CURLOPT_URL value: sftp://fleet:******@h/xxx", nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        EXPECT_EQ(c.set(session), CURLE_BAD_FUNCTION_ARGUMENT) << c.what;
        EXPECT_EQ(log.count("Set curl option failed."), 1u) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all().substr(0, 300);
        EXPECT_FALSE(log.contains(secret)) << c.what;
        if (c.notLogged != nullptr) {
            EXPECT_FALSE(log.contains(c.notLogged)) << c.what;
        }
    }
}

TEST(CurlSession, UserAndPasswordReachTheServerAsGiven)
{
    struct Case {
        const char* user;
        const char* password;
        std::string seenUser, seenPassword;
    };
    // A user given alone is set without ":", so a colon inside it still
    // separates what the server sees.
    const std::vector<Case> cases = {
        {"fleet", "s3cret", "fleet", "s3cret"},
        {"fleet", nullptr, "fleet", ""},
        {"fleet:tok", nullptr, "fleet", "tok"},
        {"fleet", "a:b", "fleet", "a:b"},
    };
    TestHttpServer server;
    server.route("GET", "/a").body("ok");
    for (const Case& c : cases) {
        server.clearRequests();
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        session.SetURL(server.url("/a").c_str());
        ASSERT_EQ(session.SetUsrPsw(c.user, c.password), 0);
        std::ostringstream body;
        ASSERT_EQ(session.Download(&body), 0) << session.GetErrorBuffer();
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].user, c.seenUser) << c.user;
        EXPECT_EQ(server.requests()[0].password, c.seenPassword) << c.user;
    }
}

TEST(CurlSession, ProxyWithAndWithoutCredentials)
{
    TestHttpServer server;
    server.route("GET", "/a.bin").body("through the proxy");
    TinyProxy proxy({"fleet", "s3cret", {}});
    struct Case {
        const char* user;
        const char* password;
        int code;
    };
    const std::vector<Case> cases = {{"fleet", "s3cret", 0}, {nullptr, "ignored", 22}, {"fleet", "wrong", 22}};
    for (const Case& c : cases) {
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        session.SetURL(server.url("/a.bin").c_str());
        session.SetOption(CURLOPT_FAILONERROR, 1L, "CURLOPT_FAILONERROR");
        ASSERT_EQ(session.SetProxy(proxy.url().c_str(), c.user, c.password), 0);
        std::ostringstream body;
        EXPECT_EQ(session.Download(&body), c.code) << (c.user ? c.user : "no user") << " " << session.GetErrorBuffer();
        if (c.code == 0) {
            EXPECT_EQ(body.str(), "through the proxy");
        }
    }
}

// A proxy variable of this process for the length of a scope.
class ProxyVariable {
public:
    ProxyVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ProxyVariable() { ::unsetenv(name_); }
    ProxyVariable(const ProxyVariable&) = delete;
    ProxyVariable& operator=(const ProxyVariable&) = delete;

private:
    const char* name_;
};

// No proxy means none at all: neither one set on the session before nor one
// of the environment. The proxies named here accept nothing, so a request
// sent through one fails.
TEST(CurlSession, NoProxyGoesDirectlyWhateverProxyWasSet)
{
    TestHttpServer server;
    server.route("GET", "/direct").body("direct");
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(pickFreePort());
    const struct {
        const char* what;
        bool sessionProxy;
        const char* variable;
    } cases[] = {
        {"a proxy set on the session", true, nullptr},
        {"http_proxy", false, "http_proxy"},
        {"all_proxy", false, "all_proxy"},
        {"both", true, "http_proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ProxyVariable> variable;
        if (c.variable != nullptr) variable = std::make_unique<ProxyVariable>(c.variable, deadProxy);
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        session.SetURL(server.url("/direct").c_str());
        if (c.sessionProxy) {
            ASSERT_EQ(session.SetProxy(deadProxy.c_str(), nullptr, nullptr), 0);
        }
        std::ostringstream through;
        EXPECT_NE(session.Download(&through), 0) << "the proxy is not in the way";
        session.SetURL(server.url("/direct").c_str());
        ASSERT_EQ(session.SetNoProxy(), 0);
        std::ostringstream body;
        EXPECT_EQ(session.Download(&body), 0) << session.GetErrorBuffer();
        EXPECT_EQ(body.str(), "direct");
    }
}

// Lines of vsftpd's log that record a command, in order.
std::vector<std::string> ftpCommands(const FtpServer& server)
{
    std::vector<std::string> commands;
    std::istringstream log(server.log());
    std::string line;
    const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
    while (std::getline(log, line)) {
        std::string::size_type at = line.find(marker);
        if (at != std::string::npos) {
            std::string command = line.substr(at + marker.size());
            commands.push_back(command.substr(0, command.size() - 1));
        }
    }
    return commands;
}

TEST(CurlSession, QuoteAndPostQuoteShareOneList)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    FtpServer server;
    putUserFile(server.dataFile("f.txt"), "abc");
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    zvfiletest::loginAsTestUser(session);
    session.SetURL(server.url("/f.txt").c_str());
    ASSERT_EQ(session.SetQuote("NOOP"), 0);
    ASSERT_EQ(session.SetPostQuote("SYST"), 0);
    std::ostringstream body;
    ASSERT_EQ(session.Download(&body), 0) << session.GetErrorBuffer();
    std::vector<std::string> commands = ftpCommands(server);
    std::vector<std::string> quoted;
    for (const auto& c : commands) {
        if (c == "NOOP" || c == "SYST" || c == "RETR f.txt") quoted.push_back(c);
    }
    // Both commands before the transfer and both after it.
    EXPECT_EQ(quoted, (std::vector<std::string>{"NOOP", "SYST", "RETR f.txt", "NOOP", "SYST"})) << server.log();

    // Reset keeps the list; FreeQuote empties it.
    session.Reset();
    zvfiletest::loginAsTestUser(session);
    session.FreeQuote();
    session.SetURL(server.url("/f.txt").c_str());
    std::ostringstream again;
    ASSERT_EQ(session.Download(&again), 0);
    EXPECT_EQ(again.str(), "abc");
}

TEST(CurlSession, RenameQuoteRunsWithoutATransfer)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    putUserFile(server.dataFile("a.txt"), "a");
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    zvfiletest::loginAsTestUser(session, &server);
    session.SetURL(server.url("/~/").c_str());
    ASSERT_EQ(session.SetRenameQuote("rename a.txt b.txt"), 0);
    std::ostringstream body;
    ASSERT_EQ(session.Download(&body), 0) << session.GetErrorBuffer();
    session.FreeQuote();
    EXPECT_EQ(readFile(server.dataFile("b.txt")), "a");
    EXPECT_TRUE(body.str().empty()) << "the directory was listed: " << body.str();
}

TEST(CurlSession, SizeOfTheLastTransfer)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer ssh;
    NginxDav nginx;
    putUserFile(ssh.dataFile("ten.bin"), "0123456789");
    writeFile(nginx.dataFile("seven.bin"), "1234567", 0644);
    struct Case {
        std::string url;
        bool sizeOnly;
        long long size;
    };
    const std::vector<Case> cases = {
        {ssh.url("/~/ten.bin"), false, 10},
        {ssh.url("/~/"), false, -1},  // a directory listing has no length
        {nginx.url("/seven.bin"), true, 7},
    };
    for (const Case& c : cases) {
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        zvfiletest::loginAsTestUser(session, &ssh);
        session.SetURL(c.url.c_str());
        if (c.sizeOnly) session.SetSizeQuote();
        std::ostringstream body;
        ASSERT_EQ(session.Download(&body), 0) << c.url << " " << session.GetErrorBuffer();
        EXPECT_EQ(session.GetSize(), c.size) << c.url;
    }
}

// A stream that does not take the bytes (here a full disk) fails the
// download: it is never reported whole.
TEST(CurlSession, AStreamThatCannotTakeTheBytesFailsTheDownload)
{
    TestHttpServer server;
    server.route("GET", "/big.bin").body(std::string(1024 * 1024, 'b'));
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    session.SetURL(server.url("/big.bin").c_str());
    EXPECT_EQ(session.Download(&full), CURLE_WRITE_ERROR);
}

TEST(CurlSession, DownloadReportsProgressAndOneFailure)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    const std::string data(200000, 'd');
    putUserFile(server.dataFile("big.bin"), data);
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    zvfiletest::loginAsTestUser(session, &server);

    // No callback: the failure is only the code.
    int code = 0;
    sftpDownload(session, server.url("/~/missing.bin"), &code);
    EXPECT_EQ(code, CURLE_REMOTE_FILE_NOT_FOUND);
    EXPECT_TRUE(zvfiletest::progressReports().empty());
    EXPECT_STRNE(session.GetErrorBuffer(), "");

    session.SetProgressCallback(zvfiletest::recordProgress);
    EXPECT_EQ(sftpDownload(session, server.url("/~/big.bin"), &code), data);
    EXPECT_EQ(code, 0) << session.GetErrorBuffer();
    ASSERT_FALSE(zvfiletest::progressReports().empty());
    EXPECT_EQ(zvfiletest::failedReports(), 0u);
    EXPECT_EQ(zvfiletest::progressReports().back().dlnow, static_cast<long long>(data.size()));

    zvfiletest::progressReports().clear();
    sftpDownload(session, server.url("/~/missing.bin"), &code);
    EXPECT_EQ(code, CURLE_REMOTE_FILE_NOT_FOUND);
    EXPECT_EQ(zvfiletest::failedReports(), 1u);
    ASSERT_FALSE(zvfiletest::progressReports().empty());
    EXPECT_TRUE(zvfiletest::progressReports().back().failed);
    const auto& last = zvfiletest::progressReports().back();
    EXPECT_EQ(last.dltotal + last.dlnow + last.ultotal + last.ulnow, 0);
}

TEST(CurlSession, FileInputStreamSendsItsLengthAndStartsAtTheBeginning)
{
    TempDir dir;
    writeFile(dir.file("ten.bin"), "0123456789");
    TestHttpServer server;
    server.route("PUT", "/up.bin").status(201);
    FILE* file = std::fopen(dir.file("ten.bin").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 4, SEEK_SET);
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    session.SetURL(server.url("/up.bin").c_str());
    ASSERT_EQ(session.SetInputStream(file), 0);
    EXPECT_EQ(std::ftell(file), 0);
    ASSERT_EQ(session.Upload(file), 0) << session.GetErrorBuffer();
    std::fclose(file);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Content-Length"), "10");
    EXPECT_EQ(server.requests()[0].body, "0123456789");
}

TEST(CurlSession, StreamInputSendsItsLength)
{
    TestHttpServer server;
    server.route("PUT", "/up.bin").status(201);
    std::istringstream in("0123456789");
    in.seekg(3);
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    session.SetURL(server.url("/up.bin").c_str());
    ASSERT_EQ(session.Upload(&in), 0) << session.GetErrorBuffer();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Content-Length"), "10");
    EXPECT_EQ(server.requests()[0].body, "0123456789");
}

TEST(CurlSession, ANullStreamFailsTheTransfer)
{
    TestHttpServer server;
    server.route("GET", "/a").body("data");
    server.route("PUT", "/a").status(201);
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    session.SetURL(server.url("/a").c_str());
    EXPECT_EQ(session.Download(nullptr), CURLE_WRITE_ERROR);
    EXPECT_EQ(session.Perform(server.url("/a").c_str(), 4, nullptr), CURLE_READ_ERROR);
    EXPECT_STRNE(session.GetErrorBuffer(), "");
}

TEST(CurlSession, StreamUploadsReachEveryKindOfServer)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer ssh;
    FtpServer ftp;
    NginxDav nginx;
    const std::string data(150000, 'u');
    struct Case {
        std::string url;
        std::string onDisk;
    };
    const std::vector<Case> cases = {
        {ssh.url("/~/up.bin"), ssh.dataFile("up.bin")},
        {ftp.url("/up.bin"), ftp.dataFile("up.bin")},
        {nginx.url("/up.bin"), nginx.dataFile("up.bin")},
    };
    for (const Case& c : cases) {
        zvfiletest::progressReports().clear();
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        zvfiletest::loginAsTestUser(session, &ssh);
        session.SetProgressCallback(zvfiletest::recordProgress);
        session.SetURL(c.url.c_str());
        std::istringstream in(data);
        ASSERT_EQ(session.Upload(&in), 0) << c.url << " " << session.GetErrorBuffer();
        EXPECT_EQ(readFile(c.onDisk), data) << c.url;
        ASSERT_FALSE(zvfiletest::progressReports().empty()) << c.url;
        EXPECT_EQ(zvfiletest::progressReports().back().ulnow, static_cast<long long>(data.size())) << c.url;
        EXPECT_EQ(zvfiletest::failedReports(), 0u) << c.url;
    }
}

TEST(CurlSession, UploadFromAStreamMakesMissingFtpDirectories)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    FtpServer server;
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    zvfiletest::loginAsTestUser(session);
    std::istringstream in("payload");
    ASSERT_EQ(session.Perform(server.url("/new/deeper/p.bin").c_str(), 7, &in), 0) << session.GetErrorBuffer();
    EXPECT_EQ(readFile(server.dataFile("new/deeper/p.bin")), "payload");
}

TEST(CurlSession, FailedUploadReportsOnceAndKeepsTheErrorText)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    zvfiletest::loginAsTestUser(session, &server);
    session.SetProgressCallback(zvfiletest::recordProgress);
    session.SetURL(server.url("/~/no/such/dir/up.bin").c_str());
    std::istringstream in("data");
    EXPECT_NE(session.Upload(&in), 0);
    EXPECT_EQ(zvfiletest::failedReports(), 1u);
    EXPECT_STRNE(session.GetErrorBuffer(), "");
}

TEST(CurlSession, StalledTransferEndsUnderTheLowSpeedLimit)
{
    TestHttpServer server;
    server.route("GET", "/stall.bin").body(std::string(100000, 's')).stallAfter(10);
    zvfiletest::LowSpeedSession session(1);
    ASSERT_EQ(session.Init(), 0);
    session.SetURL(server.url("/stall.bin").c_str());
    zvfiletest::progressReports().clear();
    session.SetProgressCallback(zvfiletest::recordProgress);
    std::ostringstream body;
    EXPECT_EQ(session.Download(&body), CURLE_OPERATION_TIMEDOUT);
    EXPECT_NE(std::string(session.GetErrorBuffer()).find("too slow"), std::string::npos) << session.GetErrorBuffer();
    EXPECT_EQ(zvfiletest::failedReports(), 1u);
}

TEST(CurlSession, SftpServersAreCheckedAgainstTheKnownHostsFile)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    putUserFile(server.dataFile("a.txt"), "a");
    TempDir dir;
    const std::string other = makeEd25519Key(dir.file("other_key"));
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* what;
        std::string content;  // empty: no file
        int code;
    };
    const std::vector<Case> cases = {
        {"known key", "[127.0.0.1]:" + port + " " + server.hostKeyLine() + "\n", 0},
        {"changed key", "[127.0.0.1]:" + port + " " + other + "\n", CURLE_PEER_FAILED_VERIFICATION},
        {"unknown host", "[127.0.0.2]:" + port + " " + server.hostKeyLine() + "\n", CURLE_PEER_FAILED_VERIFICATION},
        {"no file", "", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string("known_") + std::to_string(&c - &cases[0]));
        if (!c.content.empty()) writeFile(file, c.content);
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        zvfiletest::loginAsTestUser(session);
        session.SetKnownHostsFile(file.c_str());
        int code = -1;
        const std::string body = sftpDownload(session, server.url("/~/a.txt"), &code);
        EXPECT_EQ(code, c.code) << c.what << ": " << session.GetErrorBuffer();
        EXPECT_EQ(body, c.code == 0 ? "a" : "") << c.what;
    }
}

TEST(CurlSession, KnownHostsFileDefaultsToTheUsersOwn)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    putUserFile(server.dataFile("a.txt"), "a");
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    EXPECT_EQ(session.GetKnownHostsFile(), home.path() + "/.ssh/known_hosts");
    zvfiletest::loginAsTestUser(session);
    int code = 0;
    sftpDownload(session, server.url("/~/a.txt"), &code);
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);

    ::mkdir(home.file(".ssh").c_str(), 0700);
    writeFile(home.file(".ssh/known_hosts"), readFile(server.knownHostsFile()));
    EXPECT_EQ(sftpDownload(session, server.url("/~/a.txt"), &code), "a");
    EXPECT_EQ(code, 0) << session.GetErrorBuffer();
}

TEST(CurlSession, KeyLogin)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    putUserFile(server.dataFile("a.txt"), "a");
    TempDir dir;
    makeEd25519Key(dir.file("stranger"));
    struct Case {
        std::string key;
        int code;
    };
    const std::vector<Case> cases = {{server.clientKey(), 0}, {dir.file("stranger"), CURLE_LOGIN_DENIED}};
    for (const Case& c : cases) {
        curl_session session;
        ASSERT_EQ(session.Init(), 0);
        session.SetKnownHostsFile(server.knownHostsFile().c_str());
        session.SetUsrPsw(testUser().name.c_str(), nullptr);
        session.SetAuthType(CURLSSH_AUTH_PUBLICKEY);
        ASSERT_EQ(session.SetSshKeyFiles(c.key.c_str(), (c.key + ".pub").c_str()), 0);
        int code = -1;
        sftpDownload(session, server.url("/~/a.txt"), &code);
        EXPECT_EQ(code, c.code) << c.key << ": " << session.GetErrorBuffer();
    }
}

TEST(CurlSession, EscapeStrPercentEncodesTheWholeText)
{
    curl_session session;
    ASSERT_EQ(session.Init(), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain-Text_1.~", "plain-Text_1.~"},
        {"a b/c", "a%20b%2Fc"},
        {"p@ss:w%rd", "p%40ss%3Aw%25rd"},
        {"\xc3\xbc", "%C3%BC"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session.escapeStr(c.first.c_str()), c.second) << c.first;
    }
}

}  // namespace
