#include "filesBaseUrl.hpp"

#include "urlPassword.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zvcli {
namespace {

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string checkedFilesBaseUrl(const std::string& url)
{
    const std::string scheme = "https://";
    if (lower(url.substr(0, scheme.size())) != scheme)
        throw std::invalid_argument("must be an https URL (the library refuses plain http sources)");
    const std::string rest = url.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find('/'));
    if (authority.empty()) throw std::invalid_argument("names no host");
    refusePasswordInUrl(url, "");
    if (authority.find('@') != std::string::npos) throw std::invalid_argument("user information is refused");
    if (url.find_first_of("?#") != std::string::npos)
        throw std::invalid_argument("a query or fragment cannot be followed by /files/NAME");
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        throw std::invalid_argument("white space or control characters");
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace zvcli
