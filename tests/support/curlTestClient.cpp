/*
 * Wraps one libcurl easy handle behind chained setters. The constructor creates the handle and
 * points its error buffer and write callback at a heap-allocated State; the setters store options
 * in the handle, and perform runs the transfer and copies out what State collected. Options stay
 * on the handle, so a second perform repeats the request with them. A moved-from object has no
 * State left and may only be destroyed or assigned to.
 */
#include "curlTestClient.hpp"

#include <stdexcept>

namespace zvtest {

// libcurl keeps raw pointers to this object and to its error array. Living on the heap, it keeps
// its address when the CurlRequest that owns it is moved.
struct CurlRequest::State {
    struct EasyFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
    struct ListFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
    std::unique_ptr<CURL, EasyFree> easy;
    std::unique_ptr<curl_slist, ListFree> headers;
    std::string body;
    Sink sink;
    char error[CURL_ERROR_SIZE] = "";

    // libcurl aborts the transfer with CURLE_WRITE_ERROR when fewer than n bytes are reported as
    // taken. A sink's answer is passed on unchanged, and body then stays empty.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        std::size_t n = size * count;
        if (self->sink) return self->sink(data, n);
        self->body.append(data, n);
        return n;
    }
};

CurlRequest::CurlRequest(const std::string& url) : s_(std::make_unique<State>()) {
    s_->easy.reset(curl_easy_init());
    if (!s_->easy) throw std::runtime_error("curl_easy_init failed");
    CURL* h = s_->easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a test process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s_->error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, s_.get());
    // No proxy from the environment: tests say exactly which one they use.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
}

// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
CurlRequest::~CurlRequest() = default;
CurlRequest::CurlRequest(CurlRequest&&) noexcept = default;
CurlRequest& CurlRequest::operator=(CurlRequest&&) noexcept = default;

CURL* CurlRequest::handle() { return s_->easy.get(); }

CurlRequest& CurlRequest::caFile(const std::string& path) {
    curl_easy_setopt(handle(), CURLOPT_CAINFO, path.c_str());
    return *this;
}

CurlRequest& CurlRequest::insecure() {
    curl_easy_setopt(handle(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle(), CURLOPT_SSL_VERIFYHOST, 0L);
    return *this;
}

CurlRequest& CurlRequest::header(const std::string& line) {
    // Appending to a non-empty list returns the same head, so the old pointer must be released
    // first: a plain reset(next) would free the list just extended. On failure the old list is
    // untouched and still owned.
    curl_slist* next = curl_slist_append(s_->headers.get(), line.c_str());
    if (next == nullptr) throw std::runtime_error("curl_slist_append failed");
    s_->headers.release();
    s_->headers.reset(next);
    curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, next);
    return *this;
}

CurlRequest& CurlRequest::post(const std::string& body) {
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. Without it
    // libcurl would measure the body with strlen, and a 3-byte body with a NUL in the middle would
    // be sent as 1 byte.
    curl_easy_setopt(handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    return *this;
}

CurlRequest& CurlRequest::method(const std::string& name) {
    // Replaces only the method word; post() followed by method("PUT") still sends the body.
    curl_easy_setopt(handle(), CURLOPT_CUSTOMREQUEST, name.c_str());
    return *this;
}

CurlRequest& CurlRequest::noBody() {
    curl_easy_setopt(handle(), CURLOPT_NOBODY, 1L);
    return *this;
}

CurlRequest& CurlRequest::credentials(const std::string& user, const std::string& password) {
    curl_easy_setopt(handle(), CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle(), CURLOPT_PASSWORD, password.c_str());
    return *this;
}

CurlRequest& CurlRequest::proxy(const std::string& url) {
    curl_easy_setopt(handle(), CURLOPT_PROXY, url.c_str());
    return *this;
}

CurlRequest& CurlRequest::proxyCredentials(const std::string& user, const std::string& password) {
    curl_easy_setopt(handle(), CURLOPT_PROXYUSERNAME, user.c_str());
    curl_easy_setopt(handle(), CURLOPT_PROXYPASSWORD, password.c_str());
    return *this;
}

CurlRequest& CurlRequest::tunnel() {
    curl_easy_setopt(handle(), CURLOPT_HTTPPROXYTUNNEL, 1L);
    return *this;
}

CurlRequest& CurlRequest::followRedirects(long maxRedirects) {
    curl_easy_setopt(handle(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle(), CURLOPT_MAXREDIRS, maxRedirects);
    return *this;
}

CurlRequest& CurlRequest::lowSpeed(long bytesPerSecond, long seconds) {
    curl_easy_setopt(handle(), CURLOPT_LOW_SPEED_LIMIT, bytesPerSecond);
    curl_easy_setopt(handle(), CURLOPT_LOW_SPEED_TIME, seconds);
    return *this;
}

CurlRequest& CurlRequest::timeout(std::chrono::milliseconds limit) {
    curl_easy_setopt(handle(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    return *this;
}

CurlRequest& CurlRequest::failOnError() {
    // A status of 400 or more then makes perform report CURLE_HTTP_RETURNED_ERROR instead of
    // CURLE_OK.
    curl_easy_setopt(handle(), CURLOPT_FAILONERROR, 1L);
    return *this;
}

CurlRequest& CurlRequest::sink(Sink s) {
    s_->sink = std::move(s);
    return *this;
}

CurlResult CurlRequest::perform() {
    CurlResult r;
    // Cleared so that a repeated perform does not append to the previous body or show an old error
    // text.
    s_->body.clear();
    s_->error[0] = '\0';
    r.code = curl_easy_perform(handle());
    curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(handle(), CURLINFO_HTTP_CONNECTCODE, &r.connectStatus);
    r.body = s_->body;
    r.error = s_->error;
    return r;
}

}  // namespace zvtest
