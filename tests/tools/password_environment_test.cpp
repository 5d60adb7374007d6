// Passwords taken from the environment leave it as soon as the tool has
// read them, and so do the password variables a run does not need: while
// the tool waits for a loopback server's answer, /proc/PID/environ (what a
// child process or any reader of it would see) holds none of them.
#include "connectProxy.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zvtooltest::runTool;
using zvtooltest::ToolRun;

// The variables the tool knows by name, set in every run...
const std::map<std::string, std::string> kSecrets = {
    {"ZEVAVORURI_PROXY_PASSWORD", "zvs-proxy-8151"},
    {"ZEVAVORURI_PREVIEW_PASSWORD", "zvs-preview-2718"},
    {"ZEVAVORURI_REMOTE_PASSWORD", "zvs-remote-3141"},
};
// ...and one that only a flag makes a password.
const std::string kNamed = "ZV_NAMED_PASSWORD";
const std::string kNamedSecret = "zvs-named-1414";
// Not a password: stays, and shows that the environment was really read.
const std::string kMarker = "ZV_ENVIRONMENT_MARKER=still-here";

using zvtooltest::describe;

// Records the tool's environment while the tool waits for an answer.
class EnvironmentWitness {
public:
    void started(int pid) { pid_ = pid; }
    void look()
    {
        // The tool is waiting for this answer, so it is certainly running.
        while (pid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string seen;
        try {
            seen = zvtooltest::readFile("/proc/" + std::to_string(pid_.load()) + "/environ");
        } catch (const std::exception& e) {
            seen = std::string("unreadable: ") + e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        environment_ = seen;
        looked_ = true;
    }
    bool looked() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return looked_;
    }
    std::string environment() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return environment_;
    }

private:
    std::atomic<int> pid_{0};
    mutable std::mutex mutex_;
    bool looked_ = false;
    std::string environment_;
};

struct Servers {
    Servers()
    {
        for (const char* path : {"/services/ContentService/SearchDrivers", "/probe"})
            https.route("POST", path).handler([this](const zvtest::RecordedRequest&) {
                witness.look();
                return zvtest::Reply::text("not here", 500);
            });
        for (const char* path : {"/file.bin", "/probe"})
            https.route("GET", path).handler([this](const zvtest::RecordedRequest&) {
                witness.look();
                return zvtest::Reply::text("contents");
            });
    }
    std::string url(const std::string& path) const { return https.url(path); }

    EnvironmentWitness witness;
    zvtest::TestHttpsServer https;
    zvtooltest::ConnectProxy proxy;
};

struct Case {
    const char* what;
    std::function<std::vector<std::string>(const Servers&, const std::string& dir)> args;
    int exitCode;
    // The password the run needed, and how to see that it still got there.
    std::function<void(const Servers&)> delivered;
};

TEST(ToolPasswordEnvironment, PasswordVariablesAreGoneWhileTheToolRuns)
{
    const std::string ca = zvtest::TestCertificates::get().caFile();
    const std::vector<Case> cases = {
        {"acquire through a proxy, the preview password named",
         [&](const Servers& s, const std::string& dir) {
             return std::vector<std::string>{
                 "acquire", "--service-url", s.url("/services/ContentService/SearchDrivers"), "--ca-file", ca,
                 "-d", dir, "-f", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "--proxy",
                 "http://alice@127.0.0.1:" + std::to_string(s.proxy.port()), "--preview-user", "bob",
                 "--preview-password-env", kNamed, "--progress", "plain"};
         },
         9,
         [](const Servers& s) {
             const auto credentials = s.proxy.credentials();
             ASSERT_FALSE(credentials.empty());
             EXPECT_EQ(credentials.front(), "alice:" + kSecrets.at("ZEVAVORURI_PROXY_PASSWORD"));
         }},
        {"acquire with one variable named for both passwords",
         [&](const Servers& s, const std::string& dir) {
             return std::vector<std::string>{
                 "acquire", "--service-url", s.url("/services/ContentService/SearchDrivers"), "--ca-file", ca,
                 "-d", dir, "-f", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "--proxy",
                 "http://alice@127.0.0.1:" + std::to_string(s.proxy.port()), "--proxy-password-env", kNamed,
                 "--preview-user", "bob", "--preview-password-env", kNamed};
         },
         9,
         [](const Servers& s) {
             const auto credentials = s.proxy.credentials();
             ASSERT_FALSE(credentials.empty());
             EXPECT_EQ(credentials.front(), "alice:" + kNamedSecret);
         }},
        {"acquire that needs no password",
         [&](const Servers& s, const std::string& dir) {
             return std::vector<std::string>{"acquire", "--service-url",
                                             s.url("/services/ContentService/SearchDrivers"), "--ca-file", ca,
                                             "-d", dir, "-f", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch"};
         },
         9, nullptr},
        {"remote with a named variable",
         [&](const Servers& s, const std::string&) {
             return std::vector<std::string>{"remote", "get", s.url("/file.bin"), "-", "--ca-file", ca,
                                             "--user", "carol", "--password-env", kNamed};
         },
         0,
         [](const Servers& s) {
             const auto requests = s.https.requests("GET", "/file.bin");
             ASSERT_FALSE(requests.empty());
             EXPECT_EQ(requests.back().password, kNamedSecret);
         }},
        {"remote with its own variable",
         [&](const Servers& s, const std::string&) {
             return std::vector<std::string>{"remote", "get", s.url("/file.bin"), "-", "--ca-file", ca,
                                             "--user", "carol"};
         },
         0,
         [](const Servers& s) {
             const auto requests = s.https.requests("GET", "/file.bin");
             ASSERT_FALSE(requests.empty());
             EXPECT_EQ(requests.back().password, kSecrets.at("ZEVAVORURI_REMOTE_PASSWORD"));
         }},
        {"test-connection that needs no password",
         [&](const Servers& s, const std::string&) {
             return std::vector<std::string>{"test-connection", "--url", s.url("/probe"), "--ca-file", ca};
         },
         0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Servers servers;
        zvtooltest::ScratchDir dir;
        zvtooltest::RunSettings settings;
        settings.environment[kMarker.substr(0, kMarker.find('='))] = kMarker.substr(kMarker.find('=') + 1);
        settings.unsetEnvironment = {"ZEVAVORURI_CONFIG", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
        settings.started = [&](int pid) { servers.witness.started(pid); };
        settings.timeout = std::chrono::seconds(120);

        const std::vector<std::string> args = c.args(servers, dir.file("downloads"));
        std::map<std::string, std::string> secrets = kSecrets;
        if (std::find(args.begin(), args.end(), kNamed) != args.end()) secrets[kNamed] = kNamedSecret;
        settings.environment.insert(secrets.begin(), secrets.end());

        const ToolRun run = runTool(args, settings);
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        ASSERT_TRUE(servers.witness.looked()) << "the tool never asked the server\n" << describe(run);
        const std::string environment = servers.witness.environment();
        EXPECT_NE(environment.find(kMarker + '\0'), std::string::npos) << environment;
        for (const auto& [name, value] : secrets)
            EXPECT_EQ(environment.find(value), std::string::npos) << name << " is still in the environment";
        if (c.delivered) c.delivered(servers);
    }
}

}  // namespace
