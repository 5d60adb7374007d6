/*
 * Opens a loopback TCP connection and drives OpenSSL over it step by step, so that a test decides
 * what happens and how long it may take. The constructor connects, then makes the socket
 * non-blocking; from there an OpenSSL call that wants to read or write waits in poll and is tried
 * again until a deadline. handshake creates the SSL object that send and the TLS reads use, so it
 * must come before them, while closedByServer works on the bare socket. Decrypted bytes pile up in
 * received_ and are not cleared between calls.
 */
#include "tlsTestClient.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace zvtooltest {
namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll takes a negative timeout as no limit, so a deadline that has passed must end here.
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n;
    do n = ::poll(&p, 1, static_cast<int>(left));
    while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

TlsTestClient::TlsTestClient(int port, const std::string& source)
{
    // A write to a server that closed fails with EPIPE in this thread
    // instead of ending the test.
    sigset_t pipe;
    // The mask belongs to the calling thread and stays after the constructor returns, so send
    // relies on running in the thread that made the client.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
}

TlsTestClient::~TlsTestClient()
{
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

bool TlsTestClient::handshake(std::chrono::milliseconds timeout)
{
    if (fd_ < 0) return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_connect_state(ssl_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) return true;
        const int error = SSL_get_error(ssl_, r);
        if (error == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline)) continue;
        if (error == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline)) continue;
        return false;
    }
}

bool TlsTestClient::send(std::string_view bytes)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!bytes.empty()) {
        // A retry after WANT_READ or WANT_WRITE must give OpenSSL the same buffer and length; it
        // does, because bytes shrinks only after a successful write.
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline)) continue;
        if (error == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}

bool TlsTestClient::readSome(Clock::time_point deadline)
{
    if (closed_) return false;
    char buffer[16384];
    for (;;) {
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline)) continue;
        if (error == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline)) continue;
        // Running out of time leaves closed_ false, so a later call can go on reading; a shutdown
        // or an error ends reading for good.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) closed_ = true;
        return false;
    }
}

std::string TlsTestClient::readUntilClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (readSome(deadline)) {
    }
    return received_;
}

int TlsTestClient::readStatus(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (received_.find("\r\n\r\n") == std::string::npos && readSome(deadline)) {
    }
    // The status is characters 9 to 11, hence the minimum of 12: "HTTP/1.1 404 Not Found" gives
    // 404, a head cut off at "HTTP/1.1 4" gives 0.
    if (received_.compare(0, 9, "HTTP/1.1 ") != 0 || received_.size() < 12) return 0;
    return std::stoi(received_.substr(9, 3));
}

bool TlsTestClient::closedByServer(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char byte;
    while (waitFor(fd_, POLLIN, deadline)) {
        // Bytes that arrive are dropped one at a time; only end of stream or a real error, such as
        // a reset, counts as closed.
        const ssize_t n = ::recv(fd_, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

long residentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // A line such as "VmRSS:   5120 kB" gives 5120: stol skips the leading blanks and stops at the
    // unit.
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace zvtooltest
