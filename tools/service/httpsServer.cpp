#include "httpsServer.hpp"

#include <openssl/ssl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zvservice {

// cpp-httplib's SSLServer as far as its listening loop and its reading of
// one request from a stream: an accepted socket goes to the gate instead of
// a pool thread (cpp-httplib would hold one for the handshake and for
// every wait on the peer), and a worker hands the server one request at a
// time. The listening socket, the request reader and the per-connection
// step are only reachable from a subclass.
class HttpsServer::Server : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;
    bool setListenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }

    std::function<void(int)> accepted;

    // Reads, routes and answers one request; false when it could not be
    // answered whole.
    bool serveRequest(httplib::Stream& stream, bool last, bool& closed, SSL* ssl)
    {
        return process_request(stream, last, closed, [ssl](httplib::Request& req) {
            req.ssl = ssl;
            // cpp-httplib would cut the ranges itself, past the body's end
            // and as often as asked; sendBody answers the Range header.
            req.ranges.clear();
        });
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        accepted(sock);
        return true;
    }
};

namespace {

// The listening loop hands each accepted socket straight to the gate, on
// its own thread: nothing there waits on a peer.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// One gate per two cores, up to four.
std::size_t gateCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

// Waiting connections each hold a descriptor: leave room under the
// process's limit for the workers' files and the listening socket.
std::size_t waitingPlaces(std::size_t wanted, std::size_t threads)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const std::size_t reserve = 2 * threads + 64;
    const std::size_t room = limit.rlim_cur > reserve + 16 ? limit.rlim_cur - reserve : 16;
    return std::min(wanted, room);
}

// Hosts reconnect often (a connection closes after its requests or its idle
// time): resumed sessions, by ticket or from the server's cache, spare them
// a full handshake.
void enableSessionResumption(SSL_CTX* ctx)
{
    static const unsigned char kContext[] = "zevavoruri-service";
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, 4096);
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
}

// cpp-httplib says only that it could not bind: the reason comes from a
// bind of our own to the same address, made and closed at once.
std::string bindFailureReason(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) return ::gai_strerror(lookup);
    std::string reason = "no address to bind";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const bool bound = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        reason = bound ? "refused by the server library" : std::strerror(errno);
        ::close(fd);
        if (!bound) break;
    }
    ::freeaddrinfo(found);
    return reason;
}

}  // namespace

