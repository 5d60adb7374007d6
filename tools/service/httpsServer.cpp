#include "httpsServer.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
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
        throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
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
