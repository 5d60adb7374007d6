/*
 * Turns a parsed request into a Plan that tells an engine what to send and how to deliver it, and
 * keeps the scripted routes, request log and in-flight counts behind that. A request enters
 * through answer(), which logs, counts and looks it up under one mutex, copies the route's script,
 * then unlocks before any hold, handler or file read. Route setters take the same mutex, so a test
 * can change a route while requests run. One condition variable serves holds, paced sleeps, idle
 * waits and stopping. HttpServerBase mostly forwards to the core.
 */
#include "serverCore.hpp"

#include "base64.hpp"

#include "tempDir.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zvtest {
namespace {

// The size check must come first, since std::equal reads as many characters of b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Refuses ".." only as a whole segment: "a/../b" is refused, "a..b" passes. Nothing is
// percent-decoded here, so any '%' is refused too, which covers "%2e%2e".
bool unsafeRelativePath(const std::string& rel) {
    if (rel.empty() || rel.find('%') != std::string::npos || rel.find('\0') != std::string::npos) {
        return true;
    }
    size_t start = 0;
    // Start moves past each slash, so "a/.." checks "a" and then "..". After the last segment end
    // is rel.size(), which puts start one beyond it and ends the loop.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---- RecordedRequest / Reply ------------------------------------------------

std::string RecordedRequest::header(const std::string& name) const {
    // The first match wins when a header is repeated. A missing header and an empty one both give
    // an empty string; hasHeader() tells them apart.
    for (const auto& h : headers) {
        if (equalsNoCase(h.first, name)) return h.second;
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsNoCase(h.first, name); });
}

namespace {
Reply makeReply(std::string body, int status, const char* type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = type;
    return r;
}
}  // namespace

Reply Reply::json(std::string body, int status) { return makeReply(std::move(body), status, "application/json"); }
Reply Reply::text(std::string body, int status) { return makeReply(std::move(body), status, "text/plain"); }

const char* reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::shared_ptr<const std::string> shareBytes(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

std::string errorPage(int status) {
    std::string line = std::to_string(status) + " " + reasonPhrase(status);
    return "<html><head><title>" + line + "</title></head><body><h1>" + line +
           "</h1></body></html>\n";
}

void decodeBasicAuth(RecordedRequest& r) {
    std::string value = r.header("Authorization");
    // The scheme name is matched without regard to case. Any other scheme, or no header, leaves
    // the request's user fields as they were.
    if (value.size() < 6 || !equalsNoCase(value.substr(0, 6), "Basic ")) return;
    // Credentials that are not Base64 are recorded as they came, as the user.
    const std::string encoded = value.substr(6);
    std::string decoded = zvtools::base64Decode(encoded).value_or(encoded);
    // Only the first colon separates, so "ann:a:b" gives user "ann" and password "a:b". Without a
    // colon, substr(0, npos) takes the whole text as the user.
    size_t colon = decoded.find(':');
    r.hasBasicAuth = true;
    r.user = decoded.substr(0, colon);
    r.password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
}

void splitTarget(RecordedRequest& r) {
    // Only the first '?' splits: "/a?x=1?y" gives path "/a" and query "x=1?y". Routes are looked
    // up by path, so the query plays no part in the match.
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
}

// ---- Route ------------------------------------------------------------------

template <class F>
Route& Route::edit(F&& f) {
    // This is the mutex answer() holds while copying the script, so a request sees one setter's
    // change whole or not at all. Each setter in a chain locks anew, so a request arriving midway
    // sees only the earlier ones.
    std::lock_guard<std::mutex> lock(core_->mutex());
    f(script_);
    return *this;
}

Route& Route::status(int code) {
    return edit([&](Script& s) { s.status = code; });
}
Route& Route::body(std::string bytes) {
    return edit([&](Script& s) {
        s.body = shareBytes(std::move(bytes));
        // planFor() looks at fromFile before the body, so the flag must be cleared here; of body()
        // and file(), the last call wins. A handler outranks both.
        s.fromFile = false;
    });
}
Route& Route::contentType(std::string type) {
    return edit([&](Script& s) { s.contentType = std::move(type); });
}
Route& Route::header(std::string name, std::string value) {
    // Headers accumulate: a second call with the same name adds another entry instead of replacing
    // the first.
    return edit([&](Script& s) { s.headers.emplace_back(std::move(name), std::move(value)); });
}
Route& Route::file(std::string path) {
    return edit([&](Script& s) {
        s.file = std::move(path);
        s.fromFile = true;
    });
}
Route& Route::error(int code) {
    return edit([&](Script& s) {
        s.status = code;
        s.body = shareBytes(errorPage(code));
        s.fromFile = false;
        // Replaces an earlier contentType(), so a different type for the error page has to be set
        // after this call.
        s.contentType = "text/html";
    });
}
Route& Route::redirect(std::string location, int code) {
    return edit([&](Script& s) {
        s.status = code;
        s.headers.emplace_back("Location", std::move(location));
        s.body = shareBytes(errorPage(code));
        s.fromFile = false;
        s.contentType = "text/html";
    });
}
Route& Route::handler(Handler h) {
    return edit([&](Script& s) { s.handler = std::move(h); });
}
// n is compared with the route's running hit count, not with requests after this call: on a route
// already hit three times, failFirst(2) fails nothing.
Route& Route::failFirst(int n, int code) {
    return edit([&](Script& s) {
        s.failFirst = n;
        s.failCode = code;
    });
}
// A route has one delivery mode, so cut, reset, stall and drip replace one another and the last
// call counts.
Route& Route::deliver(Delivery how, std::size_t limit) {
    return edit([&](Script& s) {
        s.delivery = how;
        s.limit = limit;
    });
}
Route& Route::cutBodyAfter(std::size_t bytes) { return deliver(Delivery::Cut, bytes); }
Route& Route::resetAfter(std::size_t bytes) {
    if (!canReset_) {
        throw std::logic_error("resetAfter needs a RawHttpServer or RawHttpsServer");
    }
    return deliver(Delivery::Reset, bytes);
}
Route& Route::stallAfter(std::size_t bytes) { return deliver(Delivery::Stall, bytes); }
Route& Route::chunked() {
    if (canReset_) {
        throw std::logic_error("chunked needs a TestHttpServer or TestHttpsServer");
    }
    return edit([&](Script& s) { s.chunked = true; });
}
Route& Route::drip(std::size_t bytesPerSecond) {
    return edit([&](Script& s) {
        s.delivery = Delivery::Drip;
        s.dripRate = std::max<std::size_t>(1, bytesPerSecond);
    });
}
// The offset is checked against the body only when a request is answered; one past the end leaves
// the body unchanged.
Route& Route::corruptByte(std::size_t offset) {
    return edit([&](Script& s) {
        s.corrupt = true;
        s.corruptOffset = offset;
    });
}
Route& Route::onlyFirst(int n) {
    return edit([&](Script& s) { s.faultyRequests = n; });
}
Route& Route::holdUntilInFlight(std::size_t n, std::chrono::milliseconds maxWait) {
    return edit([&](Script& s) {
        s.holdFor = n;
        s.holdMax = maxWait;
    });
}
std::size_t Route::hits() const {
    // Hits include requests answered by failFirst(), and are counted before any hold, so a request
    // still waiting is already in the number.
    std::lock_guard<std::mutex> lock(core_->mutex());
    return hits_;
}

// ---- ServerCore -------------------------------------------------------------

Route& ServerCore::route(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    // Each Route lives behind its own pointer, so returned references stay valid while the map
    // grows. Asking again for the same method and path gives the existing route with its script
    // and hit count.
    auto& slot = routes_[{method, path}];
    if (!slot) slot.reset(new Route(this, canReset_));
    return *slot;
}

void ServerCore::serveDirectory(const std::string& prefix, const std::string& dir) {
    std::lock_guard<std::mutex> lock(mu_);
    dirs_.emplace_back(prefix, dir);
}

// Must be called with mu_ held. An exact route beats a served directory, and HEAD falls back to
// the GET route, whose hit count it then raises. Directories answer only GET and HEAD.
ServerCore::Found ServerCore::find(const RecordedRequest& r) {
    auto it = routes_.find({r.method, r.path});
    if (it == routes_.end() && r.method == "HEAD") it = routes_.find({"GET", r.path});
    if (it != routes_.end()) return {it->second.get(), {}};
    if (r.method != "GET" && r.method != "HEAD") return {};
    for (const auto& d : dirs_) {
        // The prefix is compared as plain text, and the first directory added that matches wins.
        // With prefix "/files/", the path "/files/a.bin" leaves "a.bin" to look up in the
        // directory.
        if (r.path.compare(0, d.first.size(), d.first) != 0) continue;
        std::string rel = r.path.substr(d.first.size());
        Found f;
        // A refused path still counts as a match, so no later directory is tried and the request
        // goes through planForFile() like any other file name.
        f.filePath = unsafeRelativePath(rel) ? std::string("/nonexistent/") : d.second + "/" + rel;
        return f;
    }
    return {};
}

std::shared_ptr<void> ServerCore::enter() {
    // Called with mu_ held.
    ++inFlight_;
    peak_ = std::max(peak_, inFlight_);
    // Wakes requests in hold(), whose condition depends on the count having grown.
    cv_.notify_all();
    // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy ends the
    // request. The deleter locks mu_, which is not recursive: never drop the last copy while
    // holding mu_. It also uses this core, which must outlive it.
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard<std::mutex> lock(mu_);
        --inFlight_;
        cv_.notify_all();
    });
}

