// Programmable HTTP/HTTPS servers on loopback for the libcurl code under test.
//
//   zvtest::TestHttpsServer server;                       // 127.0.0.1, port 0
//   server.route("GET", "/a.bin").body(bytes);
//   server.route("GET", "/slow.bin").body(bytes).drip(50);  // 50 bytes/s
//   server.route("POST", "/services/ContentService/SearchDrivers")
//       .handler([](const zvtest::RecordedRequest& r) {
//           EXPECT_NE(r.body.find("\"MachineType\""), std::string::npos);
//           return zvtest::Reply::json(cannedAnswer);
//       });
//   ... curl with CURLOPT_CAINFO = TestCertificates::get().caFile()
//       and CURLOPT_URL = server.url("/a.bin") ...
//   EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
//
// Twenty transfers at once: route(...).holdUntilInFlight(20) keeps every
// request waiting until twenty are in flight together (or 30 s passed), so
// peakInFlight() == 20 proves the client really ran them in parallel.
//
// Two engines share this interface and the route model:
//   TestHttpServer / TestHttpsServer  cpp-httplib (keep-alive, chunked bodies,
//       100-continue). Every route feature except resetAfter(). Only the
//       methods cpp-httplib knows (GET HEAD POST PUT PATCH DELETE OPTIONS);
//       others get a 400 from the library and are not recorded. Request
//       bodies of type application/x-www-form-urlencoded (libcurl's default
//       for a POST) over 8 KiB get 413: set another Content-Type. A stalled
//       answer holds one of its 64 worker threads until the server stops (it
//       cannot see the client leave).
//   RawHttpServer / RawHttpsServer    own sockets (and OpenSSL), one request per
//       connection ("Connection: close"), any method, every route feature, and
//       connection faults: setConnectionFault(ConnectionFault::CloseOnAccept
//       or CloseAfterHandshake). A stall ends when the client goes away.
// Both listen on port 0 of 127.0.0.1 (or ::1 with Family::V6), are ready when
// the constructor returns, serve at least 64 connections at once, record every
// request they answer and stop in the destructor (or stop()); stop also ends
// stalls, drips and held requests at once. The constructor throws
// std::runtime_error saying why when a server cannot start.
//
// Route matching is by method and the raw request path (without the query, not
// percent-decoded). A HEAD without a HEAD route is answered by the GET route
// without a body. An unmatched request gets 404 (and is recorded).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zvtest {

enum class Family { V4, V6 };
enum class ServerCert {
    Good,       // signed by the test CA for 127.0.0.1, ::1 and localhost
    WrongHost,  // signed by the test CA for another name only
};

struct ServerOptions {
    bool tls = false;
    Family family = Family::V4;
    ServerCert cert = ServerCert::Good;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // target up to '?'
    std::string query;   // after '?', empty when none
    HeaderList headers;  // names as sent
    std::string body;    // decoded from chunked encoding if it was chunked
    bool hasBasicAuth = false;
    std::string user;      // Basic credentials, decoded
    std::string password;
    int remotePort = -1;

    // First value of a header, names compared without case; empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// What a handler answers; the route's delivery faults still apply to it.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    HeaderList headers;

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class ServerCore;

namespace detail {
enum class Delivery { Normal, Cut, Reset, Stall, Drip };
}

// Scripted answer for one method and path. Setters return *this to chain and
// may be called while requests run.
class Route {
public:
    Route& status(int code);
    Route& body(std::string bytes);
    Route& contentType(std::string type);
    Route& header(std::string name, std::string value);
    // Body read from this file at each request (404 if it cannot be read).
    Route& file(std::string path);
    // Status with a small HTML error page as body.
    Route& error(int code);
    // Status (default 302) with a Location header.
    Route& redirect(std::string location, int code = 302);
    // Computes the answer per request (e.g. a JSON query endpoint).
    Route& handler(Handler h);
    // The first n requests get `code` with an error page, later ones the answer.
    Route& failFirst(int n, int code = 503);

    // Delivery faults (at most one applies; the last one set wins).
    // Announce the full Content-Length, send `bytes` of the body, close cleanly.
    Route& cutBodyAfter(std::size_t bytes);
    // Send `bytes` of the body, then reset the connection (SO_LINGER 0).
    // Raw servers only; throws std::logic_error on a TestHttpServer.
    Route& resetAfter(std::size_t bytes);
    // Send headers and `bytes` of the body, then nothing until the client
    // goes away or the server stops.
    Route& stallAfter(std::size_t bytes);
    Route& stallAfterHeaders() { return stallAfter(0); }
    // Send the body at about this many bytes per second.
    Route& drip(std::size_t bytesPerSecond);

