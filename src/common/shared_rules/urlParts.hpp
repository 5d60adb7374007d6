#pragma once

// URLs taken from outside (the command line, a catalog, a variable) split
// with libcurl's own URL parser, so that what the tool and the orv client
// library check is what libcurl will connect to: a user name with escapes,
// an IPv6 literal, a port, a path with %-escapes, a '#' or '?' read the way
// libcurl reads them. Every URL has a bound; anything past it, a control
// character, a blank, a port outside 1 to 65535 or a scheme the caller does
// not take is refused with the reason.

#include <cstddef>
#include <string>
#include <vector>

namespace zvurl {

// Far above any real service, proxy or file URL (servers refuse request
// lines much shorter than this).
constexpr std::size_t kMaxUrlLength = 8192;

struct UrlParts {
    std::string scheme;  // lower case; as libcurl reads it for a URL without one
    bool schemeWritten = true;  // false: the text named none (see UrlRules::defaultScheme)
    bool hasUserInfo = false;   // an '@' before the host, even with an empty user
    std::string user;           // percent-decoded
    bool hasPassword = false;   // the password itself is never kept here
    std::string host;           // as written, an IPv6 literal without its brackets
    bool ipv6 = false;
    std::string zone;           // an IPv6 literal's interface, decoded; empty when none
    int port = 0;               // as written; 0 when the URL names none
    int schemePort = 0;         // the scheme's own port; 0 when libcurl knows none
    std::string path;           // as written (escapes kept), from the first '/'; "/" at least
    std::string query;          // without the '?'; empty when none
    std::string fragment;       // without the '#'; empty when none

    // The port a connection goes to: the written one, else the scheme's.
    int effectivePort() const { return port != 0 ? port : schemePort; }
    // The host as it stands in a URL: an IPv6 literal in brackets.
    std::string hostInUrl() const;
    // "host:port" in lower case, the scheme's port when none is written.
    std::string server() const;
    // The last segment of the path, decoded; empty when the path ends in '/'.
    std::string lastSegment() const;
    // The path decoded; a %2F comes out as '/'.
    std::string decodedPath() const;
};

struct UrlRules {
    // The schemes taken, in lower case; empty: any libcurl can parse.
    std::vector<std::string> schemes;
    // A text without "scheme://" is read as this scheme (as libcurl reads a
    // proxy without one); empty: such a text is refused.
    std::string defaultScheme;
};

// The bound alone: for a caller that hands the rest of the judgement on.
bool withinBound(const std::string& text, std::string& why);

// Splits text by rules. False with why (plain words, never the password)
// when the text is refused.
bool parseUrl(const std::string& text, const UrlRules& rules, UrlParts& parts, std::string& why);

// True when text is a URL that names a scheme (of any kind, parsed or not):
// what is not is a local path to the callers that take both.
bool namesScheme(const std::string& text);

// The URL as libcurl writes it back, its password (if any) shown as
// "******"; empty when the text is refused by rules.
std::string shownWithoutPassword(const std::string& text, const UrlRules& rules);

// reference read against base as a browser reads a link (RFC 3986: a
// relative path, "..", "//host/x", a whole URL); false with why when either
// is refused. base must name a scheme.
bool resolveUrl(const std::string& base, const std::string& reference, std::string& resolved, std::string& why);

// The text percent-decoded as libcurl decodes a URL's path; the text
// unchanged when libcurl cannot decode it.
std::string percentDecoded(const std::string& text);

}  // namespace zvurl
