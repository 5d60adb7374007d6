// URLs split as libcurl reads them: the parts each caller takes from them,
// and what is refused, with which words.
#include "urlParts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zvurl::UrlParts;
using zvurl::UrlRules;

const UrlRules kAny;

TEST(UrlParts, PartsOfAwkwardUrls)
{
    const struct {
        const char* text;
        const char* scheme;
        const char* user;
        bool password;
        const char* host;
        bool ipv6;
        const char* zone;
        int port;
        int schemePort;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"HTTPS://Host.Example/A", "https", "", false, "Host.Example", false, "", 0, 443, "/A", "", ""},
        {"https://host", "https", "", false, "host", false, "", 0, 443, "/", "", ""},
        {"sftp://DOM%5Cu%40corp@h:2222/~/f", "sftp", "DOM\\u@corp", false, "h", false, "", 2222, 22, "/~/f", "",
         ""},
        {"ftp://u:p%40ss@h/x", "ftp", "u", true, "h", false, "", 0, 21, "/x", "", ""},
        {"http://[::1]:8080/x", "http", "", false, "::1", true, "", 8080, 80, "/x", "", ""},
        {"https://[fe80::1%25eth0]/", "https", "", false, "fe80::1", true, "eth0", 0, 443, "/", "", ""},
        // A '#' or '?' in a name is written escaped; unescaped they begin the
        // query and the fragment, as for libcurl's request.
        {"https://h/d%23x/f%3Fy.bin?q=1/2#frag", "https", "", false, "h", false, "", 0, 443, "/d%23x/f%3Fy.bin",
         "q=1/2", "frag"},
        {"https://h/a#b?c", "https", "", false, "h", false, "", 0, 443, "/a", "", "b?c"},
        {"socks5h://@h:1080", "socks5h", "", false, "h", false, "", 1080, 0, "/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UrlParts p;
        std::string why;
        ASSERT_TRUE(zvurl::parseUrl(c.text, kAny, p, why)) << why;
        EXPECT_EQ(p.scheme, c.scheme);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.hasPassword, c.password);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.ipv6, c.ipv6);
        EXPECT_EQ(p.zone, c.zone);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.schemePort, c.schemePort);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.query, c.query);
        EXPECT_EQ(p.fragment, c.fragment);
    }
}

TEST(UrlParts, DerivedForms)
{
    UrlParts p;
    std::string why;
    ASSERT_TRUE(zvurl::parseUrl("SFTP://[FE80::A]/~/d%2Fe/f%20g%23", kAny, p, why)) << why;
    EXPECT_EQ(p.server(), "[fe80::a]:22");
    EXPECT_EQ(p.hostInUrl(), "[FE80::A]");
    EXPECT_EQ(p.lastSegment(), "f g#");
    EXPECT_EQ(p.decodedPath(), "/~/d/e/f g#");
    ASSERT_TRUE(zvurl::parseUrl("ftp://h:2121/dir/", kAny, p, why)) << why;
    EXPECT_EQ(p.server(), "h:2121");
    EXPECT_EQ(p.effectivePort(), 2121);
    EXPECT_EQ(p.lastSegment(), "");
}