// Must be called without mu_. The waiting request counts itself: with holdFor 3, the third one in
// flight releases all three. When holdMax runs out or the server stops, it simply goes on to its
// answer.
void ServerCore::hold(Route& route, const Route::Script& script) {
    std::unique_lock<std::mutex> lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + script.holdMax;
    // Once enough requests met, the route stays open so none is left behind,
    // and so does every other request held for the same number: a waiter
    // that wakes only after others have finished must not wait again.
    cv_.wait_until(lock, deadline, [&] {
        // The condition also records that the threshold was met, because inFlight_ may have
        // dropped again before the other waiters get to look.
        if (inFlight_ >= script.holdFor) {
            route.holdOpen_ = true;
            metHolds_.insert(script.holdFor);
        }
        return route.holdOpen_ || metHolds_.count(script.holdFor) != 0 || stopping_;
    });
}

ServerCore::Plan ServerCore::planForFile(const std::string& path) {
    Plan p;
    // The file is read anew for each request, so a change on disk shows in the next answer. A read
    // that throws becomes a 404.
    try {
        p.body = shareBytes(readFile(path));
        p.contentType = "application/octet-stream";
    } catch (const std::exception&) {
        p.status = 404;
        p.body = shareBytes(errorPage(404));
        p.contentType = "text/html";
    }
    return p;
}

