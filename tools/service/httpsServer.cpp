#include "httpsServer.hpp"

#include <openssl/ssl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zvservice {

// cpp-httplib listens with a queue of a few connections; a fleet connecting
// at once overflows it and waits out SYN retries. The listening socket is
// only reachable from a subclass.
class HttpsServer::Server : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;
    bool setListenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
};

namespace {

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
    const std::size_t threads = limits.threads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_keep_alive_timeout(limits.keepAliveSeconds);
    server_->set_keep_alive_max_count(limits.keepAliveRequests);
    // A response's last TLS record goes out at once, not after the
    // client's delayed acknowledgement of the one before.
    server_->set_tcp_nodelay(true);
    enableSessionResumption(server_->ssl_context());
    identity_.load(tls);
    identity_.install(server_->ssl_context());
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
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
}

}  // namespace zvservice
