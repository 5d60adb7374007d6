// Korvex::Uri: parsing, the composed forms, the display form,
// join_path, the errors with their messages, the constructor from parts, and
// the matcher the parser runs on.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Uri.hpp"

namespace {

using Korvex::Uri;
using Korvex::UriMatcher;
using Korvex::uri_error;

// The message of the uri_error that building a Uri from the text throws; a
// marker when nothing or something else is thrown.
std::string parseError(const std::string& text)
{
    try {
        Uri uri(text);
        return "<no error>";
    } catch (const uri_error& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
}

std::string partsError(const std::string& scheme, const std::string& host)
{
    try {
        Uri uri(scheme, host, 21, "u", "p", "/x");
        return "<no error>";
    } catch (const uri_error& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
}

// ------------------------------------------------------------------ parsing

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    unsigned short port;
    const char* path;
    int kind;
};

TEST(UriParse, FieldsOfEachInput)
{
    const ParseCase cases[] = {
        // IPv6 link-local with interface suffix, user and password.
        {"ftp://user:pw@[fe80::1%eth0]:21/dir/f", "ftp", "user", "pw", "[fe80::1%eth0]", 21, "/dir/f", 2},
        // No port, no path: nothing is added.
        {"http://host", "http", "", "", "host", 0, "", 0},
        {"http://host/", "http", "", "", "host", 0, "/", 0},
        {"http://", "http", "", "", "", 0, "", 0},
        {"http:///p", "http", "", "", "", 0, "/p", 0},
        {"http://host:/x", "http", "", "", "host", 0, "/x", 0},
        {"http://host:8080", "http", "", "", "host", 8080, "", 0},
        {"https://host:443/a/b?c=d#e", "https", "", "", "host", 443, "/a/b?c=d#e", 0},
        // The path begins at the first "/" after the authority, whatever follows.
        {"http://host?q=1", "http", "", "", "host?q=1", 0, "", 0},
        {"http://host//double//slash", "http", "", "", "host", 0, "//double//slash", 0},
        // Case is kept as written.
        {"HTTP://Host/A", "HTTP", "", "", "Host", 0, "/A", 0},
        {"svn+ssh://h/r", "svn+ssh", "", "", "h", 0, "/r", 0},
        {"a.b-c://h", "a.b-c", "", "", "h", 0, "", 0},
        // The port keeps its low 16 bits; leading zeros are decimal.
        {"http://host:70000/x", "http", "", "", "host", 4464, "/x", 0},
        {"http://host:65535", "http", "", "", "host", 65535, "", 0},
        {"http://host:65536", "http", "", "", "host", 0, "", 0},
        {"http://host:0021", "http", "", "", "host", 21, "", 0},
        // Beyond the range of long strtol gives LONG_MAX, whose low bits are all set.
        {"http://host:99999999999999999999999", "http", "", "", "host", 65535, "", 0},
        // IPv6 literals.
        {"http://[::1]", "http", "", "", "[::1]", 0, "", 0},
        {"http://[::1]:8080/x", "http", "", "", "[::1]", 8080, "/x", 0},
        {"http://[::1]:", "http", "", "", "[::1]", 0, "", 0},
        {"http://[]", "http", "", "", "[]", 0, "", 0},
        // User information: last "@" ends it, first ":" before it splits it.
        {"http://a@b@host/", "http", "a@b", "", "host", 0, "/", 1},
        {"http://u:p:q@host/", "http", "u", "p:q", "host", 0, "/", 2},
        {"http://host@x:80", "http", "host", "", "x", 80, "", 1},
        {"http://a@b:c@host", "http", "a@b", "c", "host", 0, "", 2},
        {"http://u:p@[::1]:1", "http", "u", "p", "[::1]", 1, "", 2},
        {"http://user:@host", "http", "user", "", "host", 0, "", 2},
        {"http://@host", "http", "", "", "host", 0, "", 1},
        {"http://:pw@host", "http", "", "pw", "host", 0, "", 2},
        {"http://u@", "http", "u", "", "", 0, "", 1},
        // Percent escapes are kept as written, not decoded.
        {"ftp://us%20er:p%40ss@host/f%20g", "ftp", "us%20er", "p%40ss", "host", 0, "/f%20g", 2},
        // Local paths: the whole input is the path, nothing else is set.
        {"C:/temp/a.bin", "file", "", "", "", 0, "C:/temp/a.bin", 0},
        {"c:", "file", "", "", "", 0, "c:", 0},
        {"Z:/", "file", "", "", "", 0, "Z:/", 0},
        {"/var/tmp/a.bin", "file", "", "", "", 0, "/var/tmp/a.bin", 0},
        {"/", "file", "", "", "", 0, "/", 0},
        {"//host/share", "file", "", "", "", 0, "//host/share", 0},
        {"/u:p@host:21/x", "file", "", "", "", 0, "/u:p@host:21/x", 0},
        // A one-letter scheme is taken for a drive letter.
        {"h://host/x", "file", "", "", "", 0, "h://host/x", 0},
        // "." of the default Perl syntax matches a newline too.
        {"http://h/a\nb", "http", "", "", "h", 0, "/a\nb", 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Uri uri{std::string(c.text)};
        EXPECT_EQ(uri.scheme, c.scheme);
        EXPECT_EQ(uri.user, c.user);
        EXPECT_EQ(uri.password, c.password);
        EXPECT_EQ(uri.host, c.host);
        EXPECT_EQ(uri.port, c.port);
        EXPECT_EQ(uri.path, c.path);
        EXPECT_EQ(uri.authority_kind, c.kind);
    }
}

TEST(UriParse, LongInputs)
{
    std::string path;
    for (int i = 0; i < 20000; ++i) {
        path += "/segment";
    }
    const Uri local(path);
    EXPECT_EQ(local.scheme, "file");
    EXPECT_EQ(local.path, path);

    const Uri drive("D:" + path);
    EXPECT_EQ(drive.scheme, "file");

    const Uri remote("sftp://u:p@host:22" + path);
    EXPECT_EQ(remote.host, "host");
    EXPECT_EQ(remote.port, 22);
    EXPECT_EQ(remote.path, path);

    const std::string longHost(100000, 'h');
    const Uri named("http://" + longHost + ":1/x");
    EXPECT_EQ(named.host, longHost);
    EXPECT_EQ(named.port, 1);
}

// Boost.Regex runs out of its backtracking stack on the group repeats of the
// local-path patterns at some tens of thousands of segments; such paths are
// still local paths, and nothing but uri_error ever leaves the parser.
TEST(UriParse, VeryLongLocalPaths)
{
    const std::string slashes(200000, '/');
    std::string segments;
    for (int i = 0; i < 100000; ++i) {
        segments += "/seg";
    }
    const std::string locals[] = {slashes, "C:" + slashes, segments, "x:" + segments};
    for (const std::string& text : locals) {
        const Uri uri(text);
        EXPECT_EQ(uri.scheme, "file");
        EXPECT_EQ(uri.path, text);
    }
    EXPECT_EQ(parseError("C" + slashes), "Invalid arg when match scheme.");
    EXPECT_EQ(parseError("C:x" + segments), "Invalid arg when match scheme.");
    EXPECT_EQ(parseError("relative" + segments), "Invalid arg when match scheme.");
    const Uri remote("http://h" + slashes);
    EXPECT_EQ(remote.host, "h");
    EXPECT_EQ(remote.path, slashes);
}

// Bytes no URI should hold: the parser reads them as any other byte (no
// NUL ends a field early), or refuses the text; the display form still
// hides the password.
TEST(UriParse, HostileBytes)
{
    const std::string nul(1, '\0');
    const struct {
        std::string text;
        const char* error;  // null: parsed
        std::string host;
        std::string path;
    } cases[] = {
        {"http://h" + nul + "st/p", nullptr, "h" + nul + "st", "/p"},
        {"http://host/a" + nul + "/../b", nullptr, "host", "/a" + nul + "/../b"},
        {"/var/a" + nul + "b", nullptr, "", "/var/a" + nul + "b"},
        {nul + "http://host/", "Invalid arg when match scheme.", "", ""},
        {"http" + nul + "://host/", "Invalid arg when match scheme.", "", ""},
        {"http://ho\x01st/\x7f\x1b[2J", nullptr, "ho\x01st", "/\x7f\x1b[2J"},
        {"http://\xff\xfe/\xc3\x28", nullptr, "\xff\xfe", "/\xc3\x28"},
        // Digits of other scripts are no port.
        {"http://host:\xd9\xa3/", "Invalid arg when match host.", "", ""},
        {"http://host:8" + nul + "0/", "Invalid arg when match host.", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        if (c.error != nullptr) {
            EXPECT_EQ(parseError(c.text), c.error);
            continue;
        }
        const Uri uri(c.text);
        EXPECT_EQ(uri.host, c.host);
        EXPECT_EQ(uri.path, c.path);
        const std::string composed = uri.scheme == "file" ? "file://" + c.text : c.text;
        EXPECT_EQ(uri.get(), composed) << "composed again byte for byte";
    }
    const Uri secret("ftp://u:pw" + nul + "secret@host/f");
    EXPECT_EQ(secret.password, "pw" + nul + "secret");
    EXPECT_EQ(secret.to_string().find("secret"), std::string::npos) << secret.to_string();
}

// ---------------------------------------------------------------- errors

TEST(UriParse, ErrorsWithTheirMessages)
{
    const std::pair<const char*, const char*> cases[] = {
        // Neither a local path nor a scheme followed by "://".
        {"", "Invalid arg when match scheme."},
        {"C:\\temp", "Invalid arg when match scheme."},
        {"\\\\server\\share", "Invalid arg when match scheme."},
        {"relative/path", "Invalid arg when match scheme."},
        {"host:21", "Invalid arg when match scheme."},
        {"http:/host", "Invalid arg when match scheme."},
        {"http:host", "Invalid arg when match scheme."},
        {"://host", "Invalid arg when match scheme."},
        {"1http://host", "Invalid arg when match scheme."},
        {"ht_tp://host", "Invalid arg when match scheme."},
        {" http://host", "Invalid arg when match scheme."},
        {"C:x", "Invalid arg when match scheme."},
        // Host and port outside the grammar.
        {"http://host:abc/x", "Invalid arg when match host."},
        {"http://host:80a", "Invalid arg when match host."},
        {"http://host:-1", "Invalid arg when match host."},
        {"http://host: 80", "Invalid arg when match host."},
        {"http://fe80::1/", "Invalid arg when match host."},
        {"http://host:1:2", "Invalid arg when match host."},
        {"http://[::1]x", "Invalid arg when match host."},
        {"http://[::1]:80x", "Invalid arg when match host."},
        {"http://[::1", "Invalid arg when match host."},
        {"http://a[b", "Invalid arg when match host."},
        {"http://u:p@[::1]]:1", "Invalid arg when match host."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.first), c.second) << "input " << c.first;
    }
}

TEST(UriError, IsAnInvalidArgumentCarryingItsText)
{
    static_assert(std::is_base_of<std::invalid_argument, uri_error>::value,
                  "uri_error derives from std::invalid_argument");
    const uri_error error("some text");
    EXPECT_STREQ(error.what(), "some text");
    try {
        Uri uri("not a uri");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid arg when match scheme.");
        EXPECT_NE(dynamic_cast<const uri_error*>(&e), nullptr);
    }
}

// ----------------------------------------------------- composition, display

struct FormCase {
    const char* text;
    const char* get;
    const char* noPath;
    const char* noAuthority;
    const char* rmvEthport;
    const char* display;
    const char* hostname;
};

TEST(UriForms, EachGetVariantAndTheDisplayForm)
{
    const FormCase cases[] = {
        {"ftp://user:pw@[fe80::1%eth0]:21/dir/f", "ftp://user:pw@[fe80::1%eth0]:21/dir/f",
         "ftp://user:pw@[fe80::1%eth0]:21", "ftp://[fe80::1%eth0]:21/dir/f",
         "ftp://user:pw@[fe80::1]:21/dir/f", "ftp://user:******@[fe80::1%eth0]:21/dir/f", "fe80::1%eth0"},
        {"http://host", "http://host", "http://host", "http://host", "http://host", "http://host", "host"},
        {"http://", "http://", "http://", "http://", "http://", "http://", ""},
        {"http://host:/x", "http://host/x", "http://host", "http://host/x", "http://host/x", "http://host/x",
         "host"},
        {"HTTP://Host:8080/A", "HTTP://Host:8080/A", "HTTP://Host:8080", "HTTP://Host:8080/A",
         "HTTP://Host:8080/A", "HTTP://Host:8080/A", "Host"},
        // A port whose low 16 bits are 0 is no port.
        {"http://host:65536/x", "http://host/x", "http://host", "http://host/x", "http://host/x",
         "http://host/x", "host"},
        {"http://host:70000/x", "http://host:4464/x", "http://host:4464", "http://host:4464/x",
         "http://host:4464/x", "http://host:4464/x", "host"},
        // User only.
        {"sftp://admin@h:22/d", "sftp://admin@h:22/d", "sftp://admin@h:22", "sftp://h:22/d",
         "sftp://admin@h:22/d", "sftp://admin@h:22/d", "h"},
        // Parsed user information is encoded again: "@" of a user, "%" of an escape.
        {"http://a@b@host/", "http://a%40b@host/", "http://a%40b@host", "http://host/", "http://a%40b@host/",
         "http://a@b@host/", "host"},
        {"http://u:p:q@host/", "http://u:p%3Aq@host/", "http://u:p%3Aq@host", "http://host/",
         "http://u:p%3Aq@host/", "http://u:******@host/", "host"},
        {"http://u:%40@host", "http://u:%2540@host", "http://u:%2540@host", "http://host", "http://u:%2540@host",
         "http://u:******@host", "host"},
        // Kind 2 with an empty password and kind 1 with an empty user survive.
        {"http://user:@host", "http://user:@host", "http://user:@host", "http://host", "http://user:@host",
         "http://user:******@host", "host"},
        {"http://@host", "http://@host", "http://@host", "http://host", "http://@host", "http://@host", "host"},
        {"http://:pw@host", "http://:pw@host", "http://:pw@host", "http://host", "http://:pw@host",
         "http://:******@host", "host"},
        // Unreserved characters stay, everything else is escaped.
        {"http://A-z_0.9~:-._~@h", "http://A-z_0.9~:-._~@h", "http://A-z_0.9~:-._~@h", "http://h",
         "http://A-z_0.9~:-._~@h", "http://A-z_0.9~:******@h", "h"},
        // IPv6 without a suffix is unchanged by rmv_ethport; a suffix goes.
        {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080", "http://[::1]:8080/x",
         "http://[::1]:8080/x", "http://[::1]:8080/x", "::1"},
        {"http://[fe80::a%25en0]/", "http://[fe80::a%25en0]/", "http://[fe80::a%25en0]", "http://[fe80::a%25en0]/",
         "http://[fe80::a]/", "http://[fe80::a%25en0]/", "fe80::a%25en0"},
        {"http://[fe80::1%eth0%x]", "http://[fe80::1%eth0%x]", "http://[fe80::1%eth0%x]",
         "http://[fe80::1%eth0%x]", "http://[fe80::1]", "http://[fe80::1%eth0%x]", "fe80::1%eth0%x"},
        // Nothing before the "%": not a suffix.
        {"http://[%eth0]", "http://[%eth0]", "http://[%eth0]", "http://[%eth0]", "http://[%eth0]",
         "http://[%eth0]", "%eth0"},
        {"http://[]", "http://[]", "http://[]", "http://[]", "http://[]", "http://[]", ""},
        // Local paths.
        {"/tmp/a", "file:///tmp/a", "file://", "file:///tmp/a", "file:///tmp/a", "file:///tmp/a", ""},
        {"C:/temp/a.bin", "file://C:/temp/a.bin", "file://", "file://C:/temp/a.bin", "file://C:/temp/a.bin",
         "file://C:/temp/a.bin", ""},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Uri uri{std::string(c.text)};
        EXPECT_EQ(uri.get(), c.get);
        EXPECT_EQ(uri.get(Uri::no_path_t()), c.noPath);
        EXPECT_EQ(uri.get(Uri::noauthority), c.noAuthority);
        EXPECT_EQ(uri.get(Uri::rmv_ethport), c.rmvEthport);
        EXPECT_EQ(uri.to_string(), c.display);
        EXPECT_EQ(uri.hostname(), c.hostname);
        std::ostringstream shown;
        shown << uri;
        EXPECT_EQ(shown.str(), c.display);
    }
}

TEST(UriForms, PasswordNeverShown)
{
    const char* const passwords[] = {"pw", "p@ss", "******x", "a:b", "%40", "user"};
    for (const char* password : passwords) {
        Uri uri("ftp://someone@host/f");
        uri.set_auth("someone", password);
        EXPECT_EQ(uri.to_string(), "ftp://someone:******@host/f") << password;
        std::ostringstream shown;
        shown << uri;
        EXPECT_EQ(shown.str(), "ftp://someone:******@host/f") << password;
    }
}

TEST(UriForms, OutputOperatorReturnsTheStream)
{
    const Uri uri("http://u:secret@h:1/p");
    std::ostringstream out;
    std::ostream& returned = out << uri;
    EXPECT_EQ(&returned, &out);
    out << '|' << uri;
    EXPECT_EQ(out.str(), "http://u:******@h:1/p|http://u:******@h:1/p");
}

// ------------------------------------------------------------------ setters

struct AuthCase {
    const char* user;
    const char* password;
    int kind;
    const char* get;
    const char* display;
};

TEST(UriSetters, SetAuthKeepsTheInvariant)
{
    const AuthCase cases[] = {
        {"", "", 0, "http://host/x", "http://host/x"},
        {"", "pw", 0, "http://host/x", "http://host/x"},
        {"u", "", 1, "http://u@host/x", "http://u@host/x"},
        {"u", "pw", 2, "http://u:pw@host/x", "http://u:******@host/x"},
        {"us er", "p@ss", 2, "http://us%20er:p%40ss@host/x", "http://us er:******@host/x"},
        {"a/b", "c:d", 2, "http://a%2Fb:c%3Ad@host/x", "http://a/b:******@host/x"},
        {"\xC3\xA9", "%40", 2, "http://%C3%A9:%2540@host/x", "http://\xC3\xA9:******@host/x"},
    };
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        Uri uri("http://old:oldpw@host/x");
        uri.set_auth(c.user, c.password);
        EXPECT_EQ(uri.user, c.user);
        EXPECT_EQ(uri.password, c.password);
        EXPECT_EQ(uri.authority_kind, c.kind);
        EXPECT_EQ(uri.get(), c.get);
        EXPECT_EQ(uri.to_string(), c.display);
        EXPECT_EQ(uri.get(Uri::noauthority), "http://host/x");
    }
}

TEST(UriSetters, HostPathAndPort)
{
    Uri uri("http://host/x");
    uri.set_host("[fe80::2%eth1]");
    uri.set_path("/new/path");
    uri.set_port(8080);
    EXPECT_EQ(uri.host, "[fe80::2%eth1]");
    EXPECT_EQ(uri.path, "/new/path");
    EXPECT_EQ(uri.port, 8080);
    EXPECT_EQ(uri.get(), "http://[fe80::2%eth1]:8080/new/path");
    EXPECT_EQ(uri.get(Uri::rmv_ethport), "http://[fe80::2]:8080/new/path");
    EXPECT_EQ(uri.hostname(), "fe80::2%eth1");

    // Stored unchanged, even when no parse would produce them.
    uri.set_host("a b:c");
    uri.set_path("no-slash");
    EXPECT_EQ(uri.get(), "http://a b:c:8080no-slash");

    const std::pair<unsigned int, unsigned short> ports[] = {
        {0u, 0}, {1u, 1}, {65535u, 65535}, {65536u, 0}, {70000u, 4464}, {0xFFFFFFFFu, 65535},
    };
    for (const auto& p : ports) {
        uri.set_port(p.first);
        EXPECT_EQ(uri.port, p.second) << p.first;
    }
    uri.set_port(65536);
    EXPECT_EQ(uri.get(), "http://a b:cno-slash");
}

TEST(UriSetters, HostnameOfSetHosts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"host", "host"},
        {"[::1]", "::1"},
        {"[]", ""},
        {"[", ""},
        // The last character is dropped without being looked at.
        {"[abc", "ab"},
        {"x[::1]", "x[::1]"},
        {"::1]", "::1]"},
    };
    Uri uri("http://h");
    for (const auto& c : cases) {
        uri.set_host(c.first);
        EXPECT_EQ(uri.hostname(), c.second) << c.first;
    }
}