ServerCore::Plan ServerCore::planFor(const Route::Script& script, const RecordedRequest& r) {
    Plan p;
    if (script.handler) {
        Reply reply;
        try {
            // Runs without mu_, so a handler may itself call requests() or change a route without
            // deadlock. Its reply sets status and content type, and the route's own values for
            // these are ignored.
            reply = script.handler(r);
        } catch (const std::exception& e) {
            reply = Reply::text(std::string("handler threw: ") + e.what(), 500);
        }
        p.status = reply.status;
        p.body = shareBytes(std::move(reply.body));
        p.contentType = std::move(reply.contentType);
        p.headers = std::move(reply.headers);
    } else if (script.fromFile) {
        p = planForFile(script.file);
        // A failed read keeps its 404 page as is, without the route's status, headers, corruption
        // or delivery mode.
        if (p.status != 200) return p;
        p.status = script.status;
        p.contentType = script.contentType;
    } else {
        p.status = script.status;
        p.body = script.body;
        p.contentType = script.contentType;
    }
    p.headers.insert(p.headers.end(), script.headers.begin(), script.headers.end());
    if (script.corrupt && script.corruptOffset < p.body->size()) {
        // The body is shared with the route and other answers, so the change is made on a copy.
        // Inverting the bits (0x41 becomes 0xBE) always alters the byte and keeps the length.
        std::string wrong = *p.body;
        wrong[script.corruptOffset] = static_cast<char>(~wrong[script.corruptOffset]);
        p.body = shareBytes(std::move(wrong));
    }
    p.delivery = script.delivery;
    // Limits beyond the body shrink to its size: 1000 on a 300-byte body becomes 300.
    p.limit = std::min(script.limit, p.body->size());
    p.dripRate = script.dripRate;
    p.chunked = script.chunked;
    return p;
}

