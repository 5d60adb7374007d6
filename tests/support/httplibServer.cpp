// TestHttpServer: the route model served by cpp-httplib.
#include "serverCore.hpp"
#include "netUtil.hpp"
#include "testCertificates.hpp"

// The library's default backlog of 5 drops connections when twenty workers
// connect at once, and the dropped ones wait for SYN retransmits (seconds).
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace zvtest {
namespace {

// A connection occupies one worker for as long as it is open, stalled and dripping ones included,
// so this bounds how many are served at the same time.
constexpr std::size_t kWorkerThreads = 64;
constexpr std::size_t kWriteSlice = 64 * 1024;

RecordedRequest toRecorded(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    // Works on the target just stored in r, so it has to follow that assignment.
    splitTarget(r);
    for (const auto& h : req.headers) {
        // cpp-httplib adds these itself; they were not sent by the client.
        if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" ||
            h.first == "LOCAL_PORT") {
            continue;
        }
        r.headers.emplace_back(h.first, h.second);
    }
    r.body = req.body;
    r.remotePort = req.remote_port;
    return r;
}

bool writeRange(const std::string& body, std::size_t offset, std::size_t end,
                httplib::DataSink& sink) {
    // Needs offset < end, since the subtraction is unsigned. With offset 65536 and end 100000 it
    // writes the remaining 34464 bytes; longer rests go out one slice per call.
    std::size_t n = std::min(end - offset, kWriteSlice);
    return sink.write(body.data() + offset, n);
}

}  // namespace

