// The sample update service: answers the search query and serves the files
// of its catalog over HTTPS on a loopback address, with a certificate
// authority made fresh at start. Used by the main job, the tool's tests and
// the benchmark.
#pragma once

#include "catalog.hpp"
#include "searchQuery.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvsample {

struct ServiceOptions {
    std::string certDirectory;  // receives ca.pem, server.pem, server-key.pem
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Bytes per second for each file transfer; 0: as fast as possible.
    std::uint64_t throttleBytesPerSecond = 0;
    // Each received query is appended to this file as one line of JSON.
    std::string queryLogFile;
};

// A file request as received; the credentials are those of the URL the
// client was given, kept in memory only.
struct FileRequest {
    std::string name;
    bool hasBasicAuth = false;
    std::string user;
    std::string password;
    std::string range;    // the Range header, empty: none
    std::string ifRange;  // the If-Range header
};

class SampleService {
public:
    static constexpr const char* kSearchPath = zvservice::kSearchPath;

    // Listening when the constructor returns; throws std::runtime_error
    // saying why it cannot start.
    SampleService(Catalog catalog, ServiceOptions options);
    ~SampleService();
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;

    int port() const;
    const std::string& caFile() const;
    std::string baseUrl() const;      // https://host:port
    std::string endpointUrl() const;  // baseUrl() + kSearchPath

    std::vector<std::string> receivedQueries() const;
    std::vector<FileRequest> fileRequests() const;

    // Runs before a file is sent, on the server thread that sends it; a test
    // uses it to hold transfers at a known point.
    void setFileGate(std::function<void(const std::string& name)> gate);
    // Runs once per transfer when the first half of the file has been sent,
    // on the server thread that sends it: holds a transfer with part of the
    // file already with the client.
    void setHalfwayGate(std::function<void(const std::string& name)> gate);
    // Runs when a query arrives, before it is answered.
    void setQueryHook(std::function<void(const std::string& body)> hook);

    // Ends transfers in progress and stops listening; idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvsample
