#include "curlText.hpp"

#include "curlOwners.hpp"

#include <climits>

namespace zvfile {

// curl_easy_escape and curl_easy_unescape ignore their handle on every
// platform but EBCDIC ones, so none is created (that would also start
// libcurl's global initialisation).
std::string percentEncode(const std::string& text)
{
    if (text.size() > static_cast<std::string::size_type>(INT_MAX)) {
        return std::string();
    }
    CurlText escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) {
        return std::string();
    }
    return std::string(escaped.get());
}

bool percentDecode(const std::string& text, std::string& decoded)
{
    if (text.size() > static_cast<std::string::size_type>(INT_MAX)) {
        return false;
    }
    int length = 0;
    CurlText plain(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!plain || length < 0) {
        return false;
    }
    decoded.assign(plain.get(), static_cast<std::string::size_type>(length));
    return true;
}

std::string maskUrlPassword(const std::string& text)
{
    const std::string::size_type schemeEnd = text.find("://");
    const std::string::size_type authorityBegin = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::string::size_type authorityEnd = text.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text.size();
    }
    const std::string::size_type at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityBegin || at >= authorityEnd) {
        return text;
    }
    const std::string::size_type colon = text.find(':', authorityBegin);
    if (colon == std::string::npos || colon > at) {
        return text;
    }
    return text.substr(0, colon + 1) + "******" + text.substr(at);
}

bool holdsLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace zvfile
