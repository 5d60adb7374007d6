// RemoteFileOpt against sshd's built-in SFTP server (and vsftpd and nginx for sizes,
// existence and listings): the commands it sends, checked on the server's
// log and on the files, including namesakes in the login directory and in a
// subdirectory, names with blanks, quotes and line breaks, and the "/~/"
// forms.
#include <gtest/gtest.h>

#include "answerBound.hpp"

#include "Uri.hpp"
#include "remotefileopt.hpp"
#include "remoteServers.hpp"
#include "testSupport.hpp"
#include "transferTestSupport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zvtest;
using zvfiletest::LogCapture;
using zvfiletest::TestUserSession;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The server, files in its login directory and a session logged in there.
struct SftpSetup {
    SftpSetup() : session(&server), ops(&session)
    {
        makeUserDir(server.dataFile("dir"));
        putUserFile(server.dataFile("a.bin"), "top");
        putUserFile(server.dataFile("dir/a.bin"), "inner");
    }
    SshServer server;
    TestUserSession session;
    RemoteFileOpt ops;
};

// Made in SetUp, where a case that cannot have the test account is skipped.
class RemoteFileOptSftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVTEST_NEEDS_TEST_ACCOUNT();
        setup_ = std::make_unique<SftpSetup>();
    }
    std::string url(const std::string& path) const { return setup_->server.url(path); }
    SshServer& server() { return setup_->server; }
    TestUserSession& session() { return setup_->session; }
    RemoteFileOpt& ops() { return setup_->ops; }

private:
    std::unique_ptr<SftpSetup> setup_;
};

