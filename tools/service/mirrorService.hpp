// Answers from a mirror repository: the search query from the recorded
// Quillon answers, the orv catalog from the recorded orv updates, and the
// files of DIR/files. Every answer names only files the repository holds
// (listed in the index with the SHA-1 the answer recorded), at
// BASE/files/NAME; a file that is not a regular file of files/ when it is
// asked for gets 404, and one whose size is no longer the one its index
// entry gives (a refresh renamed a new version over it, and the index in
// use is the older one) gets 503: the host's run fails for it rather than
// be sent bytes its answer does not describe.
//
// The repository is read whole into a snapshot that never changes; a reload
// reads a new one beside it and swaps it in, and each request answers from
// the snapshot it started with. The files of the snapshot before are still
// sent until the next swap: a host that was answered from it a moment ago
// fetches what its answer named, for as long as the file is there (mirror
// --prune waits before it removes what the new index no longer lists).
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

// GET or HEAD /files/NAME.
struct FileReply {
    // 200; 404: listed by neither the index in use nor the one before, or
    // not a regular file of files/; 503: its size is not the one listed.
    int status = 404;
    std::shared_ptr<const ResponseBody> body;  // with 200
};

// What a 503 for a changed file asks the host to wait, in seconds: a
// following serve reads the new index within about a second.
constexpr int kChangedFileRetryAfterSeconds = 2;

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
    // way finish with the one they have. The one replaced still gives its
    // files until the next replace.
    void replace(std::shared_ptr<const MirrorSnapshot> snapshot);
    std::shared_ptr<const MirrorSnapshot> current() const;

    SearchReply search(const std::string& body, const std::string& base) const;
    std::string orvCatalog(const std::string& base) const;
    FileReply file(const std::string& name) const;
    // GET /health: the index in use (its time, when it was read, how many
    // queries and files), as JSON; nothing about where it is.
    std::string health() const;

private:
    // Both through std::atomic_load and atomic_store only.
    std::shared_ptr<const MirrorSnapshot> snapshot_;
    std::shared_ptr<const MirrorSnapshot> previous_;  // null until the first replace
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
