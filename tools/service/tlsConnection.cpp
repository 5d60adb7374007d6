/*
 * Carries HTTP requests over one non-blocking TLS socket. TlsConnection owns the descriptor and
 * the SSL object, and a RequestStream lets cpp-httplib take one request's bytes from it, first
 * from readAhead and then from SSL_read. When OpenSSL cannot go on, the stream polls the socket up
 * to a deadline and tries again. After the request, finish() must drop the used bytes from
 * readAhead before another stream is made on the connection.
 */
#include "tlsConnection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace zvservice {
namespace {

// For a family other than IPv4 and IPv6 the address becomes empty and port keeps its value.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

}  // namespace

TlsConnection::TlsConnection(int fd, SSL_CTX* ctx) : fd_(fd), ssl_(SSL_new(ctx))
{
    // The destructor does not run when a constructor throws, so the socket has to be closed here.
    if (ssl_ == nullptr) {
        ::close(fd_);
        throw std::runtime_error("cannot make a TLS connection");
    }
    SSL_set_fd(ssl_, fd_);
    SSL_set_accept_state(ssl_);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // If this fails, the peer address stays empty and the port 0; the connection is still used.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, peerAddress_, peerPort_);
}

TlsConnection::~TlsConnection()
{
    // One try: a peer that does not read its close_notify is not waited for.
    if (closeGracefully) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
}

RequestStream::RequestStream(TlsConnection& connection, std::size_t headerLength, std::uint64_t budget,
                             const StreamTimes& times)
    : c_(connection), allowed_(headerLength + budget), headerLength_(headerLength), times_(times)
{
}

bool RequestStream::wait(short events, Clock::time_point deadline) const
{
    // Less than a whole millisecond left rounds down to 0 and counts as past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{c_.fd(), events, 0};
    int n;
    do n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    while (n < 0 && errno == EINTR);
    // An error or hang-up on the socket also counts as ready; the SSL call that follows then
    // reports it.
    return n > 0;
}

Clock::time_point RequestStream::readDeadline() const
{
    const Clock::time_point each = Clock::now() + times_.eachWait;
    if (taken_ < headerLength_) return each;
    // With the default times, a wait that begins 27 seconds into the body ends at 30 seconds, not
    // at 32, so a peer sending in small pieces cannot stretch the body without end.
    return std::min(each, bodyStarted_ + times_.wholeBody);
}

bool RequestStream::is_readable() const
{
    // Bytes in readAhead or already decrypted inside OpenSSL are invisible to poll, so they are
    // looked for first.
    if (aheadUsed_ < c_.readAhead.size() || SSL_pending(c_.ssl()) > 0) return true;
    return wait(POLLIN, readDeadline());
}

bool RequestStream::is_writable() const
{
    return wait(POLLOUT, Clock::now() + times_.eachWait);
}

ssize_t RequestStream::read(char* ptr, size_t size)
{
    if (failed_) return -1;
    if (taken_ >= headerLength_ && bodyStarted_ == Clock::time_point{}) bodyStarted_ = Clock::now();
    // Cannot wrap, because each read is cut to what is left. With a header of 200 bytes and a
    // budget of 50, the reads yield 250 bytes and then 0, the end of the stream.
    const std::uint64_t left = allowed_ - taken_;
    if (left == 0 || size == 0) return 0;
    size = static_cast<size_t>(std::min<std::uint64_t>({size, left, static_cast<std::uint64_t>(INT_MAX)}));
    if (aheadUsed_ < c_.readAhead.size()) {
        const size_t n = std::min(size, c_.readAhead.size() - aheadUsed_);
        std::copy_n(c_.readAhead.data() + aheadUsed_, n, ptr);
        aheadUsed_ += n;
        taken_ += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const int n = SSL_read(c_.ssl(), ptr, static_cast<int>(size));
        if (n > 0) {
            taken_ += static_cast<std::uint64_t>(n);
            return n;
        }
        const int error = SSL_get_error(c_.ssl(), n);
        // TLS may need to write in order to read, and the reverse, so both directions are waited
        // for.
        if (error == SSL_ERROR_WANT_READ && wait(POLLIN, readDeadline())) continue;
        if (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT, readDeadline())) continue;
        failed_ = true;
        return -1;
    }
}

ssize_t RequestStream::write(const char* ptr, size_t size)
{
    if (size == 0) return 0;
    const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
    // OpenSSL expects a write that could not finish to be repeated with the same arguments, so ptr
    // and length stay unchanged across the loop.
    for (;;) {
        const int n = SSL_write(c_.ssl(), ptr, length);
        if (n > 0) return n;
        const int error = SSL_get_error(c_.ssl(), n);
        const Clock::time_point deadline = Clock::now() + times_.eachWait;
        if (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT, deadline)) continue;
        if (error == SSL_ERROR_WANT_READ && wait(POLLIN, deadline)) continue;
        failed_ = true;
        return -1;
    }
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = c_.peerAddress();
    port = c_.peerPort();
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (::getsockname(c_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
}

socket_t RequestStream::socket() const
{
    return c_.fd();
}

void RequestStream::finish()
{
    // If readAhead held 300 bytes and the request took 250, the last 50 stay as the start of the
    // next request.
    c_.readAhead.erase(0, aheadUsed_);
    aheadUsed_ = 0;
}

}  // namespace zvservice
