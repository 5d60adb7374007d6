#include "netUtil.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace zvtest {
namespace {

// Fills storage large enough for both families and returns the length of the one in use, which
// bind and connect expect.
socklen_t loopbackAddress(Family family, int port, sockaddr_storage& ss) {
    std::memset(&ss, 0, sizeof ss);
    if (family == Family::V6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in6);
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
}

int domainOf(Family family) { return family == Family::V6 ? AF_INET6 : AF_INET; }

}  // namespace

void blockSigpipeInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Threads started from this one afterwards inherit the mask. A write to a closed connection
    // then fails with EPIPE instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int listenLoopback(Family family, int port, int* boundPort) {
    int fd = ::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == Family::V6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage ss;
    socklen_t len = loopbackAddress(family, port, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string(family == Family::V6 ? "[::1]" : "127.0.0.1") +
                                 " port " + std::to_string(port) + ": " + std::strerror(err));
    }
    // Reset to the full buffer size, as getsockname reads it as capacity. For port 0 this call is
    // what reveals the port the kernel chose.
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *boundPort = family == Family::V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

namespace {

// The ports below the kernel's ephemeral range: a port picked here and
// handed to a server that binds it later cannot meanwhile become the local
// port of some other test's outgoing connection, as an ephemeral one can
// (the hostile-client cases open thousands of them). {0, 0} where the range
// leaves no room below it.
std::pair<int, int> portsBelowEphemeral()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    if (!(range >> low >> high) || low - 1 < 10000 + 1000) return {0, 0};
    return {10000, low - 1};
}

// A candidate port: at random below the ephemeral range, else the kernel's
// choice.
int candidatePort()
{
    static const std::pair<int, int> below = portsBelowEphemeral();
    if (below.first == 0) return 0;
    thread_local std::minstd_rand random(std::random_device{}());
    return std::uniform_int_distribution<int>(below.first, below.second)(random);
}

// Holds a port for this process until it ends: an abstract Unix socket
// named after it, which the kernel lets one process of the machine bind
// and drops however the process ends, leaving nothing behind. Test
// processes run side by side and hand their picks to servers that bind
// them only later; without it two of them could pick the same port in
// between. False when another process holds it.
bool reserveForThisProcess(int port)
{
    static std::mutex lock;
    static std::vector<int> held;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // nothing to hold it with: the bind checks stay
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string text = "zevavoruri-test-port-" + std::to_string(port);
    std::memcpy(name.sun_path + 1, text.data(), text.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&name), length) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    held.push_back(fd);
    return true;
}

}  // namespace

int pickFreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        int v6 = -1;
        try {
            v6 = listenLoopback(Family::V6, candidatePort(), &port);
        } catch (const std::exception&) {
            continue;
        }
        int v4 = -1;
        try {
            v4 = listenLoopback(Family::V4, port, &port);
        } catch (const std::exception&) {
            v4 = -1;
        }
        ::close(v6);
        if (v4 >= 0) {
            ::close(v4);
            if (reserveForThisProcess(port)) return port;
        }
    }
    throw std::runtime_error("no port free on both 127.0.0.1 and ::1");
}

int connectLoopback(Family family, int port) {
    int fd = ::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss;
    socklen_t len = loopbackAddress(family, port, ss);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string exchange(Family family, int port, const std::string& request,
                     std::chrono::milliseconds timeout) {
    int fd = connectLoopback(family, port);
    if (fd < 0) return {};
    std::string reply;
    // MSG_NOSIGNAL avoids SIGPIPE when the peer has gone. A partial send counts as failure and
    // leaves the reply empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        for (;;) {
            // The deadline covers the whole reply, not each read. A server that keeps the
            // connection open makes this wait the full timeout, and what has arrived by then is
            // returned.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace zvtest
