// The forward proxies: reachable on both loopback addresses, with and without
// authentication, CONNECT to the test servers, and gone after teardown or a
// crash of their owner.
#include "childProcess.hpp"
#include "curlTestClient.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using zvtest::CurlRequest;
using zvtest::Family;

// Puts tinyproxy and squid through the same tests of forwarding, tunnelling, credentials, port
// limits and process cleanup. A test starts its origin servers first and then a proxy built from a
// user, a password and the ports CONNECT may reach; HTTP is forwarded, HTTPS goes through a
// tunnel. The origins' request counts show what the proxy let through. Where the two proxies
// answer differently, each has its own test. The process tests follow pids to see that no proxy
// outlives its owner.
const char* const kUser = "fleet";
const char* const kPassword = "s3cret-pw";

// Holds no state. TypeParam is the proxy class itself, so both classes must accept the same three
// options and offer the same url, log, pid and port calls.
template <class Proxy>
class SupportProxyTest : public testing::Test {};

using ProxyTypes = testing::Types<zvtest::TinyProxy, zvtest::SquidProxy>;
TYPED_TEST_SUITE(SupportProxyTest, ProxyTypes);

TYPED_TEST(SupportProxyTest, ForwardsHttpAndTunnelsHttpsOnBothAddresses) {
    zvtest::TestHttpServer plain;
    zvtest::TestHttpsServer secure;
    plain.route("GET", "/a.bin").body("plain body");
    secure.route("GET", "/a.bin").body("secure body");
    // Built last because the CONNECT list needs the port of the running TLS server.
    TypeParam proxy({"", "", {secure.port()}});

    for (Family f : {Family::V4, Family::V6}) {
        // Names the address in a failure message, since both rounds share the same checks.
        SCOPED_TRACE(proxy.url(f));
        auto http = CurlRequest(plain.url("/a.bin")).proxy(proxy.url(f)).perform();
        EXPECT_EQ(http.code, CURLE_OK) << http.error;
        EXPECT_EQ(http.body, "plain body");

        auto https = CurlRequest(secure.url("/a.bin"))
                         .caFile(zvtest::TestCertificates::get().caFile())
                         .proxy(proxy.url(f))
                         .perform();
        EXPECT_EQ(https.code, CURLE_OK) << https.error;
        // The proxy's own answer to CONNECT, kept apart from the status the origin sends through
        // the tunnel.
        EXPECT_EQ(https.connectStatus, 200);
        EXPECT_EQ(https.body, "secure body");
    }
    // The requests went through the proxy: it added its Via header.
    ASSERT_EQ(plain.requestCount(), 2u);
    // The two logged requests are one per address family; the HTTPS ones were counted by the other
    // server.
    EXPECT_TRUE(plain.requests()[0].hasHeader("Via"));
}

TYPED_TEST(SupportProxyTest, CredentialsDecideAccess) {
    zvtest::TestHttpServer plain;
    zvtest::TestHttpsServer secure;
    plain.route("GET", "/a.bin").body("plain body");
    secure.route("GET", "/a.bin").body("secure body");
    TypeParam proxy({kUser, kPassword, {secure.port()}});

    auto none = CurlRequest(plain.url("/a.bin")).proxy(proxy.url()).perform();
    // For plain HTTP the proxy's refusal is a complete answer, so curl succeeds and the 407 is the
    // status.
    EXPECT_EQ(none.code, CURLE_OK) << none.error;
    EXPECT_EQ(none.status, 407);

    auto tunnelNone = CurlRequest(secure.url("/a.bin"))
                          .caFile(zvtest::TestCertificates::get().caFile())
                          .proxy(proxy.url(Family::V6))
                          .perform();
    // Without a tunnel there is no origin to talk to, so here curl itself fails and the 407 shows
    // only in connectStatus.
    EXPECT_NE(tunnelNone.code, CURLE_OK);
    EXPECT_EQ(tunnelNone.connectStatus, 407);

    auto good = CurlRequest(secure.url("/a.bin"))
                    .caFile(zvtest::TestCertificates::get().caFile())
                    .proxy(proxy.url(Family::V6))
                    .proxyCredentials(kUser, kPassword)
                    .perform();
    EXPECT_EQ(good.code, CURLE_OK) << good.error;
    EXPECT_EQ(good.body, "secure body");

    auto goodPlain = CurlRequest(plain.url("/a.bin")).proxy(proxy.url()).proxyCredentials(kUser, kPassword).perform();
    EXPECT_EQ(goodPlain.status, 200);
    EXPECT_EQ(goodPlain.body, "plain body");
    // Of the two plain requests only the one with credentials arrived; the tunnelled ones went to
    // the other server.
    EXPECT_EQ(plain.requestCount(), 1u);
    // Checked last, after the proxy has handled the password in both a tunnelled and a forwarded
    // request.
    EXPECT_EQ(proxy.log().find(kPassword), std::string::npos) << "password in the proxy's log";
}

