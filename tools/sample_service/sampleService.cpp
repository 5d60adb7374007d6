#include "sampleService.hpp"

#include "orvCatalog.hpp"

#include "base64.hpp"
#include "httpsServer.hpp"
#include "queryAnswer.hpp"
#include "responseBody.hpp"
#include "serviceCertificates.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zvsample {
namespace {

// More than the client's 20 download slots plus the query: every slot may
// hold a kept-alive connection, and each connection occupies a thread.
constexpr std::size_t kServerThreads = 32;

}  // namespace

struct SampleService::Impl {
    Catalog catalog;
    ServiceOptions options;
    zvservice::CertificatePaths certs;
    std::unique_ptr<zvservice::HttpsServer> server;
    // Set once listening, read by the threads that answer (which nothing
    // orders after the listening thread's start but the peer's connect).
    std::atomic<int> port{0};
    std::atomic<bool> stopping{false};

    // Guards the records and hooks below. The catalog and options are not changed after
    // construction, so handlers read them without it.
    mutable std::mutex mutex;
    std::vector<std::string> queries;
    std::vector<FileRequest> files;
    std::function<void(const std::string&)> fileGate;
    std::function<void(const std::string&)> halfwayGate;
    std::function<void(const std::string&)> queryHook;

    Impl(Catalog c, ServiceOptions o) : catalog(std::move(c)), options(std::move(o)) {}

    std::string baseUrl() const { return zvservice::httpsBaseUrl(options.host, port); }

    void recordQuery(const std::string& body)
    {
        // The hook is copied under the lock and called after its release. A hook may therefore
        // block, or call receivedQueries(), without holding up other requests or deadlocking on
        // the mutex.
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queries.push_back(body);
            hook = queryHook;
            if (!options.queryLogFile.empty()) {
                // Written while the lock is held, so lines from queries arriving at once do not
                // mix.
                std::ofstream log(options.queryLogFile, std::ios::app);
                log << compactQuery(body);
            }
        }
        if (hook) hook(body);
    }

    void handleSearch(httplib::Response& res, const httplib::ContentReader& reader)
    {
        std::string body;
        if (!zvservice::readRequestBody(reader, res, body)) return;
        recordQuery(body);
        SearchQuery query;
        if (!parseSearchQuery(body, query)) {
            res.status = 400;
            res.set_content(errorAnswer(2, "the query is not a JSON document"), "application/json");
            return;
        }
        res.set_content(searchAnswer(catalog, query, baseUrl()), "application/json");
    }

    void recordFile(const httplib::Request& req, const std::string& name)
    {
        FileRequest record;
        record.name = name;
        record.range = req.get_header_value("Range");
        record.ifRange = req.get_header_value("If-Range");
        auto auth = req.get_header_value("Authorization");
        const std::string basic = "Basic ";
        if (auth.compare(0, basic.size(), basic) == 0) {
            std::string decoded = zvtools::base64Decode(auth.substr(basic.size())).value_or(std::string());
            auto colon = decoded.find(':');
            record.hasBasicAuth = true;
            record.user = decoded.substr(0, colon);
            if (colon != std::string::npos) record.password = decoded.substr(colon + 1);
        }
        std::function<void(const std::string&)> gate;
        {
            std::lock_guard<std::mutex> lock(mutex);
            files.push_back(std::move(record));
            gate = fileGate;
        }
        if (gate) gate(name);
    }

    void handleFile(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        recordFile(req, name);
        const CatalogFile* file = catalog.localFile(name);
        if (file == nullptr) {
            res.status = 404;
            res.set_content("no such file\n", "text/plain");
            return;
        }
        std::function<void(const std::string&)> halfway;
        {
            std::lock_guard<std::mutex> lock(mutex);
            halfway = halfwayGate;
        }
        zvservice::Pacing pacing;
        pacing.bytesPerSecond = options.throttleBytesPerSecond;
        pacing.stopping = &stopping;
        if (halfway) pacing.halfway = [halfway, name] { halfway(name); };
        // A strong validator, as a real file server sends one: a client may
        // go on from part of the file while it stays the same.
        if (!file->sha1.empty()) res.set_header("ETag", "\"" + file->sha1 + "\"");
        zvservice::sendBody(req, res, zvservice::memoryBody(file->content), std::move(pacing));
    }

    void start()
    {
        certs = zvservice::makeServiceCertificates(options.certDirectory, "zevavoruri sample CA");
        zvservice::ServerLimits limits;
        limits.threads = kServerThreads;
        server = std::make_unique<zvservice::HttpsServer>(zvservice::TlsFiles{certs.certFile, certs.keyFile}, limits);
        httplib::SSLServer& routes = server->routes();
        routes.Post(kSearchPath, [this](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& reader) { handleSearch(res, reader); });
        routes.Get(kOrvCatalogPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(orvCatalogJson(catalog, baseUrl()), "application/json");
        });
        routes.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            handleFile(req, res);
        });
        server->listen(options.host, options.port);
        port = server->port();
    }

    void stop()
    {
        // Set before the server is stopped, because server->stop() waits for the listening thread;
        // paced transfers need to see the flag by then.
        stopping = true;
        if (server) server->stop();
    }
};

// When start() throws, the destructor of SampleService does not run; impl_ is released as an
// already constructed member.
SampleService::SampleService(Catalog catalog, ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(catalog), std::move(options)))
{
    impl_->start();
}

SampleService::~SampleService()
{
    // Handlers use the mutex and the records, which are declared after server and so destroyed
    // before it. Stopping here ends the handlers while those members still exist.
    stop();
}

void SampleService::stop()
{
    impl_->stop();
}

int SampleService::port() const
{
    return impl_->port;
}

const std::string& SampleService::caFile() const
{
    return impl_->certs.caFile;
}

std::string SampleService::baseUrl() const
{
    return impl_->baseUrl();
}

std::string SampleService::endpointUrl() const
{
    return baseUrl() + kSearchPath;
}

// Returns a copy taken under the lock, as worker threads may append at any time. The bodies are as
// received, not compacted.
std::vector<std::string> SampleService::receivedQueries() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->queries;
}

std::vector<FileRequest> SampleService::fileRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->files;
}

// Affects transfers that have not yet fetched their gate; one that has keeps its own copy. An
// empty function turns the gate off.
void SampleService::setHalfwayGate(std::function<void(const std::string&)> gate)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->halfwayGate = std::move(gate);
}

void SampleService::setFileGate(std::function<void(const std::string&)> gate)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fileGate = std::move(gate);
}

void SampleService::setQueryHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queryHook = std::move(hook);
}

}  // namespace zvsample
