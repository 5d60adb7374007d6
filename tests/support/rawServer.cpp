// RawHttpServer: the route model on plain sockets (and OpenSSL), one request
// per connection, so that every byte and every close can be chosen.
#include "netUtil.hpp"
#include "serverCore.hpp"
#include "testCertificates.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zvtest {
namespace {

// fillUntil tests this before each further read, so with 16384-byte reads its buffer grows to at
// most 81920 bytes past the search start.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kDrainMillis = 2000;

// One connection, plain while ssl is null. It owns the SSL object but not fd: the worker thread in
// startWorker closes that after serve() has returned and this object is gone.
struct Conn {
    int fd;
    SSL* ssl = nullptr;
    explicit Conn(int f) : fd(f) {}
    ~Conn() {
        if (ssl != nullptr) SSL_free(ssl);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // A plain close gives 0 and TLS folds every ending into -1, so callers must treat any result
    // <= 0 as the end.
    ssize_t read(char* buf, std::size_t n) {
        if (ssl == nullptr) return ::recv(fd, buf, n, 0);
        int r = SSL_read(ssl, buf, static_cast<int>(n));
        return r > 0 ? r : -1;
    }

    // Loops because send may take only part of the data. An expired send timeout also ends here as
    // false, and n == 0 succeeds without a call.
    bool write(const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ssl != nullptr ? SSL_write(ssl, p, static_cast<int>(n))
                                       : ::send(fd, p, n, MSG_NOSIGNAL);
            if (w < 0 && ssl == nullptr && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    bool write(const std::string& s) { return write(s.data(), s.size()); }
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Only `a` is lowered, so `b` must be given in lower case.
bool lowerEquals(std::string a, const char* b) {
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
}

// Reads more into buf until it holds at least `need` bytes.
bool fill(Conn& c, std::string& buf, std::size_t need) {
    char tmp[16384];
    // A read may bring more than `need`; the surplus stays in buf for the next parsing step.
    while (buf.size() < need) {
        ssize_t n = c.read(tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
}

// Reads until `delim` occurs at or after `from`; its position goes to *at.
bool fillUntil(Conn& c, std::string& buf, const char* delim, std::size_t from, std::size_t* at) {
    for (;;) {
        *at = buf.find(delim, from);
        if (*at != std::string::npos) return true;
        // Counted from `from`, so chunks already consumed in front of it do not use up the limit.
        if (buf.size() > from + kMaxHeaderBytes) return false;
        // Asking for one byte more means one successful read; the search then restarts at `from`,
        // which finds a delimiter split across two reads.
        if (!fill(c, buf, buf.size() + 1)) return false;
    }
}

// Consumed bytes stay in `rest` and only pos advances. For "3\r\nabc\r\n" the size is 3, pos moves
// to 3, fill waits for 8 bytes, "abc" is appended and pos becomes 8, the next size line.
bool readChunked(Conn& c, std::string& rest, std::string& body) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = 0;
        if (!fillUntil(c, rest, "\r\n", pos, &eol)) return false;
        // strtoul stops at the first character that is not a hex digit, so "A;x" gives 10 and a
        // chunk extension is ignored.
        std::size_t size = std::strtoul(rest.substr(pos, eol - pos).c_str(), nullptr, 16);
        pos = eol + 2;
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            std::size_t end = 0;
            return rest.compare(pos, 2, "\r\n") == 0 || fillUntil(c, rest, "\r\n\r\n", pos, &end);
        }
        if (!fill(c, rest, pos + size + 2)) return false;
        body.append(rest, pos, size);
        pos += size + 2;
    }
}

void parseHead(const std::string& head, RecordedRequest& r) {
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::size_t s1 = line.find(' ');
    // For "GET /a?b=1 HTTP/1.1" s1 is 3 and s2 is 10, so the target is the 6 characters from
    // position 4. Without a second space the target runs to the end of the line.
    std::size_t s2 = line.find(' ', s1 == std::string::npos ? s1 : s1 + 1);
    r.method = line.substr(0, s1);
    if (s1 != std::string::npos) r.target = line.substr(s1 + 1, s2 - s1 - 1);
    splitTarget(r);
    std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        // The caller cuts the head before its blank line, so the last header has no line end of
        // its own.
        if (next == std::string::npos) next = head.size();
        std::string h = head.substr(pos, next - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) r.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
        pos = next + 2;
    }
}

bool readRequest(Conn& c, RecordedRequest& r) {
    std::string buf;
    std::size_t end = 0;
    if (!fillUntil(c, buf, "\r\n\r\n", 0, &end)) return false;
    parseHead(buf.substr(0, end), r);
    // Whatever arrived behind the head is already the start of the body and must not be lost.
    std::string rest = buf.substr(end + 4);
    // Sent before the body is read, because a client that asked for this may hold the body back
    // until it comes.
    if (lowerEquals(r.header("Expect"), "100-continue") &&
        !c.write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    // Tested before Content-Length, so chunked wins when a request carries both.
    if (lowerEquals(r.header("Transfer-Encoding"), "chunked")) return readChunked(c, rest, r.body);
    std::size_t length = std::strtoull(r.header("Content-Length").c_str(), nullptr, 10);
    if (!fill(c, rest, length)) return false;
    r.body = rest.substr(0, length);
    return true;
}

// Content-Length is the full body size even when deliver() sends less; that is how a client can
// tell that a body was cut. p.body must not be null, also for HEAD.
std::string responseHead(const ServerCore::Plan& p) {
    std::string head = "HTTP/1.1 " + std::to_string(p.status) + " " + reasonPhrase(p.status) + "\r\n";
    if (!p.contentType.empty()) head += "Content-Type: " + p.contentType + "\r\n";
    for (const auto& h : p.headers) head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + std::to_string(p.body->size()) + "\r\nConnection: close\r\n\r\n";
    return head;
}

// The caller owns the returned context. On failure it is freed here, and the exception carries the
// first queued OpenSSL error.
SSL_CTX* makeContext(const ServerOptions& o) {
    const TestCertificates& certs = TestCertificates::get();
    bool wrong = o.cert == ServerCert::WrongHost;
    const std::string& cert = wrong ? certs.wrongHostCertFile() : certs.serverCertFile();
    const std::string& key = wrong ? certs.wrongHostKeyFile() : certs.serverKeyFile();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        char err[256] = "";
        ERR_error_string_n(ERR_get_error(), err, sizeof err);
        SSL_CTX_free(ctx);
        throw std::runtime_error("RawHttpsServer: cannot load " + cert + ": " + err);
    }
    return ctx;
}

}  // namespace

// One thread accepts and each connection gets its own worker, which runs serve(): handshake,
// readRequest, core.answer, deliver, then the chosen close. The mutex guards `stopped`, `workers`
// and `liveFds`; `fault` and `accepted` are atomic because the server's public methods touch them
// without it.
struct RawHttpServer::Engine {
    // Graceful ends with a FIN and drains the input, Reset makes the final close abort the
    // connection, and Abrupt adds nothing before the worker's plain close.
    enum class Close { Graceful, Reset, Abrupt };
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    ServerCore& core;
    int listenFd = -1;
    int wakeFd = -1;  // readable once the server stops
    SSL_CTX* ctx = nullptr;
    std::atomic<ConnectionFault> fault{ConnectionFault::None};
    std::atomic<std::size_t> accepted{0};
    std::thread acceptThread;

    std::mutex mu;
    bool stopped = false;
    std::list<std::unique_ptr<Worker>> workers;
    std::set<int> liveFds;

    explicit Engine(ServerCore& c) : core(c) {
        if (c.options().tls) ctx = makeContext(c.options());
        wakeFd = ::eventfd(0, EFD_CLOEXEC);
        int port = 0;
        try {
            if (wakeFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
            listenFd = listenLoopback(c.options().family, 0, &port);
        } catch (const std::exception& e) {
            // A constructor that throws gets no destructor call, so what was opened so far is
            // released here.
            release();
            throw std::runtime_error(std::string("RawHttpServer: ") + e.what());
        }
        core.setPort(port);
        acceptThread = std::thread([this] {
            // Workers are started from this thread and inherit the mask. They need it because
            // SSL_write has no counterpart to MSG_NOSIGNAL.
            blockSigpipeInThisThread();
            acceptLoop();
        });
    }

    ~Engine() {
        // Threads must be joined before release() closes the descriptors and frees the context
        // they use.
        stop();
        release();
    }

    void release() {
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
        SSL_CTX_free(ctx);
        listenFd = wakeFd = -1;
        ctx = nullptr;
    }

    void stop() {
        core.beginStop();
        {
            std::lock_guard<std::mutex> lock(mu);
            if (stopped) return;
            stopped = true;
            // Shutdown wakes a worker blocked on its socket, while the descriptor number stays
            // taken until that worker closes it.
            for (int fd : liveFds) ::shutdown(fd, SHUT_RDWR);
        }
        // wakeFd is never read, so this single write keeps it readable for the accept loop and for
        // each worker that polls it.
        uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
        // Joined before the list is taken, so no worker can be added afterwards.
        if (acceptThread.joinable()) acceptThread.join();
        std::list<std::unique_ptr<Worker>> all;
        {
            std::lock_guard<std::mutex> lock(mu);
            all.swap(workers);
        }
        // Joined without the mutex, since a finishing worker needs it to remove its descriptor.
        for (auto& w : all) w->thread.join();
    }

    void acceptLoop() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before accepting, so a connection still pending at the stop is not taken.
            if (p[1].revents != 0) return;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counted before any fault applies, so connections dropped by CloseOnAccept are
            // included.
            ++accepted;
            startWorker(fd);
        }
    }