TEST_F(RemoteFileOptSftp, DeleteRemoteFileRemovesExactlyTheFileNamed)
{
    putUserFile(server().dataFile("dir/a"), "namesake of a blank name");
    putUserFile(server().dataFile("dir/a b.txt"), "blank");
    putUserFile(server().dataFile("dir/q\"uote.txt"), "quote");
    putUserFile(server().dataFile("dir/back\\slash.txt"), "backslash");
    putUserFile(server().dataFile("dir/'tick.txt"), "tick");
    struct Case {
        std::string url;
        std::string removed;  // relative to the login directory
        std::string command;  // as logged
        std::string received; // the name the server was given
    };
    const std::vector<Case> cases = {
        {url("/~/dir/a.bin"), "dir/a.bin", "rm dir/a.bin", "dir/a.bin"},
        {url("/~/dir/a%20b.txt"), "dir/a b.txt", "rm \"dir/a b.txt\"", "dir/a b.txt"},
        {url("/~/dir/q%22uote.txt"), "dir/q\"uote.txt", "rm \"dir/q\\\"uote.txt\"", "dir/q\"uote.txt"},
        // The SFTP server's log writes a backslash twice.
        {url("/~/dir/back%5Cslash.txt"), "dir/back\\slash.txt", "rm \"dir/back\\\\slash.txt\"",
         "dir/back\\\\slash.txt"},
        {url("/~/dir/%27tick.txt"), "dir/'tick.txt", "rm \"dir/'tick.txt\"", "dir/'tick.txt"},
        {url(server().dataDir() + "/a.bin"), "a.bin", "rm " + server().dataDir() + "/a.bin", server().dataFile("a.bin")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ASSERT_TRUE(exists(server().dataFile(c.removed))) << c.removed;
        EXPECT_EQ(ops().DeleteRemoteFile(c.url.c_str()), 0) << c.url << ": " << ops().GetCurlErrorMsg();
        EXPECT_FALSE(exists(server().dataFile(c.removed))) << c.url;
        EXPECT_TRUE(log.contains("DeleteRemoteFile with cmd: " + c.command)) << log.all();
        EXPECT_TRUE(server().waitForLog("remove name \"" + c.received + "\"")) << server().log();
    }
    // The namesakes are still there.
    EXPECT_TRUE(exists(server().dataFile("dir/a")));
}

TEST_F(RemoteFileOptSftp, TheLoginDirectoryFileStaysWhenTheSubdirectoryOneGoes)
{
    EXPECT_EQ(ops().DeleteRemoteFile(url("/~/dir/a.bin").c_str()), 0) << ops().GetCurlErrorMsg();
    EXPECT_FALSE(exists(server().dataFile("dir/a.bin")));
    EXPECT_EQ(readFile(server().dataFile("a.bin")), "top");
}

TEST_F(RemoteFileOptSftp, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent)
{
    putUserFile(server().dataFile("b"), "b");
    const std::vector<std::string> urls = {url("/~/a%0D%0Arm%20b"), url("/~/a%0Arm b"), url("/~/a%00b")};
    for (const std::string& u : urls) {
        EXPECT_EQ(ops().DeleteRemoteFile(u.c_str()), CURLE_URL_MALFORMAT) << u;
        EXPECT_EQ(ops().DeleteRemoteFolder(u.c_str()), CURLE_URL_MALFORMAT) << u;
        EXPECT_EQ(ops().CreateRemoteDirectory(u.c_str()), CURLE_URL_MALFORMAT) << u;
        EXPECT_EQ(ops().ChangeRemoteFile(u, url("/~/c")), CURLE_URL_MALFORMAT) << u;
        EXPECT_EQ(ops().ChangeRemoteFile(url("/~/b"), u), CURLE_URL_MALFORMAT) << u;
    }
    EXPECT_TRUE(exists(server().dataFile("b")));
    EXPECT_EQ(server().daemonLog().find("Accepted password"), std::string::npos) << "a connection was made";
}

TEST_F(RemoteFileOptSftp, DeleteRemoteFolder)
{
    makeUserDir(server().dataFile("old"));
    makeUserDir(server().dataFile("dir/old"));
    makeUserDir(server().dataFile("dir/new dir"));
    struct Case {
        std::string url;
        std::string removed;
        std::string command;
    };
    const std::vector<Case> cases = {
        {url("/~/dir/old/"), "dir/old", "rmdir dir/old/"},
        {url("/~/dir/new%20dir"), "dir/new dir", "rmdir \"dir/new dir\""},
        {url(server().dataDir() + "/old/"), "old", "rmdir " + server().dataDir() + "/old/"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(ops().DeleteRemoteFolder(c.url.c_str()), 0) << c.url << ": " << ops().GetCurlErrorMsg();
        EXPECT_FALSE(exists(server().dataFile(c.removed))) << c.url;
        EXPECT_TRUE(log.contains("DeleteRemoteFolder with cmd: " + c.command)) << log.all();
    }
    EXPECT_NE(ops().DeleteRemoteFolder(url("/~/dir/old/").c_str()), 0) << "gone already";
}

TEST_F(RemoteFileOptSftp, ChangeRemoteFileInTheTildeAndAbsoluteForms)
{
    makeUserDir(server().dataFile("d2"));
    putUserFile(server().dataFile("dir/x y.txt"), "blank");
    struct Case {
        std::string from, to;
        std::string before, after;  // relative to the login directory
        std::string command;
    };
    const std::string abs = server().dataDir();
    const std::vector<Case> cases = {
        {url("/~/a.bin"), url("/~/b.bin"), "a.bin", "b.bin", "rename a.bin /~/b.bin"},
        {url("/~/dir/a.bin"), url("/~/d2/a.bin"), "dir/a.bin", "d2/a.bin", "rename dir/a.bin /~/d2/a.bin"},
        {url("/~/b.bin"), url(abs + "/c.bin"), "b.bin", "c.bin", "rename b.bin " + abs + "/c.bin"},
        {url(abs + "/c.bin"), url("/~/dir/c.bin"), "c.bin", "dir/c.bin",
         "rename " + abs + "/c.bin /~/dir/c.bin"},
        {url("/~/dir/x%20y.txt"), url("/~/d2/z%20w.txt"), "dir/x y.txt", "d2/z w.txt",
         "rename \"dir/x y.txt\" \"d2/z w.txt\""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string content = readFile(server().dataFile(c.before));
        EXPECT_EQ(ops().ChangeRemoteFile(c.from, c.to), 0) << c.from << ": " << ops().GetCurlErrorMsg();
        EXPECT_FALSE(exists(server().dataFile(c.before))) << c.from;
        EXPECT_EQ(readFile(server().dataFile(c.after)), content) << c.to;
        EXPECT_TRUE(log.contains("ChangeRemoteFile with cmd: " + c.command)) << log.all();
    }
    EXPECT_NE(ops().ChangeRemoteFile(url("/~/missing"), url("/~/other")), 0);
}

TEST_F(RemoteFileOptSftp, CreateRemoteDirectory)
{
    struct Case {
        std::string url;
        std::string made;
        std::string command;
    };
    const std::vector<Case> cases = {
        {url("/~/x"), "x", "mkdir /~/x/"},
        {url("/~/dir/y/"), "dir/y", "mkdir /~/dir/y/"},
        {url("/~/new%20dir"), "new dir", "mkdir \"new dir/\""},
        {url(server().dataDir() + "/z"), "z", "mkdir " + server().dataDir() + "/z/"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(ops().CreateRemoteDirectory(c.url.c_str()), 0) << c.url << ": " << ops().GetCurlErrorMsg();
        struct stat st {};
        EXPECT_TRUE(::stat(server().dataFile(c.made).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.url;
        EXPECT_TRUE(log.contains("createRemoteDirectory with cmd: " + c.command)) << log.all();
    }
    EXPECT_NE(ops().CreateRemoteDirectory(url("/~/x").c_str()), 0) << "exists already";
}

TEST_F(RemoteFileOptSftp, CreateRemoteDirectoryNeedsADirectoryPath)
{
    LogCapture log;
    EXPECT_EQ(ops().CreateRemoteDirectory("fleet:s3cret@host/x"), 1);
    EXPECT_TRUE(log.contains("extract directory path failed with fleet:******@host/x/")) << log.all();
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_EQ(server().daemonLog().find("Accepted password"), std::string::npos);
}

TEST_F(RemoteFileOptSftp, ListRemoteDir)
{
    makeUserDir(server().dataFile("empty"));
    std::vector<std::string> entries = {"old entry"};
    ASSERT_EQ(ops().ListRemoteDir(url("/~/"), entries), 0) << ops().GetCurlErrorMsg();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"a.bin", "dir", "empty"}));

    ASSERT_EQ(ops().ListRemoteDir(url("/~/empty/").c_str(), &entries), 0);
    EXPECT_TRUE(entries.empty());

    std::vector<std::string> kept = {"keep"};
    EXPECT_NE(ops().ListRemoteDir(url("/~/missing/"), kept), 0);
    EXPECT_EQ(kept, (std::vector<std::string>{"keep"}));
    EXPECT_EQ(ops().ListRemoteDir(url("/~/").c_str(), nullptr), 1);
}

TEST_F(RemoteFileOptSftp, SizeAndExistence)
{
    putUserFile(server().dataFile("ten.bin"), "0123456789");
    EXPECT_EQ(ops().GetRemoteFileSize(url("/~/ten.bin").c_str()), 10);
    EXPECT_EQ(ops().GetRemoteFileSize(url("/~/missing.bin").c_str()), 0);
    EXPECT_TRUE(ops().CheckRemoteFileExist(url("/~/ten.bin").c_str()));
    EXPECT_FALSE(ops().CheckRemoteFileExist(url("/~/missing.bin").c_str()));
    EXPECT_TRUE(ops().CheckRemoteFileExistInsecure(url("/~/ten.bin").c_str()));
    EXPECT_FALSE(ops().CheckRemoteFileExistInsecure(url("/~/missing.bin").c_str()));
    EXPECT_STRNE(ops().GetCurlErrorMsg().c_str(), "");
}

TEST_F(RemoteFileOptSftp, AnUnknownServerKeyFailsEveryOperation)
{
    TempDir dir;
    writeFile(dir.file("known_hosts"), "[127.0.0.1]:" + std::to_string(server().port()) + " " +
                                            makeEd25519Key(dir.file("other")) + "\n");
    TestUserSession strictSession;
    strictSession.SetKnownHostsFile(dir.file("known_hosts").c_str());
    RemoteFileOpt strict(&strictSession);
    EXPECT_EQ(strict.DeleteRemoteFile(url("/~/a.bin").c_str()), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(exists(server().dataFile("a.bin")));
    std::vector<std::string> entries;
    EXPECT_EQ(strict.ListRemoteDir(url("/~/"), entries), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(strict.CheckRemoteFileExist(url("/~/a.bin").c_str()));
}

TEST_F(RemoteFileOptSftp, CredentialsInTheUrlNeverReachTheLog)
{
    LogCapture log;
    curl_session plain;
    plain.SetKnownHostsFile(server().knownHostsFile().c_str());
    RemoteFileOpt withUrlLogin(&plain);
    const std::string password = testUser().password;
    const std::string base = "sftp://" + withUrlLogin.ConvertToCurlString(testUser().name) + ":" +
                             withUrlLogin.ConvertToCurlString(password) + "@127.0.0.1:" +
                             std::to_string(server().port());
    EXPECT_EQ(withUrlLogin.CreateRemoteDirectory((base + "/~/made").c_str()), 0) << withUrlLogin.GetCurlErrorMsg();
    EXPECT_EQ(withUrlLogin.ChangeRemoteFile(base + "/~/a.bin", base + "/~/made/a.bin"), 0);
    EXPECT_EQ(withUrlLogin.DeleteRemoteFile((base + "/~/made/a.bin").c_str()), 0);
    EXPECT_EQ(withUrlLogin.DeleteRemoteFolder((base + "/~/made/").c_str()), 0);
    EXPECT_NE(withUrlLogin.DeleteRemoteFile((base + "/~/missing").c_str()), 0);
    EXPECT_EQ(withUrlLogin.GetRemoteFileSize((base + "/~/missing").c_str()), 0);
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(log.contains(password)) << log.all();
    EXPECT_EQ(withUrlLogin.GetCurlErrorMsg().find(password), std::string::npos);
}

TEST(RemoteFileOpt, ConvertToCurlStringIsTheUriEncoding)
{
    RemoteFileOpt ops;
    const std::vector<std::string> texts = {"plain", "p@ss", "u ser:x/y", "%41", "\xc3\xbc"};
    for (const std::string& text : texts) {
        Korvex::Uri uri("sftp://host/x");
        uri.set_auth(text, text);
        EXPECT_EQ(uri.get(), "sftp://" + ops.ConvertToCurlString(text) + ":" + ops.ConvertToCurlString(text) +
                                 "@host/x")
            << text;
    }
    EXPECT_EQ(ops.ConvertToCurlString("p@ss"), "p%40ss");
}

TEST(RemoteFileOpt, SizesExistenceAndListingsOverFtpAndHttp)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    FtpServer ftp;
    NginxDav nginx;
    putUserFile(ftp.dataFile("three.bin"), "abc");
    makeUserDir(ftp.dataFile("sub"));
    writeFile(nginx.dataFile("seven.bin"), "1234567", 0644);
    TestUserSession session;
    RemoteFileOpt ops(&session);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ops.GetRemoteFileSize(ftp.url("/three.bin").c_str()), 3);
    EXPECT_TRUE(ops.CheckRemoteFileExist(ftp.url("/three.bin").c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the size query wrote to standard output";
    EXPECT_EQ(ops.GetRemoteFileSize(nginx.url("/seven.bin").c_str()), 7);
    EXPECT_TRUE(ops.CheckRemoteFileExist(ftp.url("/three.bin").c_str()));
    EXPECT_FALSE(ops.CheckRemoteFileExist(ftp.url("/none.bin").c_str()));
    EXPECT_TRUE(ops.CheckRemoteFileExist(nginx.url("/seven.bin").c_str()));

    std::vector<std::string> entries;
    ASSERT_EQ(ops.ListRemoteDir(ftp.url("/"), entries), 0) << ops.GetCurlErrorMsg();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"sub", "three.bin"}));
}

TEST(RemoteFileOpt, ListingsAreCutAtTabsAndLineEnds)
{
    struct Case {
        std::string body;
        std::vector<std::string> entries;
    };
    // Each tab, CR and LF ends an entry, so a CR LF pair leaves an empty one.
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", {"a", "", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"  a\tb \n", {"a", "b"}},
        {".\n..\nreal\n", {"real"}},
        {"\r\n", {}},
        {"one name with blanks\n", {"one name with blanks"}},
    };
    TestHttpServer server;
    for (const Case& c : cases) {
        server.route("GET", "/list/").body(c.body);
        RemoteFileOpt ops;
        std::vector<std::string> entries = {"old"};
        ASSERT_EQ(ops.ListRemoteDir(server.url("/list/"), entries), 0) << ops.GetCurlErrorMsg();
        EXPECT_EQ(entries, c.entries) << c.body;
    }
}

// Listings a hostile server might send: every byte but the separators is
// kept in its entry (a NUL does not end a name early), a huge listing is
// read whole up to the answer bound, and a broken answer is a failure with libcurl's code, the
// entries given left as they were.
TEST(RemoteFileOpt, HostileListings)
{
    const std::string nul(1, '\0');
    std::string huge;
    std::vector<std::string> hugeEntries;
    for (int i = 0; i < 100000; ++i) {
        hugeEntries.push_back("entry-" + std::to_string(i));
        huge += hugeEntries.back() + "\n";
    }
    struct Case {
        const char* what;
        std::string body;
        int code;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0, {}},
        {"a NUL inside a name", "a" + nul + "b\nc\n", 0, {"a" + nul + "b", "c"}},
        {"control characters", "\x1b[2J\x07\n", 0, {"\x1b[2J\x07"}},
        {"invalid UTF-8", "\xff\xfe\n\xc3\x28\n", 0, {"\xff\xfe", "\xc3\x28"}},
        {"names that are paths elsewhere", "../../etc/passwd\n/abs\n", 0, {"../../etc/passwd", "/abs"}},
        {"100 000 entries", huge, 0, hugeEntries},
        // Held in memory: cut off at the bound every answer has.
        {"past the answer bound", std::string(zvbound::kMaxAnswerBytes + 1, 'x'), CURLE_WRITE_ERROR, {"old"}},
    };
    TestHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.route("GET", "/list/").body(c.body);
        RemoteFileOpt ops;
        std::vector<std::string> entries = {"old"};
        ASSERT_EQ(ops.ListRemoteDir(server.url("/list/"), entries), c.code) << ops.GetCurlErrorMsg();
        EXPECT_TRUE(entries == c.entries) << entries.size() << " entries";
    }
    RawHttpServer raw;
    raw.route("GET", "/cut/").body("a\nb\nc\n").cutBodyAfter(3);
    raw.route("GET", "/error/").error(500);
    for (const std::pair<const char*, int>& broken : {std::make_pair("/cut/", 18), std::make_pair("/error/", 22)}) {
        RemoteFileOpt ops;
        std::vector<std::string> entries = {"old"};
        EXPECT_EQ(ops.ListRemoteDir(raw.url(broken.first), entries), broken.second) << broken.first;
        EXPECT_EQ(entries, std::vector<std::string>{"old"}) << broken.first;
    }
}

