// The library's log read back through a pipe. The library reports the
// endpoint it posted to, why a query failed, the service's own message and
// the answer (with the declared size of every file) only in its log, at
// level 3 and below; the tool reads them there and passes on to the user
// only the lines of the level the user asked for, to where the user asked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zvcli {

// One post to the service, as its log lines tell it.
struct QueryRecord {
    std::string endpoint;        // the URL the library posted to
    std::string failure;         // the library's failure lines of the post, or empty
    std::string serviceMessage;  // the service's "Message" with a non-zero "ResultCode"
    bool failed() const { return !failure.empty() || !serviceMessage.empty(); }
};

// One file as a logged answer declares it.
struct DeclaredFile {
    std::int64_t bytes = -1;  // -1: no size, or not a number
    std::string sha1;         // as the service wrote it; empty when it gave none
};

struct LibraryLogFacts {
    std::vector<QueryRecord> queries;
    // From the logged answers, only read when asked for (report mode, or a
    // JSON report): declared sizes in bytes by local file name, and the
    // declared files by fix ID and local file name.
    std::map<std::string, std::int64_t> fileBytes;
    std::map<std::pair<std::string, std::string>, DeclaredFile> declaredFiles;
};

// ZEVAVORURI_LOG_LEVEL as the library reads it: 0 to 4, default 1.
unsigned userLogLevel();

class LibraryLog {
public:
    // Call before the library logs anything and before any thread but the
    // signal watcher exists: it changes ZEVAVORURI_LOG_LEVEL and
    // ZEVAVORURI_LOG_FILE for this process. Lines up to shownLevel go to the
    // file the user named in ZEVAVORURI_LOG_FILE, else to standard error.
    // Null when no pipe can be set up; the library then logs as configured.
    static std::unique_ptr<LibraryLog> start(unsigned shownLevel, bool readAnswers);
    ~LibraryLog();
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    // Waits until every line the library has written so far has been read
    // and returns what they told. Only when no library thread runs.
    LibraryLogFacts drain();

    struct State;

private:
    explicit LibraryLog(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The local name the library gives the file of a download URL.
std::string fileNameOfUrl(const std::string& url);

}  // namespace zvcli
