/*
 * Runs one epoll thread that carries each connection from handshake to a complete header block,
 * then passes it to ready_. Other threads touch only the two inboxes and stopped_, under
 * inboxMutex_, and write to the eventfd to wake the loop. The loop handles events first, then
 * takes the inboxes, then drops what has expired. waiting_, byAge_, deadlines_ and perAddress_
 * describe the same connections and need no lock, as the gate's thread alone uses them; enter and
 * drop keep them in step.
 */
#include "connectionGate.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace zvservice {
namespace {

// What one refused peer may still send while its refusal goes out.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// glibc keeps what the connections of a burst freed in its arenas; after
// this many closes (and at most once a second) it is given back.
constexpr std::size_t kClosesBeforeTrim = 256;

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ConnectionGate::ConnectionGate(SSL_CTX* ctx, const GateLimits& limits, std::function<void(ReadyRequest)> ready,
                               std::function<void(const Refusal&)> refused)
    : ctx_(ctx), limits_(limits), ready_(std::move(ready)), refused_(std::move(refused))
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        // The destructor does not run when a constructor throws, so whichever descriptor did open
        // is closed here.
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
        throw std::runtime_error("cannot set up the connection gate");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    // Started last, because run uses both descriptors and the limits at once.
    thread_ = std::thread([this] { run(); });
}

ConnectionGate::~ConnectionGate()
{
    // Joins the thread before the descriptors it polls are closed.
    stop();
    ::close(epoll_);
    ::close(wake_);
}

void ConnectionGate::admit(int fd)
{
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        if (!stopped_) {
            acceptedInbox_.push_back(fd);
            // Marks the socket as queued; otherwise it is closed below, outside the lock.
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    // The eventfd keeps its count until it is read, so a wake-up sent while the thread is busy
    // still ends its next wait.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void ConnectionGate::giveBack(std::unique_ptr<TlsConnection> connection)
{
    hand(std::move(connection), false);
}

void ConnectionGate::closeLingering(std::unique_ptr<TlsConnection> connection)
{
    hand(std::move(connection), true);
}

void ConnectionGate::hand(std::unique_ptr<TlsConnection> connection, bool lingering)
{
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        // The move leaves the pointer null, so the reset below acts only on a connection that was
        // not queued.
        if (!stopped_) returnedInbox_.emplace_back(std::move(connection), lingering);
    }
    // Closed here, outside the lock, when the gate has stopped.
    connection.reset();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void ConnectionGate::stop()
{
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        // Set under the inbox lock: a socket or connection handed in is either queued before this,
        // and cleared by run at its end, or sees the flag and is closed by its caller. ready_ and
        // refused_ must not call stop, since the thread would then join itself.
        stopped_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void ConnectionGate::run()
{
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(epoll_, events, 256, waitMilliseconds());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                // Reading sets the count back to zero; left unread, it would make every epoll_wait
                // return at once.
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                continue;
            }
            // New sockets enter only after the whole batch, so one that reuses a number closed in
            // this batch cannot receive its predecessor's event.
            if (waiting_.count(fd) != 0) progress(fd);
        }
        {
            std::lock_guard<std::mutex> lock(inboxMutex_);
            if (stopped_) break;
        }
        takeInbox();
        expire();
        trimAfterBurst();
    }
    std::vector<int> accepted;
    std::vector<std::pair<std::unique_ptr<TlsConnection>, bool>> returned;
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        accepted.swap(acceptedInbox_);
        returned.swap(returnedInbox_);
    }
    for (int fd : accepted) ::close(fd);
    while (!waiting_.empty()) drop(waiting_.begin()->first);
}

void ConnectionGate::takeInbox()
{
    std::vector<int> accepted;
    std::vector<std::pair<std::unique_ptr<TlsConnection>, bool>> returned;
    {
        // Swapped out under the lock and worked on without it, so that admit and hand never wait
        // for a handshake or a read.
        std::lock_guard<std::mutex> lock(inboxMutex_);
        accepted.swap(acceptedInbox_);
        returned.swap(returnedInbox_);
    }
    for (int fd : accepted) {
        if (!setNonBlocking(fd)) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<TlsConnection> connection;
        try {
            connection = std::make_unique<TlsConnection>(fd, ctx_);
        } catch (const std::runtime_error&) {
            continue;
        }
        enter(std::move(connection), Phase::Handshake);
    }
    for (auto& [connection, lingering] : returned) enter(std::move(connection), lingering ? Phase::Linger : Phase::Idle);
}

void ConnectionGate::enter(std::unique_ptr<TlsConnection> connection, Phase phase)
{
    const std::string address = connection->peerAddress();
    auto fromThere = perAddress_.find(address);
    // Closed at once: one address cannot take every waiting place.
    if (fromThere != perAddress_.end() && fromThere->second >= limits_.perAddress) return;
    // The oldest is the one that entered the gate first, however active it has been since. With
    // waiting at 2048, connection 2049 pushes it out.
    if (waiting_.size() >= limits_.waiting && !byAge_.empty()) drop(byAge_.front());
    const int fd = connection->fd();
    Waiting& w = waiting_[fd];
    w.connection = std::move(connection);
    w.address = address;
    // A list iterator stays valid while others come and go, so drop can remove this entry without
    // a search.
    w.age = byAge_.insert(byAge_.end(), fd);
    ++perAddress_[address];
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    w.events = EPOLLIN;
    if (phase == Phase::Linger) {
        startLinger(w);
        return;
    }
    if (phase == Phase::Idle) setDeadline(w, Phase::Idle, limits_.keepAlive);
    else setDeadline(w, Phase::Handshake, limits_.handshake);
    // Tried at once rather than on the next event: a returned connection may already hold its next
    // request in readAhead or inside the SSL object, and epoll reports neither.
    progress(fd);
}

void ConnectionGate::setDeadline(Waiting& w, Phase phase, std::chrono::milliseconds after)
{
    const int fd = w.connection->fd();
    // The set is keyed by time and descriptor, so the old pair has to go before w.deadline
    // changes, or it would stay behind and expire the connection early. A zero time means none was
    // set yet.
    if (w.deadline != Clock::time_point{}) deadlines_.erase({w.deadline, fd});
    w.phase = phase;
    w.deadline = Clock::now() + after;
    deadlines_.insert({w.deadline, fd});
}

void ConnectionGate::watch(Waiting& w, unsigned events)
{
    if (w.events == events) return;
    epoll_event event{};
    event.events = events;
    event.data.fd = w.connection->fd();
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, event.data.fd, &event);
    w.events = events;
}

void ConnectionGate::progress(int fd)
{
    Waiting& w = waiting_.at(fd);
    if (w.phase == Phase::Linger) {
        linger(w);
        return;
    }
    if (w.phase == Phase::Handshake) {
        SSL* ssl = w.connection->ssl();
        const int r = SSL_do_handshake(ssl);
        if (r != 1) {
            const int error = SSL_get_error(ssl, r);
            if (error == SSL_ERROR_WANT_READ) watch(w, EPOLLIN);
            else if (error == SSL_ERROR_WANT_WRITE) watch(w, EPOLLOUT);
            else drop(fd);
            return;
        }
        // Falls through to reading, because the first request may have arrived together with the
        // end of the handshake. This deadline then covers the whole first header block.
        setDeadline(w, Phase::FirstRequest, limits_.firstRequest);
    }
    readHeaderBlock(w);
}