TEST(UrlParts, RefusedWithTheReason)
{
    const UrlRules https{{"https"}, ""};
    const UrlRules remote{{"sftp", "ftp", "http", "https"}, ""};
    const struct {
        std::string text;
        const UrlRules& rules;
        const char* why;
    } cases[] = {
        {"https://h:65536/", kAny, "between 0 and 65535"},
        {"https://h:0/", kAny, "port out of range: 0"},
        {"https://h:x/", kAny, "Port number"},
        {"https://h/" + std::string(zvurl::kMaxUrlLength, 'a'), kAny, "longer than 8192 bytes"},
        {"https://h/a\x01" "b", kAny, "control character"},
        {"https://h/a\x7f", kAny, "control character"},
        {"https://h/a\tb", kAny, "control character"},
        {"https://h/a b", kAny, "blank"},
        {"http://h/", https, "expected an https:// URL, not http://"},
        {"h/x", https, "expected an https:// URL"},
        {"gopher://h/", remote, "expected an sftp://, ftp://, http:// or https:// URL, not gopher://"},
        {"https://", kAny, "No host"},
        {"https://[::1/", kAny, "not a URL libcurl can read"},
        {"https://u:p@ss@h/", kAny, "not a URL libcurl can read"},
        {"file://elsewhere.example/etc/passwd", kAny, "a path on this host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        UrlParts p;
        std::string why;
        EXPECT_FALSE(zvurl::parseUrl(c.text, c.rules, p, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find("ss@"), std::string::npos) << why;
    }
}

// A text without a scheme is read as the default one; the parts say so.
TEST(UrlParts, DefaultScheme)
{
    const UrlRules proxy{{"http", "socks5"}, "http"};
    const struct {
        const char* text;
        bool written;
        const char* scheme;
        const char* host;
        int port;
    } cases[] = {
        {"proxy.example:8080", false, "http", "proxy.example", 8080},
        {"alice@proxy", false, "http", "proxy", 0},
        {"[::1]:3128", false, "http", "::1", 3128},
        {"socks5://p:1080", true, "socks5", "p", 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UrlParts p;
        std::string why;
        ASSERT_TRUE(zvurl::parseUrl(c.text, proxy, p, why)) << why;
        EXPECT_EQ(p.schemeWritten, c.written);
        EXPECT_EQ(p.scheme, c.scheme);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
    }
    UrlParts p;
    std::string why;
    EXPECT_FALSE(zvurl::parseUrl("[::1", proxy, p, why));
    EXPECT_FALSE(zvurl::parseUrl("ftp://p", proxy, p, why));
}

TEST(UrlParts, SchemeOrPath)
{
    for (const char* url : {"https://h/x", "file:///x", "a:b", "nosuch://x", "https://h:99999/", "https://h/a b"})
        EXPECT_TRUE(zvurl::namesScheme(url)) << url;
    for (const char* path : {"/srv/catalog.json", "relative/p:x", "catalog.json", "/with blank/c.json", ""})
        EXPECT_FALSE(zvurl::namesScheme(path)) << path;
}

TEST(UrlParts, ReferencesResolvedAgainstTheirBase)
{
    const std::string base = "https://h:8443/orv/catalog.json?a=b/c";
    const std::pair<const char*, const char*> cases[] = {
        {"files/p.bin", "https://h:8443/orv/files/p.bin"},
        {"../../../../etc/passwd", "https://h:8443/etc/passwd"},
        {"//other/x", "https://other/x"},
        {"/abs", "https://h:8443/abs"},
        {"files/p.bin?next=file:///etc/passwd", "https://h:8443/orv/files/p.bin?next=file:///etc/passwd"},
        {"ftp://x/y", "ftp://x/y"},
    };
    for (const auto& [reference, want] : cases) {
        std::string resolved;
        std::string why;
        ASSERT_TRUE(zvurl::resolveUrl(base, reference, resolved, why)) << reference << ": " << why;
        EXPECT_EQ(resolved, want) << reference;
    }
    std::string resolved;
    std::string why;
    EXPECT_FALSE(zvurl::resolveUrl(base, "a\x01" "b", resolved, why));
    EXPECT_NE(why.find("control character"), std::string::npos) << why;
}

TEST(UrlParts, PasswordsAreNeverShown)
{
    const UrlRules any{{}, "http"};
    const std::pair<const char*, const char*> cases[] = {
        {"http://alice:pw@proxy:3128", "http://alice:******@proxy:3128/"},
        {"http://alice:p%3Aw@proxy:3128/", "http://alice:******@proxy:3128/"},
        {"alice:pw@proxy:3128", "http://alice:******@proxy:3128/"},
        {"http://alice@proxy:3128", "http://alice@proxy:3128/"},
        {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},
        {"https://h:99999/", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(zvurl::shownWithoutPassword(in, any), want) << in;
}

}  // namespace
