// An HTTPS server with a pool of worker threads, listening on one address
// from a thread of its own: cpp-httplib's SSLServer with the certificate and
// key read from files. Handlers are added through routes() before listen().
// Connections wait for their requests in a gate of their own (handshake,
// header block, body announced), so that workers only ever serve whole
// requests within the bounds below.
#pragma once

#include "connectionGate.hpp"
#include "tlsConnection.hpp"
#include "tlsIdentity.hpp"

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zvservice {

struct TlsFiles {
    std::string certFile;  // PEM, the server certificate (and any chain after it)
    std::string keyFile;   // PEM, its private key
};

// How many requests the server serves at once, and what a connection may
// cost it. A worker thread serves one request at a time; between requests
// a connection waits in the gate, which bounds how long and how many.
struct ServerLimits {
    std::size_t threads = 64;
    // An idle kept-alive connection is closed after this.
    std::time_t keepAliveSeconds = 5;
    // Requests on one connection before the server closes it.
    std::size_t keepAliveRequests = 5;
    // Connections the kernel queues before they are accepted; 0: cpp-httplib's.
    int listenBacklog = 0;
    // Handshake, header block and body bounds, and how many connections may
    // wait (keepAlive is taken from keepAliveSeconds); the waiting places
    // are cut to what the process's descriptor limit leaves room for.
    GateLimits gate;
    StreamTimes stream;
    // How long a worker waits for the next request on its connection
    // before it hands the connection to the gate: a host fetching file
    // after file stays on its thread.
    std::chrono::milliseconds nextRequest{50};
};

// A route's request body, read through its reader: false, with the
// response set to 413, past maxBytes (a chunked body is only known to be
// too large once that much of it is in).
bool readRequestBody(const httplib::ContentReader& reader, httplib::Response& res, std::string& body,
                     std::uint64_t maxBytes = kMaxRequestBodyBytes);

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

    // Each request answered, by a route or refused before one (a header
    // block, a body or a framing past the bounds: a request with the
    // method, path and peer address that came, and the status). Before
    // listen().
    void setLogger(httplib::Logger logger);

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

    void serve(ReadyRequest request);
    bool nextRequestCame(ReadyRequest& request) const;
    ConnectionGate& gateOf(int fd) const;
    void logRefusal(const Refusal& refusal) const;

    // Before server_: its context calls on the identity until it is gone.
    TlsIdentity identity_;
    std::unique_ptr<Server> server_;
    ServerLimits limits_;
    std::atomic<bool> stopping_{false};
    httplib::Logger logger_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::vector<std::unique_ptr<ConnectionGate>> gates_;
    std::thread listener_;
    std::atomic<bool> listenerEnded_{false};
    std::string host_;
    int port_ = 0;
};

}  // namespace zvservice
