#include "curlSetup.hpp"

#include "Ipmanip.hpp"
#include "Log.hpp"

namespace zvfile {
namespace {

const char* optionName(CURLoption option)
{
    const curl_easyoption* info = curl_easy_option_by_id(option);
    return info != nullptr ? info->name : "unknown";
}

void checkOption(CURLcode rc, CURLoption option)
{
    if (rc != CURLE_OK) {
        KLOG(2) << "libcurl refused option CURLOPT_" << optionName(option) << ": " << curl_easy_strerror(rc);
    }
}

// Once per process; a failure is logged here, and each handle then fails on
// its own.
CURLcode setUpCurl()
{
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        KLOG(1) << "libcurl could not be set up: " << curl_easy_strerror(result);
    }
    return result;
}

}  // namespace

void initCurl()
{
    static const CURLcode result = setUpCurl();
    (void)result;
}

EasyHandle newEasyHandle()
{
    initCurl();
    return EasyHandle(curl_easy_init());
}

ShareHandle newShareHandle()
{
    initCurl();
    return ShareHandle(curl_share_init());
}

void setOption(CURL* curl, CURLoption option, long value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

void setOption(CURL* curl, CURLoption option, const std::string& value)
{
    checkOption(curl_easy_setopt(curl, option, value.c_str()), option);
}

void setOption(CURL* curl, CURLoption option, const void* value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

void setOption(CURL* curl, CURLoption option, curl_write_callback value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

std::string proxyAddress(const std::string& host, int port, const std::string& protocol, bool withPort)
{
    std::string address = Korvex::Ipmanip::is_ipv6(host) ? "[" + host + "]" : host;
    if (withPort) {
        address += ":" + std::to_string(port);
    }
    if (!protocol.empty()) {
        address = protocol + "://" + address;
    }
    return address;
}

void setProxyCredentials(CURL* curl, const std::string& user, const std::string& password)
{
    if (user.empty()) {
        return;
    }
    setOption(curl, CURLOPT_PROXYUSERNAME, user);
    setOption(curl, CURLOPT_PROXYPASSWORD, password);
}

void setProxyTls(CURL* curl, bool insecure, const std::string& caCert, const std::string& host)
{
    if (insecure) {
        setOption(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        setOption(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
        return;
    }
    if (!caCert.empty()) {
        setOption(curl, CURLOPT_PROXY_CAINFO, caCert);
    }
    setOption(curl, CURLOPT_PROXY_SSL_VERIFYHOST, Korvex::Ipmanip::is_need_verify_host(host) ? 2L : 0L);
}

void setPeerTls(CURL* curl, bool insecure, const std::string& caPath)
{
    if (insecure) {
        setOption(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        setOption(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // An empty path keeps libcurl's own store (the system's CA bundle).
    if (!caPath.empty()) {
        setOption(curl, CURLOPT_CAINFO, caPath);
    }
    setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace zvfile
