// Shared state of the test servers: routes, the request log, in-flight
// accounting and the stop signal. The engines (cpp-httplib, raw sockets) turn
// a parsed request into a Plan here and then deliver it byte by byte.
#pragma once

#include "testHttpServer.hpp"

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

namespace zvtest {

class ServerCore {
public:
    ServerCore(ServerOptions options, bool canReset) : options_(options), canReset_(canReset) {}

    struct Plan {
        int status = 200;
        std::string contentType;
        HeaderList headers;  // besides Content-Type, Content-Length, Connection
        // Shared with the route and other requests: never copied per answer.
        std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
        detail::Delivery delivery = detail::Delivery::Normal;
        std::size_t limit = 0;
        std::size_t dripRate = 0;
        bool chunked = false;
        bool head = false;
        // Keeps the request counted in flight until the plan is destroyed.
        std::shared_ptr<void> inFlight;
    };

    // Records the request, applies the route's hold and failure count and
    // says how to answer it.
    Plan answer(RecordedRequest request);

    // Slice size and pause for a drip of `rate` bytes per second.
    static std::pair<std::size_t, std::chrono::milliseconds> dripStep(std::size_t rate);

    bool stopping() const;
    // Sleeps up to `d`; returns true at once when the server stops.
    bool sleepUnlessStopping(std::chrono::milliseconds d);
    void waitForStop();
    // Sets the stop flag and wakes every waiting answer.
    void beginStop();

    const ServerOptions& options() const { return options_; }
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    // The engine's shutdown, run by stop(); cleared when the engine goes away.
    void setEngineStop(std::function<void()> f);
    void stopEngine();

    Route& route(const std::string& method, const std::string& path);
    void serveDirectory(const std::string& prefix, const std::string& dir);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    std::size_t inFlight() const;
    bool waitUntilIdle(std::chrono::milliseconds maxWait) const;
    std::size_t peakInFlight() const;
    void resetPeak();

    std::mutex& mutex() const { return mu_; }

private:
    struct Found {
        Route* route = nullptr;
        std::string filePath;  // set when a served directory matched
    };
    Found find(const RecordedRequest& r);
    std::shared_ptr<void> enter();
    void hold(Route& route, const Route::Script& script);
    Plan planFor(const Route::Script& script, const RecordedRequest& r);
    Plan planForFile(const std::string& path);

    ServerOptions options_;
    bool canReset_;
    int port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    // Hold thresholds that were met; requests held for them all go on.
    std::set<std::size_t> metHolds_;
    std::function<void()> engineStop_;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Route>> routes_;
    std::vector<std::pair<std::string, std::string>> dirs_;
    std::vector<RecordedRequest> log_;
    std::size_t inFlight_ = 0;
    std::size_t peak_ = 0;
};

std::shared_ptr<const std::string> shareBytes(std::string bytes);
// Standard reason phrase ("OK", "Not Found", ...); "Status" when unknown.
const char* reasonPhrase(int status);
// Small HTML page for an error status.
std::string errorPage(int status);
// Fills hasBasicAuth, user and password from an Authorization header.
void decodeBasicAuth(RecordedRequest& r);
// Splits target into path and query.
void splitTarget(RecordedRequest& r);

}  // namespace zvtest
