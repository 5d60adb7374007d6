// Where a connection waits until it has a whole request: a thread that
// does the TLS handshakes and reads header blocks for all its waiting
// connections at once, without blocking on any of them. A worker thread is
// given a connection only with a complete header block in hand, and gives
// it back after its response to wait for the next one; so a peer that
// connects and sends nothing, or sends its request a byte at a time, holds
// a socket here for a bounded time and never a worker.
#pragma once

#include "requestHead.hpp"
#include "tlsConnection.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zvservice {

struct GateLimits {
    std::chrono::milliseconds handshake{10000};     // from accept to a finished handshake
    std::chrono::milliseconds firstRequest{10000};  // then to the first complete header block
    std::chrono::milliseconds keepAlive{5000};      // a kept-alive connection to its next request's first byte
    std::chrono::milliseconds headerBlock{10000};   // a later request from its first byte to its blank line
    std::chrono::milliseconds linger{2000};         // reading what follows a refusal before the close
    std::size_t perAddress = 256;                   // waiting connections from one client address
    std::size_t waiting = 2048;                     // waiting connections in all; the oldest goes first
    RequestBounds request;
};

// A connection with a complete header block of `headerLength` bytes at the
// start of its read-ahead, and the body bytes that may follow.
struct ReadyRequest {
    std::unique_ptr<TlsConnection> connection;
    std::size_t headerLength = 0;
    RequestBody body;
};

// One step of reading a request head from a non-blocking connection: what
// its read-ahead holds now, after reading what TLS has without waiting.
struct HeadStep {
    enum class Kind { Ready, Refused, WantRead, WantWrite, Closed } kind = Kind::WantRead;
    std::size_t headerLength = 0;  // Ready
    RequestBody body;              // Ready; Refused: its refusal and reason
    bool readSome = false;         // bytes came in this step
};
HeadStep readRequestHead(TlsConnection& connection, const RequestBounds& bounds);

// A request the gate answered itself, for the access log.
struct Refusal {
    std::string peer;
    std::string method;  // from the request line, as far as it came
    std::string path;
    int status = 0;
};

class ConnectionGate {
public:
    // ready runs on the gate's thread and must not block (it queues the
    // request for a worker); so does refused, for each refusal.
    ConnectionGate(SSL_CTX* ctx, const GateLimits& limits, std::function<void(ReadyRequest)> ready,
                   std::function<void(const Refusal&)> refused = {});
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // A socket just accepted; the gate owns it from here.
    void admit(int fd);
    // A connection that carried a request and may carry the next one.
    void giveBack(std::unique_ptr<TlsConnection> connection);
    // A connection whose request was answered before all of it was read:
    // closed once the peer has had a moment to read the answer.
    void closeLingering(std::unique_ptr<TlsConnection> connection);
    // Closes every waiting connection and ends the thread; idempotent.
    // Connections given back after it are closed.
    void stop();

private:
    enum class Phase { Handshake, FirstRequest, Idle, HeaderBlock, Linger };
    struct Waiting {
        std::unique_ptr<TlsConnection> connection;
        std::string address;
        Phase phase = Phase::Handshake;
        Clock::time_point deadline;
        std::list<int>::iterator age;
        unsigned events = 0;
    };

    void run();
    void takeInbox();
    void enter(std::unique_ptr<TlsConnection> connection, Phase phase);
    void hand(std::unique_ptr<TlsConnection> connection, bool lingering);
    void startLinger(Waiting& w);
    void progress(int fd);
    bool readHeaderBlock(Waiting& w);
    void refuse(Waiting& w, int status, const std::string& reason);
    void linger(Waiting& w);
    void setDeadline(Waiting& w, Phase phase, std::chrono::milliseconds after);
    void watch(Waiting& w, unsigned events);
    void drop(int fd);
    void expire();
    void trimAfterBurst();
    int waitMilliseconds() const;

    SSL_CTX* ctx_;
    GateLimits limits_;
    std::function<void(ReadyRequest)> ready_;
    std::function<void(const Refusal&)> refused_;
    int epoll_ = -1;
    int wake_ = -1;

    std::mutex inboxMutex_;
    std::vector<int> acceptedInbox_;
    std::vector<std::pair<std::unique_ptr<TlsConnection>, bool>> returnedInbox_;  // lingering?
    bool stopped_ = false;

    // The gate thread's own.
    std::unordered_map<int, Waiting> waiting_;
    std::list<int> byAge_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t closedSinceTrim_ = 0;
    Clock::time_point lastTrim_{};

    std::thread thread_;
};

}  // namespace zvservice