ServerCore::Plan ServerCore::answer(RecordedRequest request) {
    decodeBasicAuth(request);
    std::unique_lock<std::mutex> lock(mu_);
    // Logged before the lookup, so requests that end in a 404 are recorded too.
    log_.push_back(request);
    std::shared_ptr<void> token = enter();
    Found found = find(request);
    Route::Script script;
    size_t hit = 0;
    if (found.route != nullptr) {
        // Counted under the lock, so simultaneous requests get distinct numbers, and failFirst()
        // and onlyFirst() apply to exactly as many as asked.
        hit = ++found.route->hits_;
        script = found.route->script_;
    }
    // Needed before hold(), which locks mu_ itself, and so that a slow handler or file read does
    // not block other requests. From here on only the copied script is used.
    lock.unlock();

    Plan plan;
    if (found.route != nullptr) {
        if (script.holdFor > 0) hold(*found.route, script);
        if (static_cast<int>(hit) <= script.failFirst) {
            plan.status = script.failCode;
            plan.body = shareBytes(errorPage(script.failCode));
            plan.contentType = "text/html";
        } else {
            // Faulty requests are counted after the failed ones. With failFirst(2) and
            // onlyFirst(1), hits 1 and 2 get the error, hit 3 keeps the fault (3 - 2 = 1), and hit
            // 4 is delivered normally. Status, headers and chunking stay as scripted.
            if (script.faultyRequests > 0 && static_cast<int>(hit) - script.failFirst > script.faultyRequests) {
                script.delivery = detail::Delivery::Normal;
                script.corrupt = false;
            }
            plan = planFor(script, request);
        }
    } else if (!found.filePath.empty()) {
        plan = planForFile(found.filePath);
    } else {
        plan.status = 404;
        plan.body = shareBytes(errorPage(404));
        plan.contentType = "text/html";
    }
    plan.head = request.method == "HEAD";
    // Hands the count to the plan, so the request stays in flight while it is being delivered, not
    // just while it is planned.
    plan.inFlight = std::move(token);
    return plan;
}

// A rate of 1000 gives 100 bytes every 100 ms, and 4 gives one byte every 250 ms. Division rounds
// down, so 25 gives 2 bytes per 100 ms, or 20 a second.
std::pair<std::size_t, std::chrono::milliseconds> ServerCore::dripStep(std::size_t rate) {
    // Ten slices a second, or one byte per pause when slower than that.
    if (rate >= 10) return {rate / 10, std::chrono::milliseconds(100)};
    return {1, std::chrono::milliseconds(1000 / std::max<std::size_t>(rate, 1))};
}

bool ServerCore::stopping() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
}

bool ServerCore::sleepUnlessStopping(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested before sleeping and after each wake-up, so requests coming and going
    // on the same condition variable do not cut the pause short. False means the full time passed.
    return cv_.wait_for(lock, d, [&] { return stopping_; });
}

void ServerCore::waitForStop() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stopping_; });
}

void ServerCore::beginStop() {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
    // sleep on.
    stopping_ = true;
    cv_.notify_all();
}

