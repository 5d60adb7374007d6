/*
 * Decides where a catalog or file may be read from, and moves its bytes into a caller's sink. The
 * source functions turn text into a Source that is local, HTTPS or refused with a reason;
 * SourceReader::open takes that Source and must come before fetch. fetch wraps the sink in a byte
 * count, then reads a local file with read(2) or runs a libcurl transfer. During a transfer the
 * libcurl callbacks share one SinkState, whose flags later tell remoteResult why the transfer
 * ended. Failures come back as values with a text for the reader.
 */
#include "transfer.hpp"

#include "certificateText.hpp"
#include "urlParts.hpp"
#include "httpResume.hpp"

#include <errno.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <chrono>
#include <thread>

namespace orvl {
namespace detail {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
const char* const kNetworkCatalogSources = "a catalog read over the network may name HTTPS sources only";

// The kind is left at its default here, and the reason goes into why, which SourceReader::open
// hands to its caller.
Source refused(const std::string& location, const std::string& why)
{
    Source source;
    source.location = location;
    source.why = why;
    return source;
}

Source accepted(Source::Kind kind, const std::string& location)
{
    Source source;
    source.kind = kind;
    source.location = location;
    return source;
}

// The scheme of a URL in lower case; empty when the text names none (a
// local path).
std::string schemeOf(const std::string& text)
{
    if (!zvurl::namesScheme(text)) {
        return std::string();
    }
    zvurl::UrlParts parts;
    std::string why;
    // A URL that does not parse gives an empty scheme too, just as a local path does.
    return zvurl::parseUrl(text, zvurl::UrlRules(), parts, why) ? parts.scheme : std::string();
}

// file:///path, file://localhost/path or file:/path; its escapes decoded,
// as libcurl would open it.
Source fileUrlSource(const std::string& url)
{
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(url, zvurl::UrlRules{{"file"}, ""}, parts, why)) {
        return refused(url, "a file URL must name a path on this host");
    }
    const std::string path = parts.decodedPath();
    // The check is made on the decoded path, as an escape can bring in a NUL. A C call would stop
    // there: "/a", NUL, "b" would open "/a".
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return refused(url, "a file URL must name an absolute path");
    }
    return accepted(Source::Local, path);
}

// Local sources are read with read(2) and timed here.
class LocalCopy {
public:
    // Keeps a reference to the limits and does not own the descriptor; both must outlive the call
    // to run.
    LocalCopy(int fd_, const TransferLimits& limits_) : fd(fd_), limits(limits_) {}

    // Reads from the descriptor's current position to its end, in chunks of up to 64 KiB. Unlike a
    // remote transfer, it does not call the sink without bytes.
    FetchResult run(const Sink& sink)
    {
        const size_t chunk = 64 * 1024;
        std::unique_ptr<char[]> buffer(new char[chunk]);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            ssize_t got = ::read(fd, buffer.get(), chunk);
            // A signal came before any data was read; nothing is lost by asking again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return FetchResult{FetchStatus::Failed, "cannot read the source file"};
            }
            if (got == 0) {
                return FetchResult{FetchStatus::Ok, std::string()};
            }
            if (!sink(buffer.get(), static_cast<size_t>(got))) {
                return FetchResult{FetchStatus::SinkFailed, "cannot write the file"};
            }
            // The time is looked at after each chunk the sink took, so a single read that blocks
            // is not cut short. A limit of 0 means no limit.
            if (limits.timeoutSeconds > 0 &&
                std::chrono::steady_clock::now() - start >= std::chrono::seconds(limits.timeoutSeconds)) {
                return FetchResult{FetchStatus::Timeout,
                                   "not complete within " + std::to_string(limits.timeoutSeconds) + " s"};
            }
        }
    }

private:
    int fd;
    const TransferLimits& limits;
};

// Passed to the libcurl callbacks as their user pointer. It holds only pointers to objects in
// fetchRemote and its caller, so it is good for one transfer.
struct SinkState {
    const Sink* sink;
    bool failed = false;
    const ResumePoint* resume = nullptr;
    const zvfile::ResponseHeaders* headers = nullptr;
    std::int64_t declared = 0;  // the whole file's bytes; 0: not known
    bool judged = false;
    bool rangeRefused = false;
};

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
typedef std::unique_ptr<curl_slist, HeaderListDeleter> HeaderList;

