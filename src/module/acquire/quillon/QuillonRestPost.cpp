#include "QuillonRestPost.hpp"

#include <string>
#include <utility>

#include "Log.hpp"
#include "answerBound.hpp"
#include "certificateText.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "buildConfig.hpp"
#include "codeMapping.hpp"
#include "configItems.hpp"
#include "curlOwners.hpp"
#include "curlSetup.hpp"
#include "curlText.hpp"
#include "transferFailure.hpp"
#include "quillonTransfer.hpp"

using zvfile::setOption;

namespace {

// The caller's endpoint, else the configured one unless it is absent, empty
// or "NONE", else the built-in one.
std::string serviceEndpoint(const VarnelUpdateOrderContext& context)
{
    if (!context.getServiceLocation().empty()) {
        KLOG(3) << "Use the URL the caller set.";
        return context.getServiceLocation();
    }
    const std::string value = Korvex::config_items::serverUrl();
    if (!value.empty()) {
        KLOG(3) << "Use the URL in the configuration file.";
        return value;
    }
    KLOG(3) << "Use the default server URL.";
    return ZEVAVORURI_QUILLON_URL;
}

void setPostProxy(CURL* curl, const NetProxy& proxy)
{
    // With no option set, libcurl still honours proxy variables of the environment such as
    // https_proxy.
    if (!proxy.enabled) {
        return;
    }
    // Port 0 means no port was given, so the flag is false and the address is built without one.
    const std::string address = quillon::proxyAddress(proxy, proxy.port != 0);
    KLOG(3) << "The proxy host: " << zvfile::maskUrl(address);
    setOption(curl, CURLOPT_PROXY, address);
    quillon::setProxyCredentials(curl, proxy);
    if (proxy.proxyInsecure) {
        KLOG(4) << "--proxy-insecure";
    } else if (!proxy.proxyCACert.empty()) {
        KLOG(4) << "The proxy pem certs path is:" << proxy.proxyCACert;
    }
    quillon::setProxyTls(curl, proxy);
}

int postFailure(CURLcode rc)
{
    KLOG(1) << "Libcurl error retrun code: " << static_cast<int>(rc);
    const Korvex::TransferFailure failure = Korvex::postTransferFailure(rc);
    // Some curl codes may have no text of their own; for those the number logged above is the only
    // trace.
    if (failure.text != nullptr) {
        KLOG(1) << failure.text;
    }
    return failure.code;
}

// One exchange; the handle and header list are gone when it returns.
int exchange(const VarnelUpdateOrderContext& context, const std::string& request, std::string& response,
             Korvex::QueryFacts& facts)
{
    zvfile::StringList headers = zvfile::makeHeaderList({"Accept:application/json", "Content-Type:application/json"});
    zvfile::EasyHandle handle(headers ? curl_easy_init() : nullptr);
    if (!handle) {
        KLOG(1) << "failed to init curl structure.";
        return Korvex::ERR_INIT_CURL;
    }
    CURL* curl = handle.get();
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setOption(curl, CURLOPT_POSTFIELDS, request);
    setPostProxy(curl, context.getProxy());
    const std::string endpoint = serviceEndpoint(context);
    facts.endpoint = zvfile::maskUrl(endpoint);
    if (context.getInsecure()) {
        KLOG(4) << "--insecure";
    }
    quillon::setServerTls(curl, context.getInsecure(), context.getCACert());
    KLOG(4) << "Set CURLOPT_CONNECTTIMEOUT to 2 mins ";
    setOption(curl, CURLOPT_CONNECTTIMEOUT, 120L);
    setOption(curl, CURLOPT_URL, endpoint);
    KLOG(3) << "Server URL used is: " << zvfile::maskUrl(endpoint);
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // The endpoint is the operator's; where the service redirects the query
    // (with the preview account in it) is not: only to HTTPS.
#if LIBCURL_VERSION_NUM >= 0x075500
    setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, std::string("https"));
#else
    setOption(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    setOption(curl, CURLOPT_WRITEFUNCTION, &QuillonRestPost::write_data);
    setOption(curl, CURLOPT_WRITEDATA, static_cast<const void*>(&response));
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    // A service that accepts and then stops answering must not hold the
    // acquisition for ever.
    quillon::setLowSpeedLimit(curl, context.getLowSpeedTime());
    KLOG(4) << "Before call  curl_easy_perform";
    zvfile::ErrorDetail detail(curl);
    const CURLcode rc = curl_easy_perform(curl);
    KLOG(4) << "After call  curl_easy_perform";
    if (rc == CURLE_WRITE_ERROR) {
        // The only writer refuses past the bound: the answer is refused as
        // one that is no query answer, as the orv catalog is.
        facts.reason = zvbound::answerTooLargeText("The service's answer") + "; the transfer was aborted";
        KLOG(1) << facts.reason;
        return Korvex::ERR_READ_JSON;
    }
    if (rc != CURLE_OK) {
        // The facts carry the endpoint: the reason does not say it again.
        facts.reason = zvfile::transferFailureText(curl, rc, detail, endpoint, zvfile::UrlInText::OnlyWhenRedirected);
        facts.failure =
            Korvex::transferFailureFacts(rc, zvfile::lastHttpStatus(curl), zvfile::lastProxyStatus(curl));
        if (rc == CURLE_PEER_FAILED_VERIFICATION)
            facts.failure.tlsCheck = Korvex::tlsCheckFailed(static_cast<int>(zvtls::failedPeerCheck(curl)));
    } else {
        facts.failure.httpStatus = zvfile::lastHttpStatus(curl);
    }
    return rc == CURLE_OK ? Korvex::ERR_SUCCESS : postFailure(rc);
}

}  // namespace

