// HttpFileOperator and HttpsFileOperator against nginx's WebDAV and against
// our own server for exact statuses; FtpFileOperator against vsftpd, with the
// commands checked on vsftpd's log and the effects on the files.
#include <gtest/gtest.h>

#include "netUtil.hpp"
#include "remotefileopt.hpp"
#include "remoteServers.hpp"
#include "testSupport.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zvtest;

// False stands for every failure of stat, so a path behind a directory that cannot be searched
// looks the same as a missing one.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// nginx's workers run as nobody: they change what everybody may change.
void makeOpenDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0777);
    ::chmod(path.c_str(), 0777);
}

// HTTPS operators trust the test CA; the HTTP one may go through a proxy.
class TestCaHttps : public HttpsFileOperator {
protected:
    // Returns libcurl's code as an int, 0 being CURLE_OK. libcurl copies string options, so the
    // temporary path may go once the call returns.
    int PrepareHandle(CURL* handle) override
    {
        return curl_easy_setopt(handle, CURLOPT_CAINFO, TestCertificates::get().caFile().c_str());
    }
};

class ProxiedHttp : public HttpFileOperator {
public:
    explicit ProxiedHttp(std::string proxy) : proxy_(std::move(proxy)) {}

protected:
    int PrepareHandle(CURL* handle) override
    {
        // The user and password set below must match the pair ThroughAProxy gives to TinyProxy.
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
        return curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, "fleet:s3cret");
    }

private:
    std::string proxy_;
};

class TestUserFtp : public FtpFileOperator {
protected:
    int PrepareHandle(CURL* handle) override
    {
        // libcurl splits this at the first colon, so the account's name must not hold one. The
        // local string may die on return because libcurl keeps its own copy.
        const std::string login = testUser().name + ":" + testUser().password;
        return curl_easy_setopt(handle, CURLOPT_USERPWD, login.c_str());
    }
};

// One row per scheme, letting the same checks run over plain HTTP and TLS. The name also serves as
// a directory on the server in DeleteAndMoveOnNginx, so it has to be unique and fit for a path.
struct DavCase {
    const char* name;
    std::function<std::string(const NginxDav&, const std::string&)> url;
    std::function<std::unique_ptr<RemoteFileOptInterface>()> make;
};

const std::vector<DavCase>& davCases()
{
    // Built on the first call and kept, so the returned reference stays valid for the loops that
    // use it.
    static const std::vector<DavCase> cases = {
        {"http", [](const NginxDav& s, const std::string& p) { return s.url(p); },
         [] { return std::unique_ptr<RemoteFileOptInterface>(new HttpFileOperator); }},
        {"https", [](const NginxDav& s, const std::string& p) { return s.tlsUrl(p); },
         [] { return std::unique_ptr<RemoteFileOptInterface>(new TestCaHttps); }},
    };
    return cases;
}

TEST(HttpFileOperators, SizeAndExistenceOnNginx)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    NginxDav server;
    writeFile(server.dataFile("seven.bin"), "1234567", 0644);
    writeFile(server.dataFile("empty.bin"), "", 0644);
    for (const DavCase& c : davCases()) {
        std::unique_ptr<RemoteFileOptInterface> ops = c.make();
        EXPECT_EQ(ops->GetRemoteFileSize(c.url(server, "/seven.bin").c_str()), 7) << c.name;
        // Size 0 covers both the missing file here and the empty one below; only
        // CheckRemoteFileExist tells whether something is there.
        EXPECT_EQ(ops->GetRemoteFileSize(c.url(server, "/missing.bin").c_str()), 0) << c.name;
        EXPECT_EQ(ops->GetRemoteFileSize(c.url(server, "/empty.bin").c_str()), 0) << c.name;
        EXPECT_TRUE(ops->CheckRemoteFileExist(c.url(server, "/seven.bin").c_str())) << c.name;
        EXPECT_FALSE(ops->CheckRemoteFileExist(c.url(server, "/missing.bin").c_str())) << c.name;
    }
    // The client can have its answer before nginx writes the access log line, hence the wait. The
    // line names no scheme, so either pass of the loop can satisfy it.
    EXPECT_TRUE(server.waitForLog("HEAD /missing.bin 404")) << server.log();
}

