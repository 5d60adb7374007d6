/*
 * Validates the base address that "/files/NAME" is to follow, throwing at the first rule broken
 * and otherwise returning the text without its trailing slashes.
 */
#include "filesBaseUrl.hpp"

#include "urlParts.hpp"
#include "urlPassword.hpp"

#include <stdexcept>

namespace zvcli {

std::string checkedFilesBaseUrl(const std::string& url)
{
    refusePasswordInUrl(url, "");
    zvurl::UrlParts parts;
    std::string why;
    // The library fetches sources over HTTPS only.
    if (!zvurl::parseUrl(url, zvurl::UrlRules{{"https"}, ""}, parts, why)) throw std::invalid_argument(why);
    if (parts.host.empty()) throw std::invalid_argument("names no host");
    if (parts.hasPassword) throw std::invalid_argument(passwordRefusal(""));
    if (parts.hasUserInfo) throw std::invalid_argument("user information is refused");
    if (!parts.query.empty() || !parts.fragment.empty() || url.find_first_of("?#") != std::string::npos)
        throw std::invalid_argument("a query or fragment cannot be followed by /files/NAME");
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace zvcli