    // Send the body in chunked transfer encoding, without a Content-Length
    // (a body whose size the client learns only at its end). Plain delivery
    // only; TestHttpServer only, throws std::logic_error on a raw server.
    Route& chunked();

    // Flip the bits of the body byte at `offset` (a wrong checksum, same size).
    Route& corruptByte(std::size_t offset);
    // The delivery fault and corruptByte() hit only the first n requests;
    // later ones get the plain answer (retry tests: fail twice, then work).
    Route& onlyFirst(int n);
    // Hold each request until `n` requests are in flight at the server at
    // once (or maxWait passed), then answer all of them.
    Route& holdUntilInFlight(std::size_t n,
                             std::chrono::milliseconds maxWait = std::chrono::seconds(30));

    // Requests this route has answered so far.
    std::size_t hits() const;

private:
    friend class ServerCore;
    using Delivery = detail::Delivery;
    struct Script {
        int status = 200;
        std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
        std::string file;
        bool fromFile = false;
        std::string contentType = "application/octet-stream";
        HeaderList headers;
        Handler handler;
        int failFirst = 0;
        int failCode = 503;
        Delivery delivery = Delivery::Normal;
        std::size_t limit = 0;  // bytes sent before cut, reset or stall
        std::size_t dripRate = 0;
        bool chunked = false;
        bool corrupt = false;
        std::size_t corruptOffset = 0;
        int faultyRequests = 0;  // 0: every request
        std::size_t holdFor = 0;
        std::chrono::milliseconds holdMax{0};
    };
    Route(ServerCore* core, bool canReset) : core_(core), canReset_(canReset) {}
    template <class F> Route& edit(F&& f);
    Route& deliver(Delivery how, std::size_t limit);

    ServerCore* core_;
    bool canReset_;
    Script script_;
    std::size_t hits_ = 0;
    bool holdOpen_ = false;
};

class HttpServerBase {
public:
    virtual ~HttpServerBase();
    HttpServerBase(const HttpServerBase&) = delete;
    HttpServerBase& operator=(const HttpServerBase&) = delete;

    // Returns the route for method and path, creating it (200, empty body).
    Route& route(const std::string& method, const std::string& path);
    // GET/HEAD of urlPrefix + relative path serve directory + relative path;
    // paths with ".." or "%" are refused with 404.
    void serveDirectory(const std::string& urlPrefix, const std::string& directory);

    int port() const;
    bool tls() const;
    Family family() const;
    // "127.0.0.1" or "::1"
    std::string host() const;
    // e.g. "https://127.0.0.1:40123" or "http://[::1]:40123"
    std::string origin() const;
    // origin() + path
    std::string url(const std::string& path) const;

    // Every request answered so far, in the order they arrived.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t requestCount() const;
    void clearRequests();

    // Requests received and not yet completely answered.
    std::size_t inFlight() const;
    // Waits until no request is in flight (a client may have its answer a
    // moment before the server has finished with it); false after maxWait.
    bool waitUntilIdle(std::chrono::milliseconds maxWait = std::chrono::seconds(30)) const;
    // Highest inFlight() seen since start or resetPeak(); resetPeak() also
    // makes hold thresholds that were met hold again.
    std::size_t peakInFlight() const;
    void resetPeak();

    // Ends every running answer and closes the port; idempotent.
    void stop();

protected:
    HttpServerBase(ServerOptions options, bool canReset);
    ServerCore& core() { return *core_; }

    std::unique_ptr<ServerCore> core_;
};

// cpp-httplib based server.
class TestHttpServer : public HttpServerBase {
public:
    explicit TestHttpServer(ServerOptions options = {});
    ~TestHttpServer() override;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

class TestHttpsServer : public TestHttpServer {
public:
    explicit TestHttpsServer(ServerOptions options = {});
};

// What a raw server does with a new connection before reading a request.
enum class ConnectionFault {
    None,
    CloseOnAccept,        // close at once (before any TLS handshake)
    CloseAfterHandshake,  // TLS servers: complete the handshake, then close
};

// Own socket server for byte-level faults.
class RawHttpServer : public HttpServerBase {
public:
    explicit RawHttpServer(ServerOptions options = {});
    ~RawHttpServer() override;

    void setConnectionFault(ConnectionFault fault);
    // Connections accepted so far (also those closed by a connection fault).
    std::size_t connectionsAccepted() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

class RawHttpsServer : public RawHttpServer {
public:
    explicit RawHttpsServer(ServerOptions options = {});
};

// For tests that run the same case against both engines.
enum class ServerKind { Library, Raw };
std::unique_ptr<HttpServerBase> makeServer(ServerKind kind, ServerOptions options = {});
const char* kindName(ServerKind kind);

}  // namespace zvtest
