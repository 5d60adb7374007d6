#include "sampleService.hpp"

#include "orvCatalog.hpp"

#include "base64.hpp"
#include "queryAnswer.hpp"
#include "serviceCertificates.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zvsample {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// More than the client's 20 download slots plus the query: every slot may
// hold a kept-alive connection, and each connection occupies a thread.
constexpr std::size_t kServerThreads = 32;

bool isIpv6(const std::string& host)
{
    return host.find(':') != std::string::npos;
}

}  // namespace

struct SampleService::Impl {
    Catalog catalog;
    ServiceOptions options;
    CertificatePaths certs;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    int port = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::vector<std::string> queries;
    std::vector<FileRequest> files;
    std::function<void(const std::string&)> fileGate;
    std::function<void(const std::string&)> halfwayGate;
    std::function<void(const std::string&)> queryHook;

    Impl(Catalog c, ServiceOptions o) : catalog(std::move(c)), options(std::move(o)) {}

    std::string baseUrl() const
    {
        std::string host = isIpv6(options.host) ? "[" + options.host + "]" : options.host;
        return "https://" + host + ":" + std::to_string(port);
    }

    void recordQuery(const std::string& body)
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queries.push_back(body);
            hook = queryHook;
            if (!options.queryLogFile.empty()) {
                std::ofstream log(options.queryLogFile, std::ios::app);
                log << compactQuery(body);
            }
        }
        if (hook) hook(body);
    }

    void handleSearch(const httplib::Request& req, httplib::Response& res)
    {
        recordQuery(req.body);
        SearchQuery query;
        if (!parseSearchQuery(req.body, query)) {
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
        auto auth = req.get_header_value("Authorization");
        const std::string basic = "Basic ";
        if (auth.compare(0, basic.size(), basic) == 0) {
            std::string decoded = zvtools::base64Decode(auth.substr(basic.size()));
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

    bool sendChunk(const std::string& content, std::size_t offset, std::size_t length,
                   httplib::DataSink& sink)
    {
        if (stopping) return false;
        std::size_t n = std::min(length, kChunkBytes);
        if (options.throttleBytesPerSecond > 0) {
            auto micros = n * 1000000ULL / options.throttleBytesPerSecond;
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
            if (stopping) return false;
        }
        return sink.write(content.data() + offset, n);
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
        std::shared_ptr<const std::string> content = file->content;
        std::function<void(const std::string&)> halfway;
        {
            std::lock_guard<std::mutex> lock(mutex);
            halfway = halfwayGate;
        }
        auto halfwayPassed = std::make_shared<bool>(!halfway);
        res.set_content_provider(
            content->size(), "application/octet-stream",
            [this, content, name, halfway, halfwayPassed](std::size_t offset, std::size_t length,
                                                          httplib::DataSink& sink) {
                const std::size_t half = content->size() / 2;
                if (!*halfwayPassed) {
                    if (offset >= half) {
                        *halfwayPassed = true;
                        halfway(name);
                        if (stopping) return false;
                    } else {
                        length = std::min(length, half - offset);
                    }
                }
                return sendChunk(*content, offset, length, sink);
            });
    }

    void start()
    {
        certs = makeServiceCertificates(options.certDirectory);
        server = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
        if (!server->is_valid()) throw std::runtime_error("cannot load the server certificate");
        server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server->Post(kSearchPath, [this](const httplib::Request& req, httplib::Response& res) {
            handleSearch(req, res);
        });
        server->Get(kOrvCatalogPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(orvCatalogJson(catalog, baseUrl()), "application/json");
        });
        server->Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            handleFile(req, res);
        });
        if (options.port == 0) {
            port = server->bind_to_any_port(options.host);
        } else if (server->bind_to_port(options.host, options.port)) {
            port = options.port;
        } else {
            port = -1;
        }
        if (port <= 0)
            throw std::runtime_error("cannot listen on " + options.host + " port " +
                                     std::to_string(options.port));
        listener = std::thread([this] { server->listen_after_bind(); });
    }

    void stop()
    {
        stopping = true;
        if (server) server->stop();
        if (listener.joinable()) listener.join();
    }
};

SampleService::SampleService(Catalog catalog, ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(catalog), std::move(options)))
{
    impl_->start();
}

SampleService::~SampleService()
{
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