size_t QuillonRestPost::write_data(char* data, size_t size, size_t count, void* userdata)
{
    const size_t bytes = size * count;
    if (userdata == nullptr) {
        return bytes;
    }
    // Short of the whole piece, libcurl stops the transfer.
    return zvbound::appendAnswerPiece(*static_cast<std::string*>(userdata), data, bytes) ? bytes : 0;
}

int QuillonRestPost::RestApiPost(const VarnelUpdateOrderContext& context, const QueryParameter& query,
                                 QuillonQueryResult& result, Korvex::QueryFacts* facts)
{
    Korvex::QueryFacts ignored;
    Korvex::QueryFacts& told = facts != nullptr ? *facts : ignored;
    std::string request;
    if (!JsonInterface::GenerateJsonStr(query, request)) {
        KLOG(3) << "failed to generate Json string according to queryparameters.";
        told.reason = "The query could not be written";
        told.failure.kind = Korvex::FAILURE_OTHER;
        return Korvex::ERR_WRITE_JSON;
    }
    KLOG(3) << "successfully generate Json string according to queryparameters.";
    KLOG(3) << "Request: \n" << zvfile::maskUserInfo(request) << "\n";
    if (context.keepsDocuments()) {
        told.request = zvfile::maskUserInfo(request);
    }

    std::string response;
    const int rc = exchange(context, request, response, told);
    if (rc != Korvex::ERR_SUCCESS) {
        return rc;
    }
    if (context.keepsDocuments()) {
        told.answer = zvfile::maskAnswerTokens(response);
        KLOG(3) << "Response: \n" << told.answer << "\n";
    } else {
        KLOG(3) << "Response: \n" << zvfile::maskAnswerTokens(response) << "\n";
    }
    if (!JsonInterface::ParseJson(std::move(response), result, context.printsFixIdsNotFound())) {
        KLOG(1) << "Failed to generate query result by parsing Json string.";
        told.reason = "The service's answer is not a query answer";
        // An error status with a page instead of an answer is told as the status.
        told.failure.kind = told.failure.httpStatus >= 400 ? Korvex::FAILURE_HTTP_STATUS : Korvex::FAILURE_ANSWER;
        return Korvex::ERR_READ_JSON;
    }
    KLOG(3) << "Generate query result successfully by parsing Json string.";
    return Korvex::ERR_SUCCESS;
}