bool readRequestBody(const httplib::ContentReader& reader, httplib::Response& res, std::string& body,
                     std::uint64_t maxBytes)
{
    body.clear();
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t length) {
        if (length > maxBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (read && !tooLarge) return true;
    body.clear();
    res.status = tooLarge ? 413 : 400;
    res.set_header("Connection", "close");
    res.set_content(tooLarge ? "the request body is larger than the server takes\n" : "the request body could not be read\n",
                    "text/plain");
    return false;
}

bool isIpv6Literal(const std::string& host)
{
    return host.find(':') != std::string::npos;
}

std::string httpsBaseUrl(const std::string& host, int port)
{
    const std::string shown = isIpv6Literal(host) ? "[" + host + "]" : host;
    return "https://" + shown + ":" + std::to_string(port);
}

HttpsServer::HttpsServer(const TlsFiles& tls, const ServerLimits& limits)
    : server_(std::make_unique<Server>(tls.certFile.c_str(), tls.keyFile.c_str())), limits_(limits)
{
    if (!server_->is_valid())
        throw std::runtime_error("cannot load the server certificate " + tls.certFile + " with the key " +
                                 tls.keyFile);
    server_->new_task_queue = [] { return new InlineQueue; };
    // Only for the Keep-Alive header of responses: the gate keeps the time.
    server_->set_keep_alive_timeout(limits.keepAliveSeconds);
    server_->set_keep_alive_max_count(limits.keepAliveRequests);
    // A response's last TLS record goes out at once, not after the
    // client's delayed acknowledgement of the one before.
    server_->set_tcp_nodelay(true);
    SSL_CTX* ctx = server_->ssl_context();
    enableSessionResumption(ctx);
    // An idle connection gives its read and write buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    identity_.load(tls);
    identity_.install(ctx);

    limits_.gate.keepAlive = std::chrono::seconds(limits.keepAliveSeconds);
    limits_.gate.waiting = waitingPlaces(limits_.gate.waiting, limits.threads);
    workers_ = std::make_unique<httplib::ThreadPool>(limits.threads);
    // TLS handshakes cost CPU: a fleet connecting at once is shaken hands
    // with on several cores. Each gate takes its share of the waiting
    // places, so that the bounds hold in all.
    const std::size_t gates = gateCount();
    GateLimits share = limits_.gate;
    share.perAddress = std::max<std::size_t>(1, (share.perAddress + gates - 1) / gates);
    share.waiting = std::max<std::size_t>(1, (share.waiting + gates - 1) / gates);
    for (std::size_t i = 0; i < gates; ++i)
        gates_.push_back(std::make_unique<ConnectionGate>(ctx, share, [this](ReadyRequest request) {
            // std::function wants a copyable task.
            auto shared = std::make_shared<ReadyRequest>(std::move(request));
            workers_->enqueue([this, shared] { serve(std::move(*shared)); });
        }, [this](const Refusal& refusal) { logRefusal(refusal); }));
    server_->accepted = [this](int fd) { gateOf(fd).admit(fd); };
}

ConnectionGate& HttpsServer::gateOf(int fd) const
{
    return *gates_[static_cast<std::size_t>(fd) % gates_.size()];
}

void HttpsServer::setLogger(httplib::Logger logger)
{
    logger_ = logger;
    server_->set_logger(std::move(logger));
}

void HttpsServer::logRefusal(const Refusal& refusal) const
{
    if (!logger_) return;
    httplib::Request req;
    req.method = refusal.method;
    req.path = refusal.path;
    req.remote_addr = refusal.peer;
    httplib::Response res;
    res.status = refusal.status;
    logger_(req, res);
}

void HttpsServer::serve(ReadyRequest request)
{
    for (;;) {
        TlsConnection& connection = *request.connection;
        RequestStream stream(connection, request.headerLength, request.body.budget, limits_.stream);
        const bool last = stopping_ || connection.served + 1 >= limits_.keepAliveRequests;
        bool closed = false;
        const bool answered = server_->serveRequest(stream, last, closed, connection.ssl());
        stream.finish();
        ++connection.served;
        connection.closeGracefully = answered;
        if (!answered || stopping_) return;
        // A body not read to its end (a refusal, a failed read) leaves bytes
        // that are no request: the connection ends with this response.
        if (!request.body.exact || !stream.tookWholeRequest()) {
            ConnectionGate& gate = gateOf(connection.fd());
            gate.closeLingering(std::move(request.connection));
            return;
        }
        if (closed || last) return;
        if (!nextRequestCame(request)) {
            // Whatever came of it (part of a request, one to refuse, the
            // end) is the gate's to handle.
            ConnectionGate& gate = gateOf(connection.fd());
            gate.giveBack(std::move(request.connection));
            return;
        }
    }
}

bool HttpsServer::nextRequestCame(ReadyRequest& request) const
{
    TlsConnection& connection = *request.connection;
    const Clock::time_point deadline = Clock::now() + limits_.nextRequest;
    for (;;) {
        HeadStep step = readRequestHead(connection, limits_.gate.request);
        if (step.kind == HeadStep::Kind::Ready) {
            request.headerLength = step.headerLength;
            request.body = std::move(step.body);
            return true;
        }
        if (step.kind != HeadStep::Kind::WantRead && step.kind != HeadStep::Kind::WantWrite) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{connection.fd(), static_cast<short>(step.kind == HeadStep::Kind::WantRead ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    }
}

HttpsServer::~HttpsServer()
{
    stop();
}

httplib::SSLServer& HttpsServer::routes()
{
    return *server_;
}

void HttpsServer::listen(const std::string& host, int port)
{
    int bound = -1;
    if (port == 0) bound = server_->bind_to_any_port(host);
    else if (server_->bind_to_port(host, port)) bound = port;
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) + ": " +
                                 bindFailureReason(host, port));
    if (limits_.listenBacklog > 0 && !server_->setListenBacklog(limits_.listenBacklog))
        throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) + " with a queue of " +
                                 std::to_string(limits_.listenBacklog));
    host_ = host;
    port_ = bound;
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listenerEnded_ = true;
    });
    // The library's stop() does nothing until its loop has begun, and it
    // has no call that waits for that.
    while (!server_->is_running() && !listenerEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_->is_running()) {
        stop();
        throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
    }
}

void HttpsServer::stop()
{
    stopping_ = true;
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
    // Waiting connections are closed; requests being served are finished.
    for (auto& gate : gates_) gate->stop();
    if (workers_) {
        workers_->shutdown();
        workers_.reset();
    }
}

}  // namespace zvservice
