// Real forward proxies on loopback, one per fixture object, listening on the
// same port of 127.0.0.1 and ::1:
//
//   zvtest::TestHttpsServer server;
//   zvtest::TinyProxy proxy({"fleet", "s3cret", {server.port()}});
//   curl: CURLOPT_PROXY = proxy.url()   (or proxy.url(zvtest::Family::V6))
//         CURLOPT_PROXYUSERPWD = "fleet:s3cret"
//
// TinyProxy  tinyproxy -d: BasicAuth when a user is given; CONNECT only to
//            connectPorts (any port when empty). Missing credentials get 407,
//            wrong ones 401 (tinyproxy's own choice).
// SquidProxy squid -N with its own configuration, logs and PID file in a
//            temporary directory, no cache; Basic authentication through
//            squid's NCSA authenticator (the password file holds only a hash).
//            Missing and wrong credentials both get 407. Started as the
//            unprivileged user "proxy" when the tests run as root.
//
// The constructor returns once the proxy answers on both addresses, and
// throws std::runtime_error saying which proxy failed and why (with the end of
// its log) otherwise. The destructor kills the proxy's process group by PID;
// the kernel kills it too if the test process dies.
#pragma once

#include "childProcess.hpp"
#include "testHttpServer.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zvtest {

// User and password must not contain blanks, quotes, '#' or '\' (they go
// into the proxies' configuration files); the constructor refuses them.
struct ProxyOptions {
    std::string user;  // empty: no authentication
    std::string password;
    std::vector<int> connectPorts;  // ports CONNECT may reach; empty: any
};

class TempDir;

class ForwardProxy {
public:
    virtual ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1" or "::1"
    std::string host(Family family = Family::V4) const;
    // "http://127.0.0.1:port" or "http://[::1]:port"
    std::string url(Family family = Family::V4) const;
    const ProxyOptions& options() const { return options_; }
    pid_t pid() const;
    // What the proxy has logged so far (for failure messages).
    std::string log() const;
    // Kills the proxy; idempotent.
    void stop();

protected:
    ForwardProxy(std::string name, ProxyOptions options);
    // Writes the configuration for `port` and returns the command line.
    virtual std::vector<std::string> prepare(int port) = 0;
    // Who the proxy runs as (default: the test process's own user).
    virtual ChildProcess::Identity identity() const { return {}; }
    // Starts the proxy, retrying on another port if the chosen one was taken.
    void start();

    const std::string& token() const { return token_; }
    const TempDir& dir() const { return *dir_; }
    // Read by log(); the program's own output comes first.
    std::vector<std::string> logFiles_;

private:
    bool waitReady(ChildProcess& child, std::string* why);

    std::string name_;
    ProxyOptions options_;
    std::string token_;  // in the proxy's error pages: proves who answers
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

class TinyProxy : public ForwardProxy {
public:
    explicit TinyProxy(ProxyOptions options = {});

private:
    std::vector<std::string> prepare(int port) override;
};

class SquidProxy : public ForwardProxy {
public:
    explicit SquidProxy(ProxyOptions options = {});

private:
    std::vector<std::string> prepare(int port) override;
    ChildProcess::Identity identity() const override;
    void writePasswordFile(const std::string& path) const;
    int serial_;
};

}  // namespace zvtest