void ServerCore::setEngineStop(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    engineStop_ = std::move(f);
}

void ServerCore::stopEngine() {
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied so that it runs without mu_: a shutdown that waits for running requests would
        // otherwise deadlock, as they need mu_ to finish.
        f = engineStop_;
    }
    if (f) f();
}

std::vector<RecordedRequest> ServerCore::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

void ServerCore::clearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    // Empties only the log; the routes' hit counts, and so failFirst() and onlyFirst(), carry on.
    log_.clear();
}

std::size_t ServerCore::inFlight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return inFlight_;
}

bool ServerCore::waitUntilIdle(std::chrono::milliseconds maxWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, maxWait, [&] { return inFlight_ == 0; });
}

std::size_t ServerCore::peakInFlight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peak_;
}

void ServerCore::resetPeak() {
    std::lock_guard<std::mutex> lock(mu_);
    // Starts from the requests still running, not zero, so the peak is never below the current
    // count.
    peak_ = inFlight_;
    // Lets routes not yet opened hold for these numbers again; a route's own holdOpen_ is left as
    // it is.
    metHolds_.clear();
}

// ---- HttpServerBase -----------------------------------------------------------

HttpServerBase::HttpServerBase(ServerOptions options, bool canReset)
    : core_(std::make_unique<ServerCore>(options, canReset)) {}

// Defined here because destroying the unique_ptr needs the complete ServerCore type.
HttpServerBase::~HttpServerBase() = default;

Route& HttpServerBase::route(const std::string& method, const std::string& path) {
    return core_->route(method, path);
}

void HttpServerBase::serveDirectory(const std::string& urlPrefix, const std::string& directory) {
    core_->serveDirectory(urlPrefix, directory);
}

int HttpServerBase::port() const { return core_->port(); }
bool HttpServerBase::tls() const { return core_->options().tls; }
Family HttpServerBase::family() const { return core_->options().family; }

std::string HttpServerBase::host() const {
    return family() == Family::V6 ? "::1" : "127.0.0.1";
}

std::string HttpServerBase::origin() const {
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's; host()
    // returns it bare.
    std::string h = family() == Family::V6 ? "[::1]" : "127.0.0.1";
    return std::string(tls() ? "https://" : "http://") + h + ":" + std::to_string(port());
}

std::string HttpServerBase::url(const std::string& path) const { return origin() + path; }

std::vector<RecordedRequest> HttpServerBase::requests() const { return core_->requests(); }

std::vector<RecordedRequest> HttpServerBase::requests(const std::string& method,
                                                      const std::string& path) const {
    std::vector<RecordedRequest> all = core_->requests();
    std::vector<RecordedRequest> out;
    // Matches the method as received: a HEAD request answered by a GET route is found under
    // "HEAD".
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const RecordedRequest& r) { return r.method == method && r.path == path; });
    return out;
}

std::size_t HttpServerBase::requestCount() const { return core_->requests().size(); }
void HttpServerBase::clearRequests() { core_->clearRequests(); }
std::size_t HttpServerBase::inFlight() const { return core_->inFlight(); }
bool HttpServerBase::waitUntilIdle(std::chrono::milliseconds maxWait) const {
    return core_->waitUntilIdle(maxWait);
}
std::size_t HttpServerBase::peakInFlight() const { return core_->peakInFlight(); }
void HttpServerBase::resetPeak() { core_->resetPeak(); }

std::unique_ptr<HttpServerBase> makeServer(ServerKind kind, ServerOptions options) {
    if (kind == ServerKind::Raw) return std::make_unique<RawHttpServer>(options);
    return std::make_unique<TestHttpServer>(options);
}

const char* kindName(ServerKind kind) { return kind == ServerKind::Raw ? "Raw" : "Library"; }

void HttpServerBase::stop() {
    // The flag goes first so that held, dripping and stalled answers wake up and end; an engine
    // shutdown that waits for them could otherwise hang.
    core_->beginStop();
    core_->stopEngine();
}

}  // namespace zvtest