// The answer at its first body byte: a resumed request goes on, starts the
// file over or is refused by the rule the library's own transfers apply.
bool acceptAnswer(SinkState& state)
{
    // Set before the verdict, so the answer is judged once per transfer, whatever comes of it.
    state.judged = true;
    const ResumePoint& resume = *state.resume;
    if (resume.offset > 0) {
        switch (zvfile::judgeResumedAnswer(*state.headers, resume.offset, state.declared)) {
        case zvfile::ResumedAnswer::GoesOn:
            break;
        case zvfile::ResumedAnswer::StartsOver:
            // Without a way to drop the bytes already stored, the new file would be added behind
            // the old part, so the transfer ends here. It is then reported as a sink failure, as
            // rangeRefused stays false.
            if (!resume.startOver || !resume.startOver()) {
                return false;
            }
            break;
        case zvfile::ResumedAnswer::Refused:
            state.rangeRefused = true;
            return false;
        }
    }
    // Reached only once the answer is accepted, after a possible start over, so the validator
    // belongs to the bytes about to be stored.
    if (resume.onValidator) {
        resume.onValidator(state.headers->validator());
    }
    return true;
}

// Returning fewer bytes than were delivered makes libcurl end the transfer with a write error. The
// failed flag records that the stop came from this side.
size_t writeToSink(char* data, size_t size, size_t count, void* user)
{
    SinkState* state = static_cast<SinkState*>(user);
    size_t bytes = size * count;
    if (!state->judged && !acceptAnswer(*state)) {
        state->failed = true;
        return 0;
    }
    if (!(*state->sink)(data, bytes)) {
        state->failed = true;
        return 0;
    }
    return bytes;
}

// The sink is asked with no bytes while nothing arrives, so that it can end
// a stalled transfer too.
int pollSink(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    SinkState* state = static_cast<SinkState*>(user);
    // A sink must therefore accept a null pointer with size 0 and take it as a question, not as
    // the end of the data. A result other than 0 makes libcurl abort.
    if (!(*state->sink)(nullptr, 0)) {
        state->failed = true;
        return 1;
    }
    return 0;
}

std::string proxyUrl(const ConnectionSettings& settings)
{
    std::string host = settings.proxyHost;
    if (host.find(':') != std::string::npos && host[0] != '[') {
        host = "[" + host + "]";
    }
    return "http://" + host + ":" + std::to_string(settings.proxyPort);
}

void applyLimits(CURL* curl, const TransferLimits& limits)
{
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // For libcurl 0 means no total time limit, so negative values are mapped to it. The low speed
    // pair below still ends a transfer that stalls.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.timeoutSeconds > 0 ? limits.timeoutSeconds : 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    if (limits.maxBytes > 0) {
        // Refused up front when the announced length is larger.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    }
}

void applySettings(CURL* curl, const ConnectionSettings& settings)
{
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
    // its other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Catalogs and files come over HTTPS only, redirects included.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Makes a status of 400 or more an error, so that the body of an error page is not stored as
    // if it were the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host asked for, in addition to the chain
    // check above.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    if (settings.proxyEnabled && !settings.proxyHost.empty()) {
        // libcurl copies string options, so the temporary string may go away after the call.
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl(settings).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!settings.proxyUser.empty()) {
            // Separate options: a ':' in the user name cannot shift the split.
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        }
    } else {
        // Never a proxy from the environment: only the configured one.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
}

std::string timeoutText(const TransferLimits& limits)
{
    std::string text = "slower than " + std::to_string(kLowSpeedBytesPerSecond) + " bytes/s for " +
                       std::to_string(limits.lowSpeedSeconds) + " s";
    if (limits.timeoutSeconds > 0) {
        text = "not complete within " + std::to_string(limits.timeoutSeconds) + " s, or " + text;
    }
    return text;
}

