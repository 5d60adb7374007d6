// A Quillon service for end-to-end runs: the programmable HTTPS server
// answers the JSON query from a catalog, with the sample service's answer
// writer, and serves the catalog's files.
// The configuration file pointing the library at it is written and named in
// ZEVAVORURI_CONFIG for the life of the object.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "acquireManager.hpp"
#include "catalog.hpp"
#include "queryAnswer.hpp"
#include "recordingCallback.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace zvquillon {

using zvsample::sha1Hex;

inline std::string bytesOf(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

struct CatalogFile {
    CatalogFile(std::string name_, std::string bytes_, std::string type_ = "Fix",
                std::string description_ = "payload", std::string hash_ = "", std::string url_ = "")
        : name(std::move(name_)), bytes(std::move(bytes_)), type(std::move(type_)),
          description(std::move(description_)), hash(std::move(hash_)), url(std::move(url_))
    {
    }
    std::string name;
    std::string bytes;
    std::string type;
    std::string description;
    std::string hash;  // empty: the SHA-1 of bytes; kNoHash: an empty "FileHash"
    std::string url;   // empty: served by the service under /files/<name>
    std::string size;  // the "Size" text; empty: the number of bytes

    static constexpr const char* kNoHash = "<no hash>";
};

struct CatalogPackage {
    CatalogPackage(std::string fixId_, std::vector<CatalogFile> files_, std::string component_ = "comp",
                   bool protect_ = false)
        : fixId(std::move(fixId_)), files(std::move(files_)), component(std::move(component_)), protect(protect_)
    {
    }
    std::string fixId;
    std::vector<CatalogFile> files;
    std::string component;
    bool protect;
};

// The sample service's catalog entry for a package: what the answer says
// of it, overrides included. The files stay with the test server's routes.
inline zvsample::CatalogEntry sampleEntry(const CatalogPackage& package)
{
    zvsample::CatalogEntry entry;
    entry.fixId = package.fixId;
    entry.packageType = "update";
    entry.component = package.component;
    entry.protect = package.protect;
    for (const CatalogFile& file : package.files) {
        zvsample::CatalogFile out;
        out.name = file.name;
        out.type = file.type;
        out.description = file.description;
        out.url = file.url;
        out.size = file.bytes.size();
        out.sizeText = file.size;
        out.sha1 = file.hash.empty() ? sha1Hex(file.bytes) : file.hash == CatalogFile::kNoHash ? "" : file.hash;
        entry.files.push_back(std::move(out));
    }
    return entry;
}

class QuillonService {
public:
    static constexpr const char* kQueryPath = "/services/ContentService/SearchDrivers";

    QuillonService() : config_("zvquillon"), endpoint_(server.url(kQueryPath))
    {
        writeConfig();
        setenv("ZEVAVORURI_CONFIG", config_.file("zevavoruri.conf").c_str(), 1);
        server.route("POST", kQueryPath).handler([this](const zvtest::RecordedRequest& request) {
            std::function<void(size_t)> hook;
            size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                hook = queryHook_;
                index = queryCount_++;
            }
            if (hook) {
                hook(index);  // may block this query; other queries go on
            }
            std::lock_guard<std::mutex> lock(mutex_);
            queries_.push_back(request.body);
            return zvtest::Reply::json(rawAnswer_.empty() ? answer() : rawAnswer_);
        });
    }
    ~QuillonService()
    {
        // No handler may run while the members it uses go away.
        server.stop();
        setenv("ZEVAVORURI_CONFIG", "", 1);  // no file, not the machine's own
    }

    void setCatalog(const std::vector<CatalogPackage>& packages)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        catalog_.clear();
        for (const CatalogPackage& package : packages) {
            catalog_.push_back(sampleEntry(package));
            for (const CatalogFile& file : package.files) {
                if (file.url.empty()) {
                    server.route("GET", "/files/" + file.name).body(file.bytes);
                }
            }
        }
    }
    // Fix IDs the answer lists as not found.
    void setFixIdsNotFound(const std::vector<std::string>& ids)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notFound_ = ids;
    }
    // Answers every query with this text instead of the catalog.
    void setRawAnswer(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rawAnswer_ = text;
    }
    zvtest::Route& fileRoute(const std::string& name) { return server.route("GET", "/files/" + name); }
    // Called with the query's index (0 for the first) before it is answered.
    void setQueryHook(std::function<void(size_t)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queryHook_ = std::move(hook);
    }
    // Queries received so far, answered or not.
    size_t queriesReceived() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queryCount_;
    }
    // Points the library at another endpoint URL.
    void setEndpoint(const std::string& url)
    {
        endpoint_ = url;
        writeConfig();
    }
    // Further lines of the configuration file after the endpoint, in place
    // of those set before.
    void setConfigLines(const std::string& lines)
    {
        configLines_ = lines;
        writeConfig();
    }

    std::vector<boost::property_tree::ptree> queries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<boost::property_tree::ptree> trees;
        for (const std::string& body : queries_) {
            std::istringstream in(body);
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(in, tree);
            trees.push_back(tree);
        }
        return trees;
    }
    std::vector<zvtest::RecordedRequest> fileRequests() const
    {
        std::vector<zvtest::RecordedRequest> files;
        for (const zvtest::RecordedRequest& r : server.requests()) {
            if (r.method == "GET") {
                files.push_back(r);
            }
        }
        return files;
    }

    // A manager of the Quillon service set up to trust the test CA and store
    // into the directory.
    static void prepare(Korvex::AcquireManager& manager, const std::string& directory)
    {
        manager.SetCACert(zvtest::TestCertificates::get().caFile());
        manager.SetDownloadPath(directory);
    }

    std::string fileUrl(const std::string& name) const { return server.url("/files/" + name); }

    zvtest::TestHttpsServer server;

private:
    void writeConfig() const
    {
        zvtest::writeFile(config_.file("zevavoruri.conf"), "ACQUIRE_SERVER_URL = " + endpoint_ + "\n" + configLines_);
    }

    // Every package of the catalog, whatever the query asks for.
    std::string answer() const
    {
        std::vector<const zvsample::CatalogEntry*> entries;
        for (const zvsample::CatalogEntry& entry : catalog_) {
            entries.push_back(&entry);
        }
        return zvsample::answerDocument(entries, notFound_, server.url(""));
    }

    zvtest::TempDir config_;
    std::string endpoint_;
    std::string configLines_;
    mutable std::mutex mutex_;
    std::vector<zvsample::CatalogEntry> catalog_;
    std::vector<std::string> notFound_;
    std::string rawAnswer_;
    std::vector<std::string> queries_;
    std::function<void(size_t)> queryHook_;
    size_t queryCount_ = 0;
};

// The recording callback both families' tests use.
using zvtest::Message;
using zvtest::RecordingCallback;

}  // namespace zvquillon