    void startWorker(int fd) {
        std::lock_guard<std::mutex> lock(mu);
        for (auto it = workers.begin(); it != workers.end();) {
            // `done` is set under the mutex held here, so a worker seen as done needs no more
            // locks and its join is short.
            if ((*it)->done) {
                (*it)->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        // stop() has already gone through liveFds, so nobody would shut this connection down any
        // more.
        if (stopped) {
            ::close(fd);
            return;
        }
        liveFds.insert(fd);
        auto w = std::make_unique<Worker>();
        Worker* raw = w.get();
        w->thread = std::thread([this, fd, raw] {
            serve(fd);
            // Erasing and closing under one lock keeps stop() from shutting down a number that the
            // system has already given to another socket.
            std::lock_guard<std::mutex> l(mu);
            liveFds.erase(fd);
            ::close(fd);
            raw->done = true;
        });
        workers.push_back(std::move(w));
    }

    // True when the peer sent something or hung up, or the server stops;
    // false when `millis` passed (-1: wait without limit).
    bool peerOrStop(int fd, int millis) {
        pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(p, 2, millis);
        return n != 0;
    }

    void gracefulClose(Conn& c, bool tlsShutdown) {
        // One call sends the close notification without waiting for the client's own.
        if (c.ssl != nullptr && tlsShutdown) SSL_shutdown(c.ssl);
        // FIN first, then read whatever the client still sends until it
        // closes: closing with unread input would turn into a reset.
        ::shutdown(c.fd, SHUT_WR);
        char junk[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{c.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(p, 2, kDrainMillis) <= 0 || p[1].revents != 0) break;
            if (::recv(c.fd, junk, sizeof junk, 0) <= 0) break;
        }
    }

    void resetClose(Conn& c) {
        // Let what was written reach the client, then abort the connection.
        for (int i = 0; i < 200 && !core.stopping(); ++i) {
            int queued = 0;
            if (::ioctl(c.fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Lingering with a zero timeout turns the worker's later close into a reset.
        linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    void serve(int fd) {
        // A silent or stuck client fails a read or write after 30 s instead of holding the worker
        // for good.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Conn c(fd);
        // Read once, so a fault set later affects only later connections.
        ConnectionFault f = fault.load();
        // Without TLS there is no handshake to wait for, so both faults act alike.
        if (f == ConnectionFault::CloseOnAccept || (f == ConnectionFault::CloseAfterHandshake && !ctx)) {
            gracefulClose(c, false);
            return;
        }
        if (ctx != nullptr) {
            c.ssl = SSL_new(ctx);
            if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1 || SSL_accept(c.ssl) != 1) return;
        }
        if (f == ConnectionFault::CloseAfterHandshake) {
            gracefulClose(c, true);
            return;
        }
        RecordedRequest r;
        // A request that did not arrive whole is never passed to the core.
        if (!readRequest(c, r)) return;
        Close how;
        {
            ServerCore::Plan plan = core.answer(std::move(r));
            how = deliver(c, plan);
        }
        if (how == Close::Graceful) gracefulClose(c, true);
        if (how == Close::Reset) resetClose(c);
    }

    Close deliver(Conn& c, const ServerCore::Plan& p) {
        using detail::Delivery;
        if (!c.write(responseHead(p))) return Close::Abrupt;
        if (p.head) return Close::Graceful;
        switch (p.delivery) {
            case Delivery::Normal:
                return c.write(*p.body) ? Close::Graceful : Close::Abrupt;
            case Delivery::Cut:
                // Reads straight from the body's memory, so limit must not exceed its size.
                return c.write(p.body->data(), p.limit) ? Close::Graceful : Close::Abrupt;
            case Delivery::Reset:
                return c.write(p.body->data(), p.limit) ? Close::Reset : Close::Abrupt;
            case Delivery::Stall:
                if (!c.write(p.body->data(), p.limit)) return Close::Abrupt;
                // Holds the rest back until the client sends something or leaves, or the server
                // stops.
                peerOrStop(c.fd, -1);
                return Close::Graceful;
            case Delivery::Drip:
                return drip(c, p);
        }
        return Close::Abrupt;
    }

    // With 10 bytes and steps of 4 it sends 4, 4 and 2 and pauses twice, not after the last piece.
    // A step of 0 bytes would never end. A client that speaks or leaves, or a stop, ends the body
    // early.
    Close drip(Conn& c, const ServerCore::Plan& p) {
        auto step = ServerCore::dripStep(p.dripRate);
        for (std::size_t off = 0; off < p.body->size(); off += step.first) {
            std::size_t n = std::min(step.first, p.body->size() - off);
            if (!c.write(p.body->data() + off, n)) return Close::Abrupt;
            bool last = off + n >= p.body->size();
            if (!last && peerOrStop(c.fd, static_cast<int>(step.second.count()))) break;
        }
        return Close::Graceful;
    }
};

RawHttpServer::RawHttpServer(ServerOptions options) : HttpServerBase(options, true) {
    engine_ = std::make_unique<Engine>(core());
    core().setEngineStop([this] { engine_->stop(); });
}

RawHttpServer::~RawHttpServer() {
    // Joins all threads first; the hook is then cleared because it points into this object, whose
    // engine is destroyed before the base class.
    engine_->stop();
    core().setEngineStop(nullptr);
}

void RawHttpServer::setConnectionFault(ConnectionFault fault) { engine_->fault = fault; }

std::size_t RawHttpServer::connectionsAccepted() const { return engine_->accepted; }

RawHttpsServer::RawHttpsServer(ServerOptions options)
    : RawHttpServer([&] {
          // Must be set before the base is constructed, since Engine decides there whether to load
          // a certificate.
          options.tls = true;
          return options;
      }()) {}

}  // namespace zvtest
