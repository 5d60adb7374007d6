// Answers from a mirror repository: the search query from the recorded
// Quillon answers, the orv catalog from the recorded orv updates, and the
// files of DIR/files. Every answer names only files the repository holds
// (listed in the index with the SHA-1 the answer recorded), at
// BASE/files/NAME; a file that is not a regular file of files/ when it is
// asked for gets 404, so the host's run fails for it. Nothing is kept
// between requests.
#pragma once

#include "mirrorAnswers.hpp"
#include "responseBody.hpp"
#include "searchQuery.hpp"

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

namespace zvservice {

constexpr const char* kMirrorOrvCatalogPath = "/orv/catalog.json";

// A descriptor closed with its owner.
class DirectoryFd {
public:
    // Opens the directory (never through a link); throws std::runtime_error.
    explicit DirectoryFd(const std::string& path);
    ~DirectoryFd();
    DirectoryFd(const DirectoryFd&) = delete;
    DirectoryFd& operator=(const DirectoryFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct SearchReply {
    int status = 200;
    std::string document;
};

class MirrorService {
public:
    // filesDir: DIR/files; isFileName: the library's file-name rule.
    MirrorService(ServedIndex index, const std::string& filesDir, std::function<bool(const std::string&)> isFileName);

    SearchReply search(const std::string& body, const std::string& base) const;
    std::string orvCatalog(const std::string& base) const;
    // The file to send for GET or HEAD /files/NAME; nullptr: 404.
    std::shared_ptr<const ResponseBody> file(const std::string& name) const;
    // What the mirror holds, in words: its Quillon targets and how many fix
    // IDs have files here.
    std::string holdings() const;

private:
    bool holds(const std::string& name, const std::string& sha1) const;
    std::vector<AnswerPackage> heldPackages(const RecordedQuery& query, const std::string& base) const;
    SearchReply byFixIds(const SearchQuery& query, const std::string& base) const;
    SearchReply byTargets(const SearchQuery& query, const std::string& base) const;

    ServedIndex index_;
    DirectoryFd files_;
    std::function<bool(const std::string&)> isFileName_;
};

// Where the files are: a fixed base, or the address the client reached
// this server at (its Host header when that is a plain host[:port]), else
// fallback.
std::string requestBaseUrl(const httplib::Request& req, const std::string& fixedBase, const std::string& fallback);

// The search endpoint, the orv catalog and /files/NAME (GET and HEAD).
void addMirrorRoutes(httplib::Server& server, const MirrorService& mirror,
                     std::function<std::string(const httplib::Request&)> baseFor);

// One line of the access log: time (UTC), method, path (without the query
// string, control bytes escaped), status and body bytes; never a header.
std::string accessLogLine(const httplib::Request& req, const httplib::Response& res, std::time_t when);

}  // namespace zvservice
