#include "Uri.hpp"

#include "curlText.hpp"

#include <boost/regex.hpp>

#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace Korvex {
namespace {

// Composition flags of _get_auth, _get_host and _get_url.
const int FLAG_RMV_ETHPORT = 1;
const int FLAG_NO_AUTHORITY = 2;
const int FLAG_NO_PATH = 4;

// Every pattern is matched against the whole text (regex_match).
const char* const PATTERN_DRIVE_PATH = "^[a-zA-Z]:(/[^/]*)*?";
const char* const PATTERN_ABSOLUTE_PATH = "^(/[^/]*)+?";
const char* const PATTERN_SCHEME = "([a-zA-Z][a-zA-Z0-9+.-]*):(//.*)";
const char* const PATTERN_AUTHORITY_PATH = "//([^/]*)(/.*)?";
const char* const PATTERN_HOST_PORT = "(\\[[^\\]]*\\]|[^\\[:]*)(?::(\\d*))?";
const char* const PATTERN_ETHPORT = "(\\[[^%]+)%.*\\]";

const char* const MASKED_PASSWORD = "******";

int authorityKind(const std::string& user, const std::string& password)
{
    if (user.empty()) {
        return 0;
    }
    return password.empty() ? 1 : 2;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Step 1 of the parse: a drive letter, a colon and nothing or a "/"-path, or
// an absolute path. Boost.Regex gives up on the group repeats of the two
// patterns for texts of some tens of thousands of "/" segments (it throws
// std::runtime_error, "Ran out of stack space ..."); the plain test then
// decides what the patterns describe: "(/[^/]*)*" is any text that is empty
// or begins with "/".
bool isLocalPath(UriMatcher& matcher, const std::string& text)
{
    try {
        return matcher.match(text, PATTERN_DRIVE_PATH) || matcher.match(text, PATTERN_ABSOLUTE_PATH);
    } catch (const std::runtime_error&) {
        const bool drivePath = text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':' &&
                               (text.size() == 2 || text[2] == '/');
        const bool absolutePath = !text.empty() && text[0] == '/';
        return drivePath || absolutePath;
    }
}

std::string lowerCaseAscii(std::string text)
{
    for (std::string::iterator it = text.begin(); it != text.end(); ++it) {
        if (*it >= 'A' && *it <= 'Z') {
            *it = static_cast<char>(*it - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------- uri_error

uri_error::uri_error(const char* message) : std::invalid_argument(message) {}

uri_error::~uri_error() {}

// --------------------------------------------------------------- UriMatcher

// The subject lives here, on the heap, so that moving a matcher moves the
// pointer only and the iterators inside the match results stay valid.
struct UriMatcher::Results {
    std::string subject;
    boost::regex expression;
    bool matched;
    boost::smatch groups;

    Results() : matched(false) {}

    // The copied results would point into the other subject; matching the
    // same expression against the copy of the subject gives the same groups.
    Results(const Results& other)
        : subject(other.subject), expression(other.expression), matched(false)
    {
        if (other.matched) {
            matched = boost::regex_match(subject, groups, expression);
        }
    }

    Results& operator=(const Results&) = delete;
};

UriMatcher::UriMatcher() : results(new Results) {}

UriMatcher::~UriMatcher() {}

UriMatcher::UriMatcher(const UriMatcher& other)
    : results(other.results ? new Results(*other.results) : new Results)
{
}

UriMatcher& UriMatcher::operator=(const UriMatcher& other)
{
    if (this != &other) {
        UriMatcher copy(other);
        results.swap(copy.results);
    }
    return *this;
}

UriMatcher::UriMatcher(UriMatcher&& other) noexcept : results(std::move(other.results)) {}

UriMatcher& UriMatcher::operator=(UriMatcher&& other) noexcept
{
    results = std::move(other.results);
    return *this;
}

bool UriMatcher::match(const std::string& subject, const std::string& pattern)
{
    // A fresh state: the old results go with the old subject.
    results.reset(new Results);
    results->subject = subject;
    results->expression.assign(pattern, boost::regex::perl);
    results->matched = boost::regex_match(results->subject, results->groups, results->expression,
                                          boost::match_default);
    return results->matched;
}

std::string UriMatcher::operator[](int index) const
{
    if (!results || !results->matched || index < 0 ||
        static_cast<boost::smatch::size_type>(index) >= results->groups.size()) {
        return std::string();
    }
    const boost::ssub_match& group = results->groups[index];
    return group.matched ? group.str() : std::string();
}

// ---------------------------------------------------------------------- Uri

const Uri::noauthority_t Uri::noauthority = Uri::noauthority_t();
const Uri::rmv_ethport_t Uri::rmv_ethport = Uri::rmv_ethport_t();

Uri::Uri(const std::string& text) : port(0), authority_kind(0)
{
    _build_from(text);
}

Uri::Uri(std::string scheme_, std::string host_, unsigned short port_, std::string user_,
         std::string password_, std::string path_)
    : port(0), authority_kind(0)
{
    if (lowerCaseAscii(scheme_) == "file") {
        scheme = std::move(scheme_);
        path = std::move(path_);
        return;
    }
    if (scheme_.empty() || host_.empty()) {
        throw uri_error("Invalid arg.");
    }
    scheme = std::move(scheme_);
    user = std::move(user_);
    password = std::move(password_);
    host = std::move(host_);
    port = port_;
    path = std::move(path_);
    authority_kind = authorityKind(user, password);
}

void Uri::set_auth(const std::string& user_, const std::string& password_)
{
    user = user_;
    password = password_;
    authority_kind = authorityKind(user, password);
}

void Uri::set_host(const std::string& host_)
{
    host = host_;
}

void Uri::set_path(const std::string& path_)
{
    path = path_;
}

void Uri::set_port(unsigned int port_)
{
    port = static_cast<unsigned short>(port_ & 0xFFFFu);
}

std::string Uri::hostname() const
{
    if (!host.empty() && host[0] == '[') {
        // From the second character to the last but one; the last one is
        // dropped whatever it is.
        return host.size() < 2 ? std::string() : host.substr(1, host.size() - 2);
    }
    return host;
}

std::string Uri::join_path(const std::string& left, const std::string& right)
{
    std::string::size_type leftEnd = left.find_last_not_of('/');
    std::string::size_type rightBegin = right.find_first_not_of('/');
    std::string joined = leftEnd == std::string::npos ? std::string() : left.substr(0, leftEnd + 1);
    joined += '/';
    if (rightBegin != std::string::npos) {
        joined.append(right, rightBegin, std::string::npos);
    }
    return joined;
}

std::string Uri::get() const
{
    return _get_url(0);
}

std::string Uri::get(no_path_t) const
{
    return _get_url(FLAG_NO_PATH);
}

std::string Uri::get(noauthority_t) const
{
    return _get_url(FLAG_NO_AUTHORITY);
}

std::string Uri::get(rmv_ethport_t) const
{
    return _get_url(FLAG_RMV_ETHPORT);
}

std::string Uri::to_string() const
{
    std::string text = scheme + "://";
    if (authority_kind == 1 || authority_kind == 2) {
        text += user;
        if (authority_kind == 2) {
            text += ':';
            text += MASKED_PASSWORD;
        }
        text += '@';
    }
    text += host;
    if (port != 0) {
        text += ':';
        text += std::to_string(port);
    }
    text += path;
    return text;
}

void Uri::_build_from(const std::string& text)
{
    UriMatcher matcher;

    // 1. A local file path: a drive letter and a colon, or an absolute path.
    if (isLocalPath(matcher, text)) {
        scheme = "file";
        path = text;
        return;
    }

    // 2. The scheme, then "//" and the rest.
    if (!matcher.match(text, PATTERN_SCHEME)) {
        throw uri_error("Invalid arg when match scheme.");
    }
    scheme = matcher[1];
    const std::string rest = matcher[2];

    // 3. The authority and the path.
    if (!matcher.match(rest, PATTERN_AUTHORITY_PATH)) {
        path = rest;
        return;
    }
    path = matcher[2];
    const std::string authority = matcher[1];

    // 4. The user information.
    const std::string hostPort = _extract_auth(authority);

    // 5. The host and the port.
    if (!matcher.match(hostPort, PATTERN_HOST_PORT)) {
        throw uri_error("Invalid arg when match host.");
    }
    host = matcher[1];
    const std::string portText = matcher[2];
    const long number = std::strtol(portText.c_str(), nullptr, 10);
    port = static_cast<unsigned short>(static_cast<unsigned long>(number) & 0xFFFFu);
}

std::string Uri::_extract_auth(const std::string& authority)
{
    const std::string::size_type at = authority.rfind('@');
    if (at == std::string::npos) {
        return authority;
    }
    authority_kind = 1;
    const std::string::size_type colon = authority.find(':');
    if (colon == std::string::npos || colon > at) {
        user = authority.substr(0, at);
    } else {
        user = authority.substr(0, colon);
        password = authority.substr(colon + 1, at - colon - 1);
        authority_kind = 2;
    }
    return authority.substr(at + 1);
}

std::string Uri::_get_auth(int flags) const
{
    if ((flags & FLAG_NO_AUTHORITY) != 0 || authority_kind == 0) {
        return std::string();
    }
    std::string auth = zvfile::percentEncode(user);
    if (authority_kind == 2) {
        auth += ':';
        auth += zvfile::percentEncode(password);
    }
    auth += '@';
    return auth;
}

std::string Uri::_get_host(int flags) const
{
    if ((flags & FLAG_RMV_ETHPORT) != 0) {
        UriMatcher matcher;
        if (matcher.match(host, PATTERN_ETHPORT)) {
            return matcher[1] + "]";
        }
    }
    return host;
}

std::string Uri::_get_url(int flags) const
{
    std::string url = scheme + "://";
    url += _get_auth(flags);
    url += _get_host(flags);
    if (port != 0) {
        url += ':';
        url += std::to_string(port);
    }
    if ((flags & FLAG_NO_PATH) == 0) {
        url += path;
    }
    return url;
}

std::ostream& operator<<(std::ostream& out, const Uri& uri)
{
    return out << uri.to_string();
}

}  // namespace Korvex
