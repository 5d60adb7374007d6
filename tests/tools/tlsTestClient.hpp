// A client that does to a server on loopback what a hostile peer would:
// connects from a chosen loopback address, sends nothing or anything, and
// reads what comes back, with OpenSSL on a plain socket. Also the resident
// memory of a process, to see what a client cost a server.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zvtooltest {

class TlsTestClient {
public:
    // Connects from source (port chosen by the kernel) to 127.0.0.1:port;
    // connected() says whether it did.
    explicit TlsTestClient(int port, const std::string& source = "127.0.0.1");
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The TLS handshake (the server's certificate is not checked).
    bool handshake(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything written; false once the server stopped taking bytes.
    bool send(std::string_view bytes);
    // What the server sends until it closes or the time is up.
    std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads until a whole response head is in; the status (0: none).
    int readStatus(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the server closed the plain socket (before any handshake)
    // within the time.
    bool closedByServer(std::chrono::milliseconds timeout);
    // The bytes read so far.
    const std::string& received() const { return received_; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
    std::string received_;
};

// VmRSS of a process, in KiB (0 when it cannot be read).
long residentKiB(int pid);

}  // namespace zvtooltest