// ---------------------------------------------------------------- join_path

TEST(UriJoinPath, Table)
{
    const struct {
        const char* left;
        const char* right;
        const char* joined;
    } cases[] = {
        {"a//", "//b", "a/b"},
        {"", "", "/"},
        {"/", "x", "/x"},
        {"a", "b", "a/b"},
        {"a/", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"/dir/", "/file", "/dir/file"},
        {"ftp://h/d", "f", "ftp://h/d/f"},
        {"", "b", "/b"},
        {"a", "", "a/"},
        {"///", "///", "/"},
        {"a", "b/", "a/b/"},
        {"/a", "b//c", "/a/b//c"},
        {"a/./", "./b", "a/././b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uri::join_path(c.left, c.right), c.joined) << c.left << " + " << c.right;
    }
}

// ------------------------------------------------------ constructor from parts

struct PartsCase {
    const char* scheme;
    const char* host;
    unsigned short port;
    const char* user;
    const char* password;
    const char* path;
    // Expected fields and forms.
    const char* eScheme;
    const char* eHost;
    unsigned short ePort;
    const char* eUser;
    const char* ePassword;
    const char* ePath;
    int eKind;
    const char* get;
    const char* display;
};

TEST(UriParts, FieldsAndForms)
{
    const PartsCase cases[] = {
        {"ftp", "host", 21, "user", "pw", "/dir/f", "ftp", "host", 21, "user", "pw", "/dir/f", 2,
         "ftp://user:pw@host:21/dir/f", "ftp://user:******@host:21/dir/f"},
        {"HTTPS", "Host", 0, "", "", "", "HTTPS", "Host", 0, "", "", "", 0, "HTTPS://Host", "HTTPS://Host"},
        {"http", "h", 80, "u", "", "/x", "http", "h", 80, "u", "", "/x", 1, "http://u@h:80/x", "http://u@h:80/x"},
        {"http", "h", 80, "", "pw", "/x", "http", "h", 80, "", "pw", "/x", 0, "http://h:80/x", "http://h:80/x"},
        {"sftp", "[fe80::1%eth0]", 22, "u", "p@ss", "/f", "sftp", "[fe80::1%eth0]", 22, "u", "p@ss", "/f", 2,
         "sftp://u:p%40ss@[fe80::1%eth0]:22/f", "sftp://u:******@[fe80::1%eth0]:22/f"},
        // Stored unchanged: no check of the parts against the grammar.
        {"not a scheme", "a b", 1, "u", "p", "no-slash", "not a scheme", "a b", 1, "u", "p", "no-slash", 2,
         "not a scheme://u:p@a b:1no-slash", "not a scheme://u:******@a b:1no-slash"},
        // "file" in any case: only scheme and path.
        {"FILE", "", 0, "", "", "/tmp/a", "FILE", "", 0, "", "", "/tmp/a", 0, "FILE:///tmp/a", "FILE:///tmp/a"},
        {"file", "host", 21, "u", "p", "/tmp/a", "file", "", 0, "", "", "/tmp/a", 0, "file:///tmp/a",
         "file:///tmp/a"},
        {"FiLe", "h", 1, "u", "", "C:/x", "FiLe", "", 0, "", "", "C:/x", 0, "FiLe://C:/x", "FiLe://C:/x"},
        {"file", "", 0, "", "", "", "file", "", 0, "", "", "", 0, "file://", "file://"},
    };
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.host);
        const Uri uri(c.scheme, c.host, c.port, c.user, c.password, c.path);
        EXPECT_EQ(uri.scheme, c.eScheme);
        EXPECT_EQ(uri.host, c.eHost);
        EXPECT_EQ(uri.port, c.ePort);
        EXPECT_EQ(uri.user, c.eUser);
        EXPECT_EQ(uri.password, c.ePassword);
        EXPECT_EQ(uri.path, c.ePath);
        EXPECT_EQ(uri.authority_kind, c.eKind);
        EXPECT_EQ(uri.get(), c.get);
        EXPECT_EQ(uri.to_string(), c.display);
    }
}

