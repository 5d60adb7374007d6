// Answers from a mirror repository: the search query from the recorded
// Quillon answers, the orv catalog from the recorded orv updates, and the
// files of DIR/files. Every answer names only files the repository holds
// (listed in the index with the SHA-1 the answer recorded), at
// BASE/files/NAME; a file that is not a regular file of files/ when it is
// asked for gets 404, so the host's run fails for it.
//
// The repository is read whole into a snapshot that never changes; a reload
// reads a new one beside it and swaps it in, and each request answers from
// the snapshot it started with.
#pragma once

#include "mirrorAnswers.hpp"
#include "responseBody.hpp"
#include "searchQuery.hpp"

#include <httplib.h>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zvservice {

constexpr const char* kMirrorOrvCatalogPath = "/orv/catalog.json";
constexpr const char* kHealthPath = "/health";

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

// One reading of a repository: its index and its files directory.
struct MirrorSnapshot {
    // filesDir: DIR/files, opened now.
    MirrorSnapshot(ServedIndex index, const std::string& filesDir, std::time_t loaded);
    const ServedIndex index;
    const DirectoryFd files;
    const std::time_t loaded;
};

// Why a repository cannot be read, by kind.
struct RepositoryError : std::runtime_error {
    enum class Kind { Unreadable, BadIndex };
    RepositoryError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

// DIR/index.json read whole and checked, and DIR/files opened: the snapshot
// to answer from. isFileName: the library's file-name rule. Throws
// RepositoryError, saying what to do when DIR holds no index yet.
std::shared_ptr<const MirrorSnapshot> readRepository(const std::string& repository,
                                                     const std::function<bool(const std::string&)>& isFileName,
                                                     std::time_t now);

class MirrorService {
public:
    explicit MirrorService(std::shared_ptr<const MirrorSnapshot> snapshot);

    // Requests that start from now on answer from `snapshot`; those under
    // way finish with the one they have.
    void replace(std::shared_ptr<const MirrorSnapshot> snapshot);
    std::shared_ptr<const MirrorSnapshot> current() const;

    SearchReply search(const std::string& body, const std::string& base) const;
    std::string orvCatalog(const std::string& base) const;
    // The file to send for GET or HEAD /files/NAME; nullptr: 404.
    std::shared_ptr<const ResponseBody> file(const std::string& name) const;
    // GET /health: the index in use (its time, when it was read, how many
    // queries and files), as JSON; nothing about where it is.
    std::string health() const;

private:
    std::shared_ptr<const MirrorSnapshot> snapshot_;  // through std::atomic_load and atomic_store only
};

// Where the files are: a fixed base, or the address the client reached
// this server at (its Host header when that is a plain host[:port]), else
// fallback.
std::string requestBaseUrl(const httplib::Request& req, const std::string& fixedBase, const std::string& fallback);

// The search endpoint, the orv catalog, /files/NAME (GET and HEAD) and /health.
void addMirrorRoutes(httplib::Server& server, const MirrorService& mirror,
                     std::function<std::string(const httplib::Request&)> baseFor);

// One line of the access log: time (UTC), the client's address, method,
// path (without the query string, control bytes escaped), status and body
// bytes; never a header.
std::string accessLogLine(const std::string& client, const httplib::Request& req, const httplib::Response& res,
                          std::time_t when);

}  // namespace zvservice
