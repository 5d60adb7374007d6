// An HTTPS server with a pool of worker threads, listening on one address
// from a thread of its own: cpp-httplib's SSLServer with the certificate and
// key read from files. Handlers are added through routes() before listen().
#pragma once

#include "tlsIdentity.hpp"

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace zvservice {

struct TlsFiles {
    std::string certFile;  // PEM, the server certificate (and any chain after it)
    std::string keyFile;   // PEM, its private key
};

// How many connections the server carries and for how long. Every
// kept-alive connection holds a worker thread until it is closed, so
// threads bounds the clients served at once; the others wait in the
// listening queue. The keep-alive defaults are cpp-httplib's own.
struct ServerLimits {
    std::size_t threads = 64;
    // An idle kept-alive connection is closed after this, giving its
    // thread back.
    std::time_t keepAliveSeconds = 5;
    // Requests on one connection before the server closes it.
    std::size_t keepAliveRequests = 5;
    // Connections the kernel queues before they are accepted; 0: cpp-httplib's.
    int listenBacklog = 0;
};

// "https://HOST:PORT", with an IPv6 literal in brackets.
std::string httpsBaseUrl(const std::string& host, int port);
bool isIpv6Literal(const std::string& host);

class HttpsServer {
public:
    // Throws std::runtime_error when the certificate or the key cannot be
    // loaded.
    HttpsServer(const TlsFiles& tls, const ServerLimits& limits);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::SSLServer& routes();

    // Binds (port 0: any free port) and serves from a thread of its own,
    // returning once that thread accepts connections, so that a stop()
    // right after is never lost; throws std::runtime_error saying why it
    // cannot listen.
    void listen(const std::string& host, int port);
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    std::string baseUrl() const { return httpsBaseUrl(host_, port_); }

    // Stops listening, closes the listening socket and waits for the
    // listening thread; idempotent.
    void stop();

    // New handshakes present this pair; connections already up keep theirs.
    // Throws std::runtime_error saying why the files cannot be used, the
    // pair in use kept.
    void reloadCertificate(const TlsFiles& tls) { identity_.load(tls); }

private:
    class Server;

    // Before server_: its context calls on the identity until it is gone.
    TlsIdentity identity_;
    std::unique_ptr<Server> server_;
    ServerLimits limits_;
    std::thread listener_;
    std::atomic<bool> listenerEnded_{false};
    std::string host_;
    int port_ = 0;
};

}  // namespace zvservice