TEST(UriParts, EmptySchemeOrHostThrows)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http", ""}, {"", "host"}, {"", ""}, {"files", ""}, {"fil", ""}, {" file", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(partsError(c.first, c.second), "Invalid arg.") << "scheme '" << c.first << "'";
    }
    EXPECT_EQ(partsError("FILE", ""), "<no error>");
    EXPECT_EQ(partsError("http", "h"), "<no error>");
}

// --------------------------------------------------------------- value type

TEST(UriValue, ConstMembersFromSeveralThreads)
{
    const Uri uri("ftp://us er:p@ss@[fe80::1%eth0]:21/dir/f");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&uri, &failures, t]() {
            for (int i = 0; i < 500; ++i) {
                if (uri.get() != "ftp://us%20er:p%40ss@[fe80::1%eth0]:21/dir/f" ||
                    uri.get(Uri::rmv_ethport) != "ftp://us%20er:p%40ss@[fe80::1]:21/dir/f" ||
                    uri.to_string() != "ftp://us er:******@[fe80::1%eth0]:21/dir/f") {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

// ---------------------------------------------------------------- UriMatcher

TEST(UriMatcherTest, GroupsOfAWholeMatch)
{
    UriMatcher matcher;
    ASSERT_TRUE(matcher.match("key=value", "(\\w+)=(\\w*)(;(\\w+))?"));
    EXPECT_EQ(matcher[0], "key=value");
    EXPECT_EQ(matcher[1], "key");
    EXPECT_EQ(matcher[2], "value");
    // Groups that took no part, and indexes outside the pattern.
    EXPECT_EQ(matcher[3], "");
    EXPECT_EQ(matcher[4], "");
    EXPECT_EQ(matcher[5], "");
    EXPECT_EQ(matcher[-1], "");
    EXPECT_EQ(matcher[-2], "");
}

TEST(UriMatcherTest, TheWholeSubjectMustMatch)
{
    UriMatcher matcher;
    EXPECT_FALSE(matcher.match("abc", "b"));
    EXPECT_FALSE(matcher.match("abc", "ab"));
    EXPECT_TRUE(matcher.match("abc", "a.c"));
    EXPECT_TRUE(matcher.match("", ""));
    EXPECT_TRUE(matcher.match("", "x*"));
    EXPECT_FALSE(matcher.match("", "x+"));
    // Perl syntax: non-capturing groups, \d, lazy repeats.
    EXPECT_TRUE(matcher.match("a:12", "(\\w)(?::(\\d*))?"));
    EXPECT_EQ(matcher[2], "12");
    EXPECT_TRUE(matcher.match("/a/b", "^(/[^/]*)+?"));
    EXPECT_EQ(matcher[1], "/b");
}

TEST(UriMatcherTest, AFailedMatchDropsTheOldResults)
{
    UriMatcher matcher;
    EXPECT_EQ(matcher[0], "");
    ASSERT_TRUE(matcher.match("abc", "(a)(b)c"));
    EXPECT_EQ(matcher[1], "a");
    EXPECT_FALSE(matcher.match("xyz", "(a)(b)c"));
    EXPECT_EQ(matcher[0], "");
    EXPECT_EQ(matcher[1], "");
    ASSERT_TRUE(matcher.match("q", "(q)"));
    EXPECT_EQ(matcher[1], "q");
    EXPECT_EQ(matcher[2], "");
}

TEST(UriMatcherTest, ResultsOutliveTheCallersSubject)
{
    UriMatcher matcher;
    {
        std::string subject = "user@some.host.name.long.enough.to.need.the.heap";
        ASSERT_TRUE(matcher.match(subject, "([^@]*)@(.*)"));
        subject.assign(100, 'x');
    }
    EXPECT_EQ(matcher[1], "user");
    EXPECT_EQ(matcher[2], "some.host.name.long.enough.to.need.the.heap");
}

TEST(UriMatcherTest, CopiesAndMovesKeepTheirResults)
{
    UriMatcher copy;
    UriMatcher moved;
    {
        UriMatcher original;
        ASSERT_TRUE(original.match("ab", "(a)(b)"));
        copy = original;
        UriMatcher constructed(original);
        EXPECT_EQ(constructed[2], "b");
        ASSERT_TRUE(original.match("xy", "(x)y"));
        EXPECT_EQ(original[1], "x");
        moved = std::move(original);
    }
    EXPECT_EQ(copy[0], "ab");
    EXPECT_EQ(copy[1], "a");
    EXPECT_EQ(copy[2], "b");
    EXPECT_EQ(moved[1], "x");
    EXPECT_EQ(moved[2], "");
    // A moved-from matcher can match again.
    UriMatcher source;
    ASSERT_TRUE(source.match("s", "(s)"));
    UriMatcher target(std::move(source));
    EXPECT_EQ(target[1], "s");
    EXPECT_TRUE(source.match("t", "(t)"));
    EXPECT_EQ(source[1], "t");
}

}  // namespace
