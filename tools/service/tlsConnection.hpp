// One accepted TLS connection (a non-blocking socket and its SSL object,
// both closed with it) and the stream cpp-httplib reads one request from.
// A connection is held by one thread at a time: the gate while it waits for
// a request, a worker while it serves one.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zvservice {

using Clock = std::chrono::steady_clock;

class TlsConnection {
public:
    // Takes the socket; throws std::runtime_error when no SSL object can be
    // made for it.
    TlsConnection(int fd, SSL_CTX* ctx);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    int fd() const { return fd_; }
    SSL* ssl() const { return ssl_; }
    const std::string& peerAddress() const { return peerAddress_; }
    int peerPort() const { return peerPort_; }

    // Bytes read from TLS that no request has taken yet.
    std::string readAhead;
    // Requests served on this connection.
    std::size_t served = 0;
    // A close after a complete exchange says goodbye in TLS too.
    bool closeGracefully = false;

private:
    int fd_;
    SSL* ssl_;
    std::string peerAddress_;
    int peerPort_ = 0;
};

// How long a worker waits for the peer.
struct StreamTimes {
    std::chrono::milliseconds eachWait{5000};   // any one read or write
    std::chrono::milliseconds wholeBody{30000}; // all of a request's body
};

// One request of a connection for cpp-httplib: the header block already
// read ahead, then at most `budget` body bytes (end of stream after them),
// each read or write waiting at most the times given.
class RequestStream : public httplib::Stream {
public:
    RequestStream(TlsConnection& connection, std::size_t headerLength, std::uint64_t budget, const StreamTimes& times);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // Whether the request took exactly its bytes and the connection can
    // carry another one.
    bool tookWholeRequest() const { return taken_ == allowed_ && !failed_; }
    // Gives back what belongs to the next request.
    void finish();

private:
    bool wait(short events, Clock::time_point deadline) const;
    Clock::time_point readDeadline() const;

    TlsConnection& c_;
    std::uint64_t allowed_;
    std::uint64_t taken_ = 0;
    std::size_t headerLength_;
    std::size_t aheadUsed_ = 0;
    StreamTimes times_;
    Clock::time_point bodyStarted_{};
    bool failed_ = false;
};

}  // namespace zvservice