TEST(HttpFileOperators, DeleteAndMoveOnNginx)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    NginxDav server;
    for (const DavCase& c : davCases()) {
        // Each scheme works in its own directory, so the second pass does not meet files the first
        // one moved. The leading slash suits URLs; substr(1) drops it for disk paths, turning
        // "/http" into "http/d1/a.txt".
        const std::string base = std::string("/") + c.name;
        // The parent has to come first, since mkdir makes one level at a time.
        makeOpenDir(server.dataFile(c.name));
        makeOpenDir(server.dataFile(std::string(c.name) + "/d1"));
        makeOpenDir(server.dataFile(std::string(c.name) + "/d2"));
        makeOpenDir(server.dataFile(std::string(c.name) + "/gone"));
        writeFile(server.dataFile(base.substr(1) + "/d1/a.txt"), "a", 0666);
        std::unique_ptr<RemoteFileOptInterface> ops = c.make();
        auto url = [&](const std::string& p) { return c.url(server, base + p); };

        // nginx answers a file's MOVE with 204.
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d1/a.txt"), url("/d1/b.txt")), 0) << c.name;
        EXPECT_EQ(readFile(server.dataFile(base.substr(1) + "/d1/b.txt")), "a");
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d1/b.txt"), url("/d2/b.txt")), 0) << c.name;
        EXPECT_TRUE(exists(server.dataFile(base.substr(1) + "/d2/b.txt")));
        // The target still holds "a" from the move above, so reading "c" back afterwards proves
        // that it was replaced and not merely that the call returned 0.
        writeFile(server.dataFile(base.substr(1) + "/d1/c.txt"), "c", 0666);
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d1/c.txt"), url("/d2/b.txt")), 0) << c.name << " replacing";
        EXPECT_EQ(readFile(server.dataFile(base.substr(1) + "/d2/b.txt")), "c");
        // 22 is the value of CURLE_HTTP_RETURNED_ERROR.
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d1/missing"), url("/d2/x")), 22) << c.name;

        EXPECT_EQ(ops->DeleteRemoteFile(url("/d2/b.txt").c_str()), 0) << c.name;
        EXPECT_FALSE(exists(server.dataFile(base.substr(1) + "/d2/b.txt")));
        EXPECT_EQ(ops->DeleteRemoteFile(url("/d2/b.txt").c_str()), 22) << c.name << " gone already";
        // nginx wants the trailing slash on a directory's URL and refuses the DELETE without it.
        EXPECT_EQ(ops->DeleteRemoteFolder(url("/gone/").c_str()), 0) << c.name;
        EXPECT_FALSE(exists(server.dataFile(base.substr(1) + "/gone")));

        // A directory: nginx answers 201.
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d2/"), url("/d3/")), 0) << c.name;
        EXPECT_TRUE(exists(server.dataFile(base.substr(1) + "/d3")));

        // A line break would end the Destination header and start another.
        EXPECT_EQ(ops->ChangeRemoteFile(url("/d1/"), url("/x\r\nDestination: /y")), CURLE_URL_MALFORMAT);
    }
    // These paths carry the scheme's name, so each line can come from one pass only.
    EXPECT_TRUE(server.waitForLog("MOVE /https/d1/c.txt 204")) << server.log();
    EXPECT_TRUE(server.waitForLog("MOVE /http/d2/ 201")) << server.log();
    // The blank after the slash matters: without it the search would also hit "MOVE
    // /http/d1/a.txt". It runs after the waits, when a MOVE sent later in the HTTPS pass is
    // already in the log.
    EXPECT_EQ(server.log().find("MOVE /http/d1/ "), std::string::npos) << server.log();
}

TEST(HttpFileOperators, HttpsVerifiesTheServer)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    NginxDav server;
    writeFile(server.dataFile("a.txt"), "a", 0666);
    HttpsFileOperator defaults;  // the system's CAs only
    // The file exists, so false here and 0 below come from the failed handshake. Those two calls
    // hide the reason; DeleteRemoteFile returns libcurl's code and shows it.
    EXPECT_FALSE(defaults.CheckRemoteFileExist(server.tlsUrl("/a.txt").c_str()));
    EXPECT_EQ(defaults.GetRemoteFileSize(server.tlsUrl("/a.txt").c_str()), 0);
    EXPECT_EQ(defaults.DeleteRemoteFile(server.tlsUrl("/a.txt").c_str()), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(exists(server.dataFile("a.txt")));
}

