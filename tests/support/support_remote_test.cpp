// The file servers come up on loopback, let the test user in with password
// and key, log what they are asked and go away with their processes.
#include <gtest/gtest.h>

#include "childProcess.hpp"
#include "curlTestClient.hpp"
#include "netUtil.hpp"
#include "remoteServers.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"

#include <csignal>

namespace {

using namespace zvtest;

// Starts SSH, FTP and nginx servers on loopback and checks that libcurl can log in and transfer,
// that the logs show it, and that stopped servers no longer answer. Each test first requires the
// test account. In the transfer tests one side is the file on disk, so the content is compared
// across the server and not just echoed. This helper builds the user:password form that
// CURLOPT_USERPWD takes.
std::string userPassword() { return testUser().name + ":" + testUser().password; }

TEST(RemoteServers, SshServerServesItsDirectoryToPasswordAndKeyLogins) {
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer server;
    putUserFile(server.dataFile("hello.txt"), "hello");

    // libcurl reads /~/ as relative to the login directory, so that directory must be the server's
    // data directory for both names to mean the same file.
    CurlRequest byPassword(server.url("/~/hello.txt"));
    // The temporary string may vanish after this call, because libcurl copies string options.
    curl_easy_setopt(byPassword.handle(), CURLOPT_USERPWD, userPassword().c_str());
    curl_easy_setopt(byPassword.handle(), CURLOPT_SSH_KNOWNHOSTS, server.knownHostsFile().c_str());
    CurlResult r = byPassword.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "hello");

    CurlRequest byKey(server.url("/~/hello.txt"));
    curl_easy_setopt(byKey.handle(), CURLOPT_USERNAME, testUser().name.c_str());
    // Leaves public key as the only method allowed, so a success cannot come from another kind of
    // login. The cast is needed as the variadic call expects a long.
    curl_easy_setopt(byKey.handle(), CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
    curl_easy_setopt(byKey.handle(), CURLOPT_SSH_PRIVATE_KEYFILE, server.clientKey().c_str());
    curl_easy_setopt(byKey.handle(), CURLOPT_SSH_PUBLIC_KEYFILE, server.clientPublicKey().c_str());
    r = byKey.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "hello");
    // The server writes its log from another process, so the line may appear after the transfer
    // has ended.
    EXPECT_TRUE(server.waitForLog("open \"" + server.dataFile("hello.txt") + "\"")) << server.log();
    EXPECT_NE(server.daemonLog().find("Accepted publickey for " + testUser().name), std::string::npos)
        << server.daemonLog();
}

TEST(RemoteServers, FtpServerLogsCommandsAndReplies) {
    ZVTEST_NEEDS_TEST_ACCOUNT();
    FtpServer server;
    putUserFile(server.dataFile("f.txt"), "ftp data");
    CurlRequest request(server.url("/f.txt"));
    curl_easy_setopt(request.handle(), CURLOPT_USERPWD, userPassword().c_str());
    CurlResult r = request.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "ftp data");
    // A single slash in the URL means relative to the login directory, so RETR carries the bare
    // name.
    EXPECT_TRUE(server.waitForLog("\"RETR f.txt\"")) << server.log();
    EXPECT_EQ(server.log().find(testUser().password), std::string::npos);
}

TEST(RemoteServers, NginxAnswersWebDavOverHttpAndHttps) {
    ZVTEST_NEEDS_TEST_ACCOUNT();
    NginxDav server;
    CurlRequest put(server.url("/d/a.txt"));
    // post supplies the body, while the method name replaces POST with PUT.
    put.method("PUT").post("dav");
    CurlResult r = put.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    // 201 means the file was newly created; overwriting an existing one would give 204.
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(readFile(server.dataFile("d/a.txt")), "dav");

    // Asks the TLS port for the file stored over plain HTTP, so both ports must serve the same
    // directory.
    CurlRequest head(server.tlsUrl("/d/a.txt"));
    head.caFile(TestCertificates::get().caFile()).noBody();
    r = head.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(server.waitForLog("HEAD /d/a.txt 200")) << server.log();
}

TEST(RemoteServers, StoppingKillsTheServerProcesses) {
    ZVTEST_NEEDS_TEST_ACCOUNT();
    SshServer ssh;
    FtpServer ftp;
    NginxDav nginx;
    // Read while the servers run, for use after they have stopped.
    const int ports[] = {ssh.port(), ftp.port(), nginx.port()};
    ssh.stop();
    ftp.stop();
    nginx.stop();
    for (int port : ports) {
        // A live server would send something: SSH and FTP greet first, and nginx answers a
        // malformed request line with an error page. An empty string therefore means nobody is
        // there.
        EXPECT_EQ(exchange(Family::V4, port, "x\r\n", std::chrono::seconds(1)), "") << port;
    }
}

}  // namespace