// The two proxies disagree here; tests of a correct 407 need squid.
TEST(SupportProxyWrongCredentials, TinyproxyAnswers401) {
    zvtest::TestHttpServer plain;
    zvtest::TinyProxy proxy({kUser, kPassword, {}});
    auto r = CurlRequest(plain.url("/a")).proxy(proxy.url()).proxyCredentials(kUser, "wrong").perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 401);
    // Nothing reached the origin, so the 401 above is the proxy's own.
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(SupportProxyWrongCredentials, SquidAnswers407) {
    zvtest::TestHttpServer plain;
    zvtest::TestHttpsServer secure;
    zvtest::SquidProxy proxy({kUser, kPassword, {secure.port()}});
    auto r = CurlRequest(plain.url("/a")).proxy(proxy.url()).proxyCredentials(kUser, "wrong").perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 407);
    auto tunnel = CurlRequest(secure.url("/a"))
                      .caFile(zvtest::TestCertificates::get().caFile())
                      .proxy(proxy.url())
                      .proxyCredentials(kUser, "wrong")
                      .perform();
    EXPECT_EQ(tunnel.connectStatus, 407);
    // A sum of zero covers both origins: neither the forwarded nor the tunnelled request got
    // through.
    EXPECT_EQ(plain.requestCount() + secure.requestCount(), 0u);
}

TYPED_TEST(SupportProxyTest, ConnectOnlyToListedPorts) {
    zvtest::TestHttpsServer allowed;
    zvtest::TestHttpsServer other;
    other.route("GET", "/a").body("x");
    // Both servers are up and differ only in whether their port is listed, so the 403 comes from
    // the port list and not from an unreachable target.
    TypeParam proxy({"", "", {allowed.port()}});
    auto r = CurlRequest(other.url("/a"))
                 .caFile(zvtest::TestCertificates::get().caFile())
                 .proxy(proxy.url())
                 .perform();
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(r.connectStatus, 403);
    EXPECT_EQ(other.requestCount(), 0u);
}

// A proxy whose program dies at once: the fixture must fail loudly, naming
// the proxy, how it ended and what it said.
class DyingProxy : public zvtest::ForwardProxy {
public:
    // start is called here and not in the base constructor, because a virtual call reaches the
    // prepare below only once the base part is built. When it throws, no DyingProxy exists and the
    // caller gets the exception.
    DyingProxy() : ForwardProxy("dying-proxy", {}) { start(); }

private:
    // The returned words are the command line run in place of a proxy. Its stderr text and exit
    // status 3 are what the test looks for in the exception.
    std::vector<std::string> prepare(int) override {
        return {"/bin/sh", "-c", "echo 'cannot listen here' >&2; exit 3"};
    }
};

TEST(SupportProxyStart, FailureNamesTheProxyAndItsLastWords) {
    // A plain try block, because the message has to be searched for three separate parts.
    try {
        DyingProxy proxy;
        ADD_FAILURE() << "a proxy that exits was reported as started";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("dying-proxy did not start"), std::string::npos) << what;
        EXPECT_NE(what.find("exited with status 3"), std::string::npos) << what;
        EXPECT_NE(what.find("cannot listen here"), std::string::npos) << what;
    }
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so ESRCH
// means that the process has also been reaped; a permission error counts as still there.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Zombies do not count as running: an init that never reaps keeps them.
bool stillRuns(pid_t pid) {
    for (const auto& p : zvtest::listProcesses()) {
        if (p.pid == pid) return p.state != 'Z';
    }
    // Not in the process list: it has ended and been reaped.
    return false;
}