TEST(HttpFileOperators, ThroughAProxy)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    NginxDav server;
    writeFile(server.dataFile("a.txt"), "abc", 0666);
    TinyProxy proxy({"fleet", "s3cret", {}});
    ProxiedHttp ops(proxy.url());
    EXPECT_EQ(ops.GetRemoteFileSize(server.url("/a.txt").c_str()), 3);
    EXPECT_EQ(ops.DeleteRemoteFile(server.url("/a.txt").c_str()), 0);
    EXPECT_FALSE(exists(server.dataFile("a.txt")));
    // The results above would be the same over a direct connection; the proxy's log is what proves
    // the route.
    EXPECT_NE(proxy.log().find("/a.txt"), std::string::npos) << proxy.log();
}

TEST(HttpFileOperators, ExactStatuses)
{
    RawHttpsServer server;
    struct Case {
        const char* method;
        int status;
        int deleteResult;
        int moveResult;
    };
    // DELETE counts as done on 204 alone, while MOVE also accepts 200 and 201. A 200 therefore
    // gives 22 for a delete and 0 for a move.
    const std::vector<Case> cases = {
        {"200", 200, 22, 0}, {"201", 201, 22, 0}, {"204", 204, 0, 0}, {"404", 404, 22, 22}, {"409", 409, 22, 22},
    };
    TestCaHttps ops;
    for (const Case& c : cases) {
        // A path per status, such as "/s404", keeps the routes apart and lets the requests for one
        // status be counted below.
        const std::string path = std::string("/s") + c.method;
        server.route("DELETE", path).status(c.status);
        server.route("MOVE", path).status(c.status);
        EXPECT_EQ(ops.DeleteRemoteFile(server.url(path).c_str()), c.deleteResult) << c.status;
        // Files and folders both go out as DELETE, so the one route answers both calls.
        EXPECT_EQ(ops.DeleteRemoteFolder(server.url(path).c_str()), c.deleteResult) << c.status;
        EXPECT_EQ(ops.ChangeRemoteFile(server.url(path), server.url("/to")), c.moveResult) << c.status;
    }
    // One request means the move was not repeated. The Destination header carries the full URL of
    // the target, not just its path.
    auto moves = server.requests("MOVE", "/s200");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].header("Destination"), server.url("/to"));

    // A body-less request answered 404; a 200 answer gives its length.
    server.route("GET", "/sized").body("12345");
    // The size is asked for with HEAD, which the server answers from the GET route with the body's
    // length.
    EXPECT_EQ(ops.GetRemoteFileSize(server.url("/sized").c_str()), 5);
    EXPECT_EQ(ops.GetRemoteFileSize(server.url("/nothing").c_str()), 0);
    EXPECT_FALSE(ops.CheckRemoteFileExist(server.url("/nothing").c_str()));
    // One HEAD from each of the two calls above, with no retry after the 404.
    EXPECT_EQ(server.requests("HEAD", "/nothing").size(), 2u);
}

