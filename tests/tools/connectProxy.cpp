#include "connectProxy.hpp"

#include "base64.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace zvtooltest {
namespace {

std::string readHead(int fd)
{
    // Reading one byte at a time leaves everything after the blank line in the socket for the
    // relay. A close or error before that gives an empty string, which serve() answers with 400.
    std::string head;
    char c;
    while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) return std::string();
        head += c;
    }
    return head;
}

// The name must be in lower case, because it is looked up in a lowered copy; the value is cut from
// the original head and keeps its case.
std::string headerValue(const std::string& head, const std::string& name)
{
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return std::string();
    auto start = head.find_first_not_of(' ', at + 3 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

void sendText(int fd, const std::string& text)
{
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Copies both ways until one side closes.
void relay(int a, int b, const std::atomic<bool>& stopping)
{
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    while (!stopping) {
        if (::poll(fds, 2, 200) < 0) return;
        for (int i = 0; i < 2; ++i) {
            // A hangup sets revents too, so a closed side reaches recv, whose 0 ends the relay.
            if (fds[i].revents == 0) continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        throw std::runtime_error("proxy: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy()
{
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Only the acceptor adds workers, so it must end before the vector is walked.
    acceptor_.join();
    ::close(listener_);
    for (auto& t : workers_) t.join();
}

std::vector<std::string> ConnectProxy::credentials() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return credentials_;
}

void ConnectProxy::acceptLoop()
{
    while (!stopping_) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::serve(int client)
{
    std::string head = readHead(client);
    int port = 0;
    if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%d HTTP/1.", &port) != 1) {
        sendText(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    std::string auth = headerValue(head, "proxy-authorization");
    if (auth.compare(0, 6, "Basic ") != 0) {
        sendText(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        credentials_.push_back(zvtools::base64Decode(auth.substr(6)).value_or("(not Base64) " + auth.substr(6)));
    }
    int upstream = connectTo(port);
    if (upstream < 0) {
        sendText(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    ++tunnels_;
    sendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    relay(client, upstream, stopping_);
    ::close(upstream);
}

}  // namespace zvtooltest
