#pragma once

// A URI or a local file path split into its parts, rebuilt in the forms a
// libcurl transfer needs and shown with the password masked.

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "zevavoruriExport.hpp"

namespace Korvex {

// Every failure of Uri: the constructor from parts with an empty scheme or
// host, or a text the parser rejects. what() returns the message given.
class ZEVAVORURI_API uri_error : public std::invalid_argument {
public:
    explicit uri_error(const char* message);
    ~uri_error() override;
};

// Whole-subject matches of a regular expression (Perl syntax). The matcher
// keeps its own copy of the last subject, so the sub-matches stay valid for
// as long as the matcher lives, whatever happens to the caller's string.
class ZEVAVORURI_API UriMatcher {
public:
    UriMatcher();
    ~UriMatcher();
    UriMatcher(const UriMatcher& other);
    UriMatcher& operator=(const UriMatcher& other);
    UriMatcher(UriMatcher&& other) noexcept;
    UriMatcher& operator=(UriMatcher&& other) noexcept;

    // True when the whole subject matches the pattern. Replaces the subject
    // and the results of any earlier match.
    bool match(const std::string& subject, const std::string& pattern);

    // The text of one sub-match of the last match (0: the whole match); empty
    // for a group that took no part, an index outside the pattern's groups,
    // or when the last match failed.
    std::string operator[](int index) const;

private:
    struct Results;
    std::unique_ptr<Results> results;
};

class ZEVAVORURI_API Uri {
public:
    // Tags selecting the output variants of get().
    struct no_path_t {};
    struct noauthority_t {};
    struct rmv_ethport_t {};
    static const noauthority_t noauthority;
    static const rmv_ethport_t rmv_ethport;

    // Parses a URI ("scheme://[user[:password]@]host[:port][/path]") or a
    // local file path (scheme "file", the whole text as path). Throws
    // uri_error.
    explicit Uri(const std::string& text);

    // Builds a URI from its parts. For a scheme other than "file" (in any
    // case) scheme and host must not be empty, else uri_error "Invalid arg.";
    // for "file" only scheme and path are kept.
    Uri(std::string scheme, std::string host, unsigned short port, std::string user,
        std::string password, std::string path);

    // Stores both and sets the authority kind: 0 without a user, 2 with user
    // and password, else 1.
    void set_auth(const std::string& user, const std::string& password);
    void set_host(const std::string& host);
    void set_path(const std::string& path);
    // Keeps the low 16 bits.
    void set_port(unsigned int port);

    // The host without the brackets of an IPv6 literal.
    std::string hostname() const;

    // left without its trailing "/", one "/", right without its leading "/".
    static std::string join_path(const std::string& left, const std::string& right);

    // The URI for libcurl, user and password percent-encoded and in clear.
    std::string get() const;
    // ... without the path.
    std::string get(no_path_t) const;
    // ... without the user information.
    std::string get(noauthority_t) const;
    // ... with the host's IPv6 interface suffix removed ([fe80::1%eth0]
    // becomes [fe80::1]).
    std::string get(rmv_ethport_t) const;

    // The display form: user as written, password as "******".
    std::string to_string() const;

    // The parts, as parsed or set; strings are kept as written (not
    // percent-decoded).
    std::string scheme;    // case kept; "file" for a local path
    std::string user;
    std::string password;
    std::string host;      // an IPv6 literal with its brackets and "%" suffix
    unsigned short port;   // 0: no port
    std::string path;      // from the first "/" after the authority; a local path whole
    int authority_kind;    // 0: no user information; 1: user only; 2: user and password

private:
    void _build_from(const std::string& text);
    std::string _extract_auth(const std::string& authority);
    std::string _get_auth(int flags) const;
    std::string _get_host(int flags) const;
    std::string _get_url(int flags) const;
};

// Writes the display form (to_string()).
ZEVAVORURI_API std::ostream& operator<<(std::ostream& out, const Uri& uri);

}  // namespace Korvex
