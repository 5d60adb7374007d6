#include "versionText.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace zvcli {

std::string versionText()
{
    // The tool and the library are built from one tree: both carry the
    // project's version, which the build hands to this file.
    std::string text = "zevavoruri " ZEVAVORURI_VERSION "\n";
    text += "libzevavoruri " ZEVAVORURI_VERSION "\n";
    // The versions found at run time, not the headers built against.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    text += std::string("libcurl ") + curl->version;
    if (curl->ssl_version != nullptr) text += std::string(" (") + curl->ssl_version + ")";
    text += "\n";
    text += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
    return text;
}

std::string toolNameAndVersion()
{
    return "zevavoruri " ZEVAVORURI_VERSION;
}

}  // namespace zvcli