// Answers every request with one fixed text and closes: a 200 without a
// Content-Length, which the other servers always send.
class CannedServer {
public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer))
    {
        // Port 0 lets the kernel choose a free one, stored in port_ for url(). The socket listens
        // before the thread starts, so a client that connects early waits in the queue instead of
        // being refused.
        fd_ = listenLoopback(Family::V4, 0, &port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        // The order matters: the flag is set first, then shutdown wakes a blocked accept, then the
        // thread is joined. Closing comes last, so the descriptor's number cannot be reused while
        // serve() still holds it.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve()
    {
        while (!stopping_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[1024];
            // Searches all the text gathered so far, because the blank line ending the headers may
            // be split between two reads. A request body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                // A client that closes early still gets the answer sent; MSG_NOSIGNAL keeps that
                // from raising SIGPIPE.
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the destructor's thread and read by serve(), hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(HttpFileOperators, SizeWithoutALengthIsZero)
{
    CannedServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    HttpFileOperator ops;
    // An unknown length is reported as 0, like an empty or missing file, although the existence
    // check below succeeds.
    EXPECT_EQ(ops.GetRemoteFileSize(server.url("/x").c_str()), 0);
    EXPECT_TRUE(ops.CheckRemoteFileExist(server.url("/x").c_str()));
}

// ---------------------------------------------------------------- FTP

// Commands vsftpd logged, in order.
std::vector<std::string> ftpCommands(const FtpServer& server)
{
    std::vector<std::string> commands;
    std::istringstream log(server.log());
    std::string line;
    // Matches only clients on the IPv4 loopback address. Searching inside the line skips whatever
    // the log puts before it.
    const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
    while (std::getline(log, line)) {
        std::string::size_type at = line.find(marker);
        if (at != std::string::npos) {
            std::string command = line.substr(at + marker.size());
            // Drops the closing quote: the rest DELE f.txt" becomes DELE f.txt.
            commands.push_back(command.substr(0, command.size() - 1));
        }
    }
    return commands;
}

bool logged(const FtpServer& server, const std::string& command)
{
    // Compares whole commands, so "DELE f.txt" does not match "DELE dir/f.txt". The log is read
    // afresh on each call, without waiting.
    for (const auto& c : ftpCommands(server)) {
        if (c == command) return true;
    }
    return false;
}

// The server with files in its login directory, and the operator logging
// in there.
struct FtpSetup {
    FtpSetup()
    {
        // The members below are already constructed here, so the server can supply its paths. The
        // directory must exist before its file is put there.
        makeUserDir(server.dataFile("dir"));
        putUserFile(server.dataFile("f.txt"), "top");
        putUserFile(server.dataFile("dir/f.txt"), "inner");
    }
    FtpServer server;
    TestUserFtp ops;
};

// Made in SetUp, where a case that cannot have the test account is skipped.
class FtpOperator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVTEST_NEEDS_TEST_ACCOUNT();
        // googletest makes a new fixture per test, so each one has its own server and files, and
        // checks for an empty command log are not upset by other tests.
        setup_ = std::make_unique<FtpSetup>();
    }
    FtpServer& server() { return setup_->server; }
    TestUserFtp& ops() { return setup_->ops; }

private:
    std::unique_ptr<FtpSetup> setup_;
};

TEST_F(FtpOperator, DeleteRemoteFileRemovesTheFileInTheUrlsDirectory)
{
    putUserFile(server().dataFile("dir/a b.txt"), "blank");
    // This is the name left if "dir/a b.txt" were cut at the blank; it must survive the deletions.
    putUserFile(server().dataFile("dir/a"), "namesake");
    struct Case {
        std::string url;
        std::string removed;
        std::string command;
    };
    // The path is decoded and sent relative to the login directory: "/dir/a%20b.txt" becomes "DELE
    // dir/a b.txt", without the leading slash.
    const std::vector<Case> cases = {
        {server().url("/dir/f.txt"), "dir/f.txt", "DELE dir/f.txt"},
        {server().url("/dir/a%20b.txt"), "dir/a b.txt", "DELE dir/a b.txt"},
        {server().url("/f.txt"), "f.txt", "DELE f.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops().DeleteRemoteFile(c.url.c_str()), 0) << c.url;
        EXPECT_FALSE(exists(server().dataFile(c.removed))) << c.url;
        EXPECT_TRUE(logged(server(), c.command)) << server().log();
    }
    EXPECT_TRUE(exists(server().dataFile("dir/a")));
    // A command the server refuses gives CURLE_QUOTE_ERROR, where the HTTP operators give 22.
    EXPECT_EQ(ops().DeleteRemoteFile(server().url("/dir/f.txt").c_str()), CURLE_QUOTE_ERROR) << "gone already";
}

TEST_F(FtpOperator, TheLoginDirectoryFileStaysWhenTheSubdirectoryOneGoes)
{
    EXPECT_EQ(ops().DeleteRemoteFile(server().url("/dir/f.txt").c_str()), 0);
    EXPECT_FALSE(exists(server().dataFile("dir/f.txt")));
    // Both files are called f.txt, and only the contents tell them apart: "top" here, "inner" in
    // dir. Deleting by the last part of the path alone would take this one.
    EXPECT_EQ(readFile(server().dataFile("f.txt")), "top");
}

TEST_F(FtpOperator, DeleteRemoteFolderRemovesTheDirectory)
{
    makeUserDir(server().dataFile("dir/sub"));
    // A namesake in the login directory, which would go if the parent in the URL were ignored.
    makeUserDir(server().dataFile("sub"));
    EXPECT_EQ(ops().DeleteRemoteFolder(server().url("/dir/sub/").c_str()), 0);
    EXPECT_FALSE(exists(server().dataFile("dir/sub")));
    EXPECT_TRUE(exists(server().dataFile("sub")));
    // The URL's trailing slash is not passed on to the server.
    EXPECT_TRUE(logged(server(), "RMD dir/sub")) << server().log();
    EXPECT_EQ(ops().DeleteRemoteFolder(server().url("/dir/sub/").c_str()), CURLE_QUOTE_ERROR);
}

TEST_F(FtpOperator, ChangeRemoteFileRenamesInsideTheSourceDirectory)
{
    makeUserDir(server().dataFile("d1"));
    makeUserDir(server().dataFile("d1/d2"));
    putUserFile(server().dataFile("d1/d2/f.txt"), "deep");
    // Only the last part of the target URL counts. "/x" does not exist and is not entered; the
    // file stays in d1/d2 and becomes g.txt.
    EXPECT_EQ(ops().ChangeRemoteFile(server().url("/d1/d2/f.txt"), server().url("/x/g.txt")), 0);
    EXPECT_EQ(readFile(server().dataFile("d1/d2/g.txt")), "deep");
    std::vector<std::string> sent;
    for (const auto& c : ftpCommands(server())) {
        // Keeps just the commands that choose the directory and rename, leaving out login and the
        // rest. The exact list then fixes their order, one CWD per directory level.
        if (c.compare(0, 4, "CWD ") == 0 || c.compare(0, 4, "RNFR") == 0 || c.compare(0, 4, "RNTO") == 0) {
            sent.push_back(c);
        }
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"CWD d1", "CWD d2", "RNFR f.txt", "RNTO g.txt"}));

    // Put after the list check, since this second rename logs commands of its own. Both names have
    // to be decoded, the source as well as the target.
    putUserFile(server().dataFile("dir/x y.txt"), "blank");
    EXPECT_EQ(ops().ChangeRemoteFile(server().url("/dir/x%20y.txt"), server().url("/dir/z%20w.txt")), 0);
    EXPECT_EQ(readFile(server().dataFile("dir/z w.txt")), "blank");
    EXPECT_NE(ops().ChangeRemoteFile(server().url("/dir/missing"), server().url("/dir/other")), 0);
}

TEST_F(FtpOperator, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent)
{
    // Decoded, this is "dir/f.txt", a line break and "DELE f.txt", which an FTP server would read
    // as a second command. The file in the login directory is its target, so its survival is
    // checked below.
    const std::string bad = server().url("/dir/f.txt%0D%0ADELE%20f.txt");
    EXPECT_EQ(ops().DeleteRemoteFile(bad.c_str()), CURLE_URL_MALFORMAT);
    EXPECT_EQ(ops().DeleteRemoteFolder(bad.c_str()), CURLE_URL_MALFORMAT);
    EXPECT_EQ(ops().ChangeRemoteFile(bad, server().url("/g")), CURLE_URL_MALFORMAT);
    // The target's name is checked as well, even when the source is a valid one.
    EXPECT_EQ(ops().ChangeRemoteFile(server().url("/f.txt"), bad), CURLE_URL_MALFORMAT);
    EXPECT_TRUE(exists(server().dataFile("f.txt")));
    EXPECT_TRUE(ftpCommands(server()).empty()) << server().log();
}

TEST_F(FtpOperator, SizeAndExistence)
{
    // 5 is the length of "inner"; the file of the same name in the login directory would give 3.
    EXPECT_EQ(ops().GetRemoteFileSize(server().url("/dir/f.txt").c_str()), 5);
    EXPECT_EQ(ops().GetRemoteFileSize(server().url("/dir/missing").c_str()), 0);
    EXPECT_TRUE(ops().CheckRemoteFileExist(server().url("/dir/f.txt").c_str()));
    EXPECT_FALSE(ops().CheckRemoteFileExist(server().url("/dir/missing").c_str()));
}

TEST_F(FtpOperator, OperationsItDoesNotHaveDoNothing)
{
    // The entry put in beforehand shows that neither ListRemoteDir overload, by pointer or by
    // reference, clears or extends the caller's list.
    std::vector<std::string> entries = {"keep"};
    // These calls return 0 though nothing happens, so for FTP their success does not mean that a
    // directory was made or listed.
    EXPECT_EQ(ops().CreateRemoteDirectory(server().url("/made/").c_str()), 0);
    EXPECT_EQ(ops().ListRemoteDir(server().url("/").c_str(), &entries), 0);
    EXPECT_EQ(ops().ListRemoteDir(server().url("/"), entries), 0);
    EXPECT_EQ(entries, (std::vector<std::string>{"keep"}));
    // True even for a missing file, unlike CheckRemoteFileExist, so the answer says nothing about
    // the server.
    EXPECT_TRUE(ops().CheckRemoteFileExistInsecure(server().url("/missing").c_str()));
    EXPECT_FALSE(exists(server().dataFile("made")));
    EXPECT_TRUE(ftpCommands(server()).empty()) << server().log();
}

}  // namespace
