// An HTTPS server with a pool of worker threads, listening on one address
// from a thread of its own: cpp-httplib's SSLServer with the certificate and
// key read from files. Handlers are added through routes() before listen().
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace zvservice {

struct TlsFiles {
    std::string certFile;  // PEM, the server certificate (and any chain after it)
    std::string keyFile;   // PEM, its private key
};

// "https://HOST:PORT", with an IPv6 literal in brackets.
std::string httpsBaseUrl(const std::string& host, int port);
bool isIpv6Literal(const std::string& host);

class HttpsServer {
public:
    // Throws std::runtime_error when the certificate or the key cannot be
    // loaded. threads: connections served at once (each kept-alive
    // connection holds a thread).
    HttpsServer(const TlsFiles& tls, std::size_t threads);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::SSLServer& routes() { return *server_; }

    // Binds (port 0: any free port) and serves from a thread of its own;
    // throws std::runtime_error saying why it cannot listen.
    void listen(const std::string& host, int port);
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    std::string baseUrl() const { return httpsBaseUrl(host_, port_); }

    // Stops listening, closes the listening socket and waits for the
    // listening thread; idempotent.
    void stop();

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    std::string host_;
    int port_ = 0;
};

}  // namespace zvservice
