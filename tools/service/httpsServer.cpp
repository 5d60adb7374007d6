#include "httpsServer.hpp"

#include <stdexcept>

namespace zvservice {

bool isIpv6Literal(const std::string& host)
{
    return host.find(':') != std::string::npos;
}

std::string httpsBaseUrl(const std::string& host, int port)
{
    const std::string shown = isIpv6Literal(host) ? "[" + host + "]" : host;
    return "https://" + shown + ":" + std::to_string(port);
}

HttpsServer::HttpsServer(const TlsFiles& tls, std::size_t threads)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str()))
{
    if (!server_->is_valid())
        throw std::runtime_error("cannot load the server certificate " + tls.certFile + " with the key " +
                                 tls.keyFile);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

HttpsServer::~HttpsServer()
{
    stop();
}

void HttpsServer::listen(const std::string& host, int port)
{
    int bound = -1;
    if (port == 0) bound = server_->bind_to_any_port(host);
    else if (server_->bind_to_port(host, port)) bound = port;
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
    host_ = host;
    port_ = bound;
    listener_ = std::thread([this] { server_->listen_after_bind(); });
}

void HttpsServer::stop()
{
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
}

}  // namespace zvservice