// Runs the library's accept loop on its own thread, while requests are handled on pool threads
// through handle. It holds a reference to the core, which must outlive it, and its lambdas capture
// this, so it must stay at one address.
struct TestHttpServer::Engine {
    ServerCore& core;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};

    explicit Engine(ServerCore& c) : core(c) {
        server = makeServer(c.options());
        // The library takes ownership of the pool and deletes it when listening ends.
        server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
        server->set_keep_alive_max_count(1000);
        // Headers and body go out in separate writes; without this, Nagle and
        // delayed ACKs add some 40 ms to every TLS answer.
        server->set_tcp_nodelay(true);
        server->set_payload_max_length(256u * 1024 * 1024);
        auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        // cpp-httplib also sends HEAD requests to the Get handlers.
        server->Get(".*", h);
        server->Post(".*", h);
        server->Put(".*", h);
        server->Patch(".*", h);
        server->Delete(".*", h);
        server->Options(".*", h);
        std::string host = c.options().family == Family::V6 ? "::1" : "127.0.0.1";
        // Binding happens on the constructing thread, so the core knows the port before the loop
        // starts and a failure can be thrown to the caller.
        int port = server->bind_to_any_port(host);
        if (port <= 0) {
            throw std::runtime_error("TestHttpServer: cannot listen on " + host + " port 0");
        }
        core.setPort(port);
        // The pool threads inherit this thread's signal mask: no SIGPIPE for
        // writes to a client that went away.
        thread = std::thread([this] {
            blockSigpipeInThisThread();
            server->listen_after_bind();
            // Set once listening returns for whatever reason, so the wait below also ends when the
            // loop never got going.
            listenEnded = true;
        });
        // cpp-httplib ignores stop() until its loop has marked itself running.
        while (!server->is_running() && !listenEnded) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!server->is_running()) {
            // Destroying a std::thread that is still joinable would terminate the process.
            thread.join();
            throw std::runtime_error("TestHttpServer: cpp-httplib did not start listening");
        }
    }

    static std::unique_ptr<httplib::Server> makeServer(const ServerOptions& o) {
        if (!o.tls) return std::make_unique<httplib::Server>();
        const TestCertificates& certs = TestCertificates::get();
        bool wrong = o.cert == ServerCert::WrongHost;
        const std::string& cert = wrong ? certs.wrongHostCertFile() : certs.serverCertFile();
        const std::string& key = wrong ? certs.wrongHostKeyFile() : certs.serverKeyFile();
        auto s = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        // The SSLServer constructor does not throw on an unusable certificate or key, so the
        // result has to be asked for.
        if (!s->is_valid()) {
            throw std::runtime_error("TestHttpsServer: cannot load certificate " + cert);
        }
        return s;
    }

    void stop() {
        // Comes first so that handlers held in waitForStop or sleepUnlessStopping can return; the
        // join below waits until the pool has finished them. The joinable check allows a second
        // call, as when the destructor follows an earlier stop.
        core.beginStop();
        server->stop();
        if (thread.joinable()) thread.join();
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Shared because the content providers run after this function has returned; their copies
        // keep the plan and its body alive until the response is finished.
        auto plan = std::make_shared<ServerCore::Plan>(core.answer(toRecorded(req)));
        res.status = plan->status;
        for (const auto& h : plan->headers) res.set_header(h.first, h.second);
        if (plan->body->empty()) {
            // Nothing to deliver; the plan (and its in-flight count) ends here.
            res.set_content("", plan->contentType);
            return;
        }
        if (plan->chunked) {
            res.set_chunked_content_provider(
                plan->contentType, [plan](std::size_t offset, httplib::DataSink& sink) {
                    const std::size_t size = plan->body->size();
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    // A body of 40000 bytes goes out as 16384, 16384 and 7232, and the next call,
                    // at offset 40000, ends the chunked stream with done(). The delivery modes in
                    // provide do not apply on this path.
                    const std::size_t n = std::min<std::size_t>(16 * 1024, size - offset);
                    return sink.write(plan->body->data() + offset, n);
                });
            return;
        }
        res.set_content_provider(
            plan->body->size(), plan->contentType,
            [this, plan](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // length counts from offset, not from the start of the body, so the sum is the end
                // of what the library still wants.
                return provide(*plan, offset, offset + length, sink);
            });
    }

    // Called by cpp-httplib until `end` is reached; false closes the connection.
    bool provide(const ServerCore::Plan& p, std::size_t offset, std::size_t end,
                 httplib::DataSink& sink) {
        using detail::Delivery;
        switch (p.delivery) {
            case Delivery::Normal:
                return writeRange(*p.body, offset, end, sink);
            case Delivery::Cut:
                // The announced length is that of the full body. With a limit of 10000 in a body
                // of 50000, the first call sends 10000 bytes and the next returns false, so the
                // client sees the connection close early.
                return offset < p.limit && writeRange(*p.body, offset, p.limit, sink);
            case Delivery::Stall:
                if (offset < p.limit) return writeRange(*p.body, offset, p.limit, sink);
                // Keeps the connection open and silent, and its worker occupied, until the server
                // stops.
                core.waitForStop();
                return false;
            case Delivery::Drip: {
                auto step = ServerCore::dripStep(p.dripRate);
                std::size_t n = std::min(step.first, end - offset);
                if (!sink.write(p.body->data() + offset, n)) return false;
                // The last piece returns at once without a pause. Otherwise a true result from the
                // sleep means the server is stopping, and the transfer is broken off.
                return offset + n >= end || !core.sleepUnlessStopping(step.second);
            }
            case Delivery::Reset:
                break;  // refused when the route was set up
        }
        return false;
    }
};

TestHttpServer::TestHttpServer(ServerOptions options) : HttpServerBase(options, false) {
    engine_ = std::make_unique<Engine>(core());
    // The callback uses engine_, so it is set only once the engine exists.
    core().setEngineStop([this] { engine_->stop(); });
}

TestHttpServer::~TestHttpServer() {
    // The engine stops before the callback is cleared, while the members its handlers use still
    // exist.
    engine_->stop();
    core().setEngineStop(nullptr);
}

TestHttpsServer::TestHttpsServer(ServerOptions options)
    : TestHttpServer([&] {
          // Changes the by-value parameter before the base class is constructed, since the engine
          // picks its server type during that construction.
          options.tls = true;
          return options;
      }()) {}

}  // namespace zvtest
