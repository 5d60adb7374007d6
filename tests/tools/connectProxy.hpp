// A small forward proxy for HTTPS (CONNECT only) on 127.0.0.1 that asks for
// Basic credentials and records what it was given, so a test can see which
// credentials reached it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtooltest {

class ConnectProxy {
public:
    ConnectProxy();  // listening when it returns; throws std::runtime_error
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    // Decoded "user:password" of every CONNECT that carried credentials.
    std::vector<std::string> credentials() const;
    int tunnels() const { return tunnels_; }

private:
    void acceptLoop();
    void serve(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> tunnels_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> credentials_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace zvtooltest