// Turns the end of a transfer into one status and text. The order of the checks matters, as
// several causes end in the same curl code and more than one flag can be set.
FetchResult remoteResult(CURL* curl, CURLcode rc, const SinkState& state, const TransferLimits& limits,
                         const char* detail)
{
    if (rc == CURLE_OK) {
        return FetchResult{FetchStatus::Ok, std::string()};
    }
    // Comes before the sink check: writeToSink sets failed for a refused range as well, and the
    // text would then blame the local file.
    if (state.rangeRefused) {
        return FetchResult{FetchStatus::Failed,
                           "the server answered the request for the rest from byte " +
                               std::to_string(state.resume->offset) + " with status " +
                               std::to_string(state.headers->status) + " and another range"};
    }
    const bool sinkFailed = state.failed;
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        return FetchResult{FetchStatus::TooLarge, "the server announced more"};
    }
    // The flag is asked, not the curl code, because a sink can stop a transfer from the write
    // callback or from the progress callback, and each gives its own code.
    if (sinkFailed) {
        return FetchResult{FetchStatus::SinkFailed, "cannot write the file"};
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        return FetchResult{FetchStatus::Timeout, timeoutText(limits)};
    }
    if (zvtls::isCertificateFailure(rc)) {
        return FetchResult{FetchStatus::Certificate, zvtls::certificateFailureText(rc, detail)};
    }
    std::string text = curl_easy_strerror(rc);
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        text += " (" + std::to_string(status) + ")";
    }
    return FetchResult{FetchStatus::Failed, text};
}

// Runs one blocking transfer on a handle the caller owns. Pointers to local objects are set on the
// handle, so the order of the steps after the transfer matters.
FetchResult fetchRemote(const std::string& url, const ConnectionSettings& settings, CURL* curl,
                        const TransferLimits& limits, const ResumePoint& resume, const Sink& sink)
{
    if (curl == nullptr) {
        return FetchResult{FetchStatus::Failed, "no transfer handle"};
    }
    // A reset keeps the handle's connections but none of its last options.
    curl_easy_reset(curl);
    applySettings(curl, settings);
    applyLimits(curl, limits);
    zvfile::ResponseHeaders answer;
    zvfile::collectResponseHeaders(curl, &answer);
    SinkState state;
    state.sink = &sink;
    state.resume = &resume;
    state.headers = &answer;
    // The byte bound also serves as the file's full size when a resumed answer is judged.
    state.declared = limits.maxBytes;
    HeaderList headers;
    // An open range: offset 400 gives "400-", from byte 400 to the end.
    const std::string range = std::to_string(resume.offset) + "-";
    if (resume.offset > 0) {
        // The rest only, of the same answer: If-Range makes a server whose
        // file changed send the whole new one. Never a range without it.
        const std::string ifRange = "If-Range: " + resume.validator;
        // libcurl does not copy this list, so it is held here until the transfer is over. The
        // append gives null when memory runs out, which is checked with the validator below.
        headers.reset(curl_slist_append(nullptr, ifRange.c_str()));
        if (resume.validator.empty() || !headers) {
            return FetchResult{FetchStatus::Failed, "no validator to go on from"};
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, pollSink);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    // Without this libcurl does not call pollSink at all.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = curl_easy_perform(curl);
    // The handle keeps the pointer it was given, and the array ends with this function.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // Before the password leaves the handle: the check goes the same way.
    const zvtls::FailedPeerCheck peerCheck =
        rc == CURLE_PEER_FAILED_VERIFICATION ? zvtls::failedPeerCheck(curl) : zvtls::FailedPeerCheck::Unknown;
    // The password must not stay in the handle after the transfer.
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
    // The list is freed on return, so the handle must not go on pointing to it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    FetchResult result = remoteResult(curl, rc, state, limits, detail);
    // Filled in for failed transfers too, so a caller can see the validator and codes of an answer
    // that broke off.
    result.validator = answer.validator();
    result.rangeRefused = state.rangeRefused;
    result.curlCode = static_cast<int>(rc);
    result.failedPeerCheck = static_cast<int>(peerCheck);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &result.proxyStatus);
    return result;
}

}  // namespace

ConnectionSettings::~ConnectionSettings()
{
    // Indexing the first character needs a password that is not empty. OPENSSL_cleanse is used
    // because a plain memset just before the memory is released may be optimized away.
    if (!proxyPassword.empty()) {
        OPENSSL_cleanse(&proxyPassword[0], proxyPassword.size());
    }
}

// Judges the text alone and opens nothing. Text without a scheme is taken as a local path, whether
// or not it exists.
Source catalogSource(const std::string& location)
{
    if (!zvurl::namesScheme(location)) {
        return accepted(Source::Local, location);
    }
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(location, zvurl::UrlRules(), parts, why)) {
        return refused(location, why);
    }
    const std::string& scheme = parts.scheme;
    if (scheme == "https") {
        return accepted(Source::Https, location);
    }
    if (scheme == "http") {
        return refused(location, "plain HTTP is not allowed, only HTTPS");
    }
    if (scheme == "file") {
        return fileUrlSource(location);
    }
    return refused(location, "the scheme " + scheme + ": is not supported");
}