HeadStep readRequestHead(TlsConnection& c, const RequestBounds& bounds)
{
    HeadStep step;
    // Scans before it reads, so a head already in readAhead needs no new bytes. Reading goes on
    // until TLS wants the socket, since epoll would not report data already held inside the SSL
    // object.
    for (;;) {
        const HeaderBlockScan scan = scanHeaderBlock(c.readAhead, bounds);
        if (scan.state == HeaderBlockScan::State::TooLarge) {
            step.kind = HeadStep::Kind::Refused;
            step.body.refusal = 431;
            step.body.reason = "the request's header block is larger than the server takes";
            return step;
        }
        if (scan.state == HeaderBlockScan::State::Complete) {
            step.body = announcedBody(std::string_view(c.readAhead).substr(0, scan.length), bounds);
            step.kind = step.body.refusal != 0 ? HeadStep::Kind::Refused : HeadStep::Kind::Ready;
            step.headerLength = scan.length;
            return step;
        }
        // Never more than one byte past the bound in memory.
        char buffer[16 * 1024];
        // With a bound of 1000 and 990 bytes held, room is 11; with 1000 or more held it is 1. The
        // inner min keeps the unsigned subtraction from wrapping.
        const std::size_t room =
            std::min(sizeof buffer, bounds.maxHeaderBytes + 1 - std::min(c.readAhead.size(), bounds.maxHeaderBytes));
        const int n = SSL_read(c.ssl(), buffer, static_cast<int>(room));
        if (n > 0) {
            step.readSome = true;
            c.readAhead.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(c.ssl(), n);
        step.kind = error == SSL_ERROR_WANT_READ    ? HeadStep::Kind::WantRead
                    : error == SSL_ERROR_WANT_WRITE ? HeadStep::Kind::WantWrite
                                                    : HeadStep::Kind::Closed;
        return step;
    }
}

bool ConnectionGate::readHeaderBlock(Waiting& w)
{
    TlsConnection& c = *w.connection;
    const int fd = c.fd();
    if (w.phase == Phase::Idle && !c.readAhead.empty()) setDeadline(w, Phase::HeaderBlock, limits_.headerBlock);
    HeadStep step = readRequestHead(c, limits_.request);
    // Set only on leaving Idle, so a peer that sends a byte at a time does not extend its deadline
    // with each one.
    if (step.readSome && w.phase == Phase::Idle) setDeadline(w, Phase::HeaderBlock, limits_.headerBlock);
    switch (step.kind) {
    case HeadStep::Kind::Refused:
        refuse(w, step.body.refusal, step.body.reason);
        return false;
    case HeadStep::Kind::Ready: {
        ReadyRequest ready;
        ready.headerLength = step.headerLength;
        ready.body = std::move(step.body);
        // Moved out before drop, which then clears the gate's records and the epoll entry but
        // leaves the socket open. Both come before ready_, so the gate no longer watches a
        // connection that a worker may be using. w is gone after drop.
        ready.connection = std::move(w.connection);
        drop(fd);
        ready_(std::move(ready));
        return true;
    }
    case HeadStep::Kind::WantRead:
        watch(w, EPOLLIN);
        return false;
    case HeadStep::Kind::WantWrite:
        watch(w, EPOLLOUT);
        return false;
    case HeadStep::Kind::Closed:
        break;
    }
    drop(fd);
    return false;
}

void ConnectionGate::refuse(Waiting& w, int status, const std::string& reason)
{
    TlsConnection& c = *w.connection;
    if (refused_) {
        Refusal refusal;
        refusal.peer = c.peerAddress();
        refusal.status = status;
        // Has to come before startLinger, which empties readAhead.
        requestLineParts(c.readAhead, refusal.method, refusal.path);
        refused_(refusal);
    }
    const std::string response = refusalResponse(status, reason);
    // Small enough for the socket's buffer; a peer that does not take it
    // loses it.
    SSL_write(c.ssl(), response.data(), static_cast<int>(response.size()));
    startLinger(w);
}

void ConnectionGate::startLinger(Waiting& w)
{
    TlsConnection& c = *w.connection;
    // The TLS closing alert has to be written before the sending side of the socket is shut. This
    // function ends in linger, which may drop the connection, so callers must not use w
    // afterwards.
    SSL_shutdown(c.ssl());
    ::shutdown(c.fd(), SHUT_WR);
    c.closeGracefully = false;
    c.readAhead.clear();
    c.readAhead.shrink_to_fit();
    // Read on for a while: a close with unread bytes resets the
    // connection, and the peer might never see the answer.
    setDeadline(w, Phase::Linger, limits_.linger);
    watch(w, EPOLLIN);
    linger(w);
}

void ConnectionGate::linger(Waiting& w)
{
    const int fd = w.connection->fd();
    char buffer[16 * 1024];
    std::size_t discarded = 0;
    for (;;) {
        // Reads the raw socket past TLS, as the bytes are only thrown away. An empty socket
        // returns to the loop to wait for more or for the deadline; the peer's end or an error
        // drops the connection.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            discarded += static_cast<std::size_t>(n);
            // Without a limit, a peer that sends as fast as this loop reads would hold the gate's
            // only thread.
            if (discarded > kLingerBytes) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    drop(fd);
}

// The one way out of waiting_; an unknown descriptor is ignored. The entry is erased last, since
// the other records are found through it.
void ConnectionGate::drop(int fd)
{
    auto found = waiting_.find(fd);
    if (found == waiting_.end()) return;
    Waiting& w = found->second;
    deadlines_.erase({w.deadline, fd});
    byAge_.erase(w.age);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // A connection moved out to a worker is not closed here and does not count.
    if (w.connection) ++closedSinceTrim_;
    auto count = perAddress_.find(w.address);
    // Addresses with nothing waiting are removed, so the map does not grow with every client ever
    // seen.
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    waiting_.erase(found);
}

void ConnectionGate::trimAfterBurst()
{
    if (closedSinceTrim_ < kClosesBeforeTrim) return;
    const Clock::time_point now = Clock::now();
    // The count is kept, so a burst that ends within the second is trimmed on a later pass.
    if (now - lastTrim_ < std::chrono::seconds(1)) return;
    closedSinceTrim_ = 0;
    lastTrim_ = now;
    malloc_trim(0);
}

void ConnectionGate::expire()
{
    const Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) drop(deadlines_.begin()->second);
}

int ConnectionGate::waitMilliseconds() const
{
    if (deadlines_.empty()) return -1;
    // The cast drops fractions: 0.4 ms left would become 0 and spin the loop until the deadline,
    // while the added 1 waits just past it. A deadline 5 ms overdue gives -4, clamped to 0. Waking
    // early at the 60-second cap does no harm.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace zvservice
