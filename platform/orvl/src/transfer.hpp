#pragma once

// Where catalogs and files may come from, and fetching them from a local
// file or over HTTPS.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fileUtil.hpp"

namespace orvl {
namespace detail {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
typedef std::unique_ptr<CURL, CurlEasyDeleter> CurlEasy;

// How to reach the service, from the connectivity file and the password
// store.
struct ConnectionSettings {
    bool proxyEnabled = false;
    std::string proxyHost;
    long proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::string caFile;  // empty: the system's store

    ~ConnectionSettings();
};

// A remote transfer slower than this many bytes per second for the low-speed
// time of its limits has timed out.
constexpr long kLowSpeedBytesPerSecond = 30;
constexpr long kDefaultLowSpeedSeconds = 60;

struct TransferLimits {
    long timeoutSeconds = 0;  // the whole transfer; 0: no limit
    long lowSpeedSeconds = kDefaultLowSpeedSeconds;
    std::int64_t maxBytes = 0;  // more is aborted at once; 0: no bound
};

enum class FetchStatus { Ok, Timeout, TooLarge, Failed, SinkFailed, Certificate };

struct FetchResult {
    FetchStatus status;
    std::string text;  // why it failed; never holds a secret
    // libcurl's codes of a remote transfer; 0 for a local copy.
    int curlCode = 0;
    long httpStatus = 0;
    long proxyStatus = 0;
    int failedPeerCheck = 0;  // zvtls::FailedPeerCheck after libcurl 60
    // The validator of the answer (strong ETag, else Last-Modified); empty
    // when it named none.
    std::string validator{};
    // A request for the rest of the file answered with another range.
    bool rangeRefused = false;
};

// A remote transfer that goes on from bytes an earlier answer left, asked
// with Range and If-Range and judged by judgeResumedAnswer.
struct ResumePoint {
    std::int64_t offset = 0;  // 0: the whole file
    std::string validator;    // of the earlier answer; sent as If-Range
    // The server sent the whole file instead: what was written goes; false
    // stops the transfer.
    std::function<bool()> startOver;
    // Told the answer's validator before its first byte goes to the sink.
    std::function<void(const std::string&)> onValidator;
};

// A catalog or file location, checked.
struct Source {
    enum Kind { Https, Local, Refused };
    Kind kind = Refused;
    std::string location;  // the URL or the local path
    std::string why;       // Refused: the reason
};

// The catalog location of the connectivity file: an https URL, a local path
// or a file URL. Plain HTTP and other schemes are refused.
Source catalogSource(const std::string& location);
// A source named by a catalog, relative ones resolved against base (the
// catalog's location: a URL as libcurl resolves a reference, a path by its
// directory). A catalog read over the network
// may name HTTPS sources only; a local one also local paths and file URLs.
Source catalogFileSource(const std::string& named, const std::string& base);

// Takes the bytes of a transfer; false stops it. A remote transfer also asks
// it with no bytes (null, 0) now and then while it runs.
typedef std::function<bool(const char*, size_t)> Sink;

// A source made ready to read. A local file is opened and checked on open(),
// so that a refused source is known before anything is written.
class SourceReader {
public:
    // False, with why, for a refused source and for a local file that is not
    // a regular file (links at a local path are followed as links says).
    bool open(const Source& source, LinkPolicy links, std::string& why);
    bool isRemote() const { return source.kind == Source::Https; }

    // Feeds the source's bytes to sink (false from sink stops the transfer).
    // handle is used for remote sources and may be null for local ones.
    // A remote source goes on from resume.offset when the server still has
    // that answer; the bound of the limits holds over the whole file. A local
    // one is always read whole (resume.offset must be 0).
    FetchResult fetch(const ConnectionSettings& settings, CURL* handle, const TransferLimits& limits,
                      const ResumePoint& resume, const Sink& sink);

private:
    Source source;
    UniqueFd file;
};

}  // namespace detail
}  // namespace orvl