TYPED_TEST(SupportProxyTest, TeardownKillsTheProxyAndItsChildren) {
    zvtest::TestHttpServer plain;
    pid_t pid = -1;
    int port = 0;
    std::vector<pid_t> started;  // the proxy, its group and its children
    {
        TypeParam proxy({kUser, kPassword, {}});
        // An authenticated request makes squid start its authenticator.
        auto r = CurlRequest(plain.url("/a")).proxy(proxy.url()).proxyCredentials(kUser, kPassword).perform();
        // No route is set for this path, so only the curl code matters; the request is there to
        // pass credentials through the proxy.
        ASSERT_EQ(r.code, CURLE_OK) << r.error;
        pid = proxy.pid();
        port = proxy.port();
        ASSERT_GT(pid, 0);
        // Must be taken while the proxy lives: once it dies, its children get another parent and
        // their ppid no longer leads back to it.
        for (const auto& p : zvtest::listProcesses()) {
            if (p.pid == pid || p.ppid == pid || p.pgrp == pid) started.push_back(p.pid);
        }
    }
    // The proxy is a direct child, so teardown must have reaped it already and no waiting is
    // allowed here.
    EXPECT_TRUE(processGone(pid));
    // SIGKILL is sent synchronously; a process that is not our child may need a
    // moment to actually die.
    for (pid_t p : started) {
        // Polls for up to 2000 times 5 ms, about 10 seconds for each process.
        for (int i = 0; i < 2000 && stillRuns(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(stillRuns(p)) << "process " << p << " of the proxy still runs";
    }
    auto r = CurlRequest("http://127.0.0.1:" + std::to_string(port) + "/").perform();
    EXPECT_EQ(r.code, CURLE_COULDNT_CONNECT);
}

TYPED_TEST(SupportProxyTest, DiesWithACrashingOwner) {
    // Orphans of the crashing owner come to this process, so it can wait for
    // the proxy and see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // After fork the two processes share no memory, so the proxy's pid travels through this pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(fds[0]);
        // Both ways out of this branch end the process. Returning would run the rest of the test
        // program a second time in the child.
        pid_t proxyPid = -1;
        try {
            TypeParam proxy({"", "", {}});
            proxyPid = proxy.pid();
            // Written before the abort, as nothing can be sent afterwards.
            ssize_t n = write(fds[1], &proxyPid, sizeof proxyPid);
            (void)n;
            std::abort();  // no destructor, no atexit
        } catch (...) {
            // Leaves without running the exit handlers or flushing the buffers copied from the
            // parent. No pid was written if the proxy failed to start, which the parent sees as a
            // short read.
            _exit(3);
        }
    }
    // The parent's own write end must go first; while it is open, read would not see end of file
    // if the child died without writing.
    close(fds[1]);
    pid_t proxyPid = -1;
    ssize_t n = read(fds[0], &proxyPid, sizeof proxyPid);
    close(fds[0]);
    int ownerStatus = 0;
    // The owner has to be dead before the proxy is handed to this process, and only then can
    // waitpid be used on the proxy.
    ASSERT_EQ(waitpid(owner, &ownerStatus, 0), owner);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof proxyPid)) << "proxy did not start in the child";
    EXPECT_TRUE(WIFSIGNALED(ownerStatus) && WTERMSIG(ownerStatus) == SIGABRT);

    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 2000 && reaped == 0; ++i) {
        // Returns 0 while the proxy runs. If it never became our child, the result is -1, which
        // ends the loop and fails the check below.
        reaped = waitpid(proxyPid, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(reaped, proxyPid) << "proxy outlived its owner";
    // The owner aborted without running destructors, so this SIGKILL did not come from the normal
    // teardown.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::kill(-proxyPid, SIGKILL);  // its children, if any: they are ours now
}

}  // namespace