// Resolves a name against the catalog's base, then applies the rule for network catalogs to the
// outcome. For the base "/srv/cat/index.json", "a.bin" becomes "/srv/cat/a.bin".
Source catalogFileSource(const std::string& named, const std::string& base)
{
    const bool networkCatalog = schemeOf(base) == "https";
    Source source;
    std::string resolved;
    std::string why;
    if (zvurl::namesScheme(named)) {
        source = catalogSource(named);
    } else if (!named.empty() && named[0] == '/' && !(networkCatalog && named.compare(0, 2, "//") == 0)) {
        // An absolute path; over the network only "//host/x" names a host.
        source = accepted(Source::Local, named);
    } else if (!zvurl::namesScheme(base)) {
        // With no slash in the base, rfind gives npos and adding 1 wraps to 0, so the directory
        // part is empty and the name stays relative.
        source = catalogSource(base.substr(0, base.rfind('/') + 1) + named);
    } else if (zvurl::resolveUrl(base, named, resolved, why)) {
        source = catalogSource(resolved);
    } else {
        source = refused(named, why);
    }
    // Checked on the resolved source, so it covers absolute paths and file URLs alike. A catalog
    // read over HTTPS that names "/etc/x" is refused, not resolved against its host.
    if (networkCatalog && source.kind == Source::Local) {
        return refused(named, kNetworkCatalogSources);
    }
    return source;
}

// For an HTTPS source nothing is contacted here; the connection is made in fetch. The link policy
// matters for local files only.
bool SourceReader::open(const Source& source_, LinkPolicy links, std::string& why)
{
    source = source_;
    // Closes the file of an earlier open, so a refused source cannot leave the old one readable.
    file.reset();
    if (source.kind == Source::Refused) {
        why = source.why;
        return false;
    }
    if (source.kind == Source::Local) {
        file = openRegularFile(source.location, links, why);
        if (!file.valid()) {
            why = source.location + " " + why;
            return false;
        }
    }
    return true;
}

// Needs a successful open first. A local file is read on from where its descriptor stands, so open
// it again before a second fetch.
FetchResult SourceReader::fetch(const ConnectionSettings& settings, CURL* handle, const TransferLimits& limits,
                                const ResumePoint& resume, const Sink& sink)
{
    if (resume.offset > 0 && !isRemote()) {
        return FetchResult{FetchStatus::Failed, "a local source is always read whole"};
    }
    // The bound is the whole file's: the bytes already there count, and
    // a server that sends the whole file again starts the count over.
    std::int64_t total = resume.offset;
    ResumePoint counted = resume;
    // Calls the caller's function through resume, not through counted, which would call itself.
    // The lambda is set even if the caller gave none, so that case is tested inside.
    counted.startOver = [&total, &resume]() {
        total = 0;
        return resume.startOver && resume.startOver();
    };
    bool tooLarge = false;
    // With a bound of 1000 and an offset of 400, 600 more bytes pass and the next one is refused
    // before it reaches the sink. A poll with size 0 leaves the count unchanged.
    Sink bounded = [&](const char* data, size_t size) {
        if (limits.maxBytes > 0 && total + static_cast<std::int64_t>(size) > limits.maxBytes) {
            tooLarge = true;
            return false;
        }
        total += static_cast<std::int64_t>(size);
        return sink(data, size);
    };
    // Stands when the source is not remote and no file is open.
    FetchResult result{FetchStatus::Failed, "the source was not opened"};
    if (isRemote()) {
        result = fetchRemote(source.location, settings, handle, limits, counted, bounded);
    } else if (file.valid()) {
        result = LocalCopy(file.get(), limits).run(bounded);
    }
    // Our own refusal comes back from the transfer as a sink failure; the flag turns it into
    // TooLarge, with the same text as for a length the server announced.
    if (tooLarge || result.status == FetchStatus::TooLarge) {
        return FetchResult{FetchStatus::TooLarge,
                           "more than " + std::to_string(limits.maxBytes) + " bytes; the transfer was aborted"};
    }
    return result;
}

}  // namespace detail
}  // namespace orvl