TEST(RemoteFileOpt, StalledServerEndsUnderTheLowSpeedLimit)
{
    TestHttpServer server;
    server.route("GET", "/list/").body(std::string(100000, 'l')).stallAfter(10);
    zvfiletest::LowSpeedSession session(1);
    RemoteFileOpt ops(&session);
    std::vector<std::string> entries = {"keep"};
    EXPECT_EQ(ops.ListRemoteDir(server.url("/list/"), entries), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(entries, (std::vector<std::string>{"keep"}));
    EXPECT_NE(ops.GetCurlErrorMsg().find("too slow"), std::string::npos) << ops.GetCurlErrorMsg();
}

TEST(RemoteFileOptInterface, DefaultsContactNobody)
{
    RemoteFileOptInterface defaults;
    std::vector<std::string> entries = {"keep"};
    EXPECT_EQ(defaults.CreateRemoteDirectory("sftp://127.0.0.1:1/x"), 0);
    EXPECT_EQ(defaults.DeleteRemoteFile("sftp://127.0.0.1:1/x"), 0);
    EXPECT_EQ(defaults.ChangeRemoteFile("a", "b"), 0);
    EXPECT_EQ(defaults.GetRemoteFileSize("sftp://127.0.0.1:1/x"), 0);
    EXPECT_EQ(defaults.DeleteRemoteFolder("sftp://127.0.0.1:1/x/"), 0);
    EXPECT_EQ(defaults.ListRemoteDir("sftp://127.0.0.1:1/", &entries), 0);
    EXPECT_EQ(defaults.ListRemoteDir(std::string("sftp://127.0.0.1:1/"), entries), 0);
    EXPECT_EQ(entries, (std::vector<std::string>{"keep"}));
    EXPECT_TRUE(defaults.CheckRemoteFileExist("sftp://127.0.0.1:1/x"));
    EXPECT_TRUE(defaults.CheckRemoteFileExistInsecure("sftp://127.0.0.1:1/x"));
    EXPECT_EQ(defaults.ConvertToCurlString("a b"), "");
    EXPECT_EQ(defaults.GetCurlErrorMsg(), "");
}

}  // namespace
