// The hostile and awkward URLs every taker of a URL meets, run through each
// of them: the proxy flag, the Quillon endpoint, the connection test's URL,
// the remote command's URL, serve's files base and the orv client library's catalog and file
// locations. Each takes the URL as libcurl reads it or refuses it with the
// reason; the connection test hands what it does not refuse itself to the
// library's test, which names the layer (a malformed URL: 5, a scheme
// libcurl lacks: 8).
#include "cliOptions.hpp"
#include "filesBaseUrl.hpp"
#include "proxyUrl.hpp"
#include "remoteOptions.hpp"
#include "testConnectionOptions.hpp"
#include "transfer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// What a caller made of a URL: nothing when taken, else the reason.
using Verdict = std::optional<std::string>;

// Turns a parser that reports refusal by throwing into a Verdict. What the parser returns is
// dropped, since only acceptance or the reason matters here; an exception not derived from
// std::exception passes through and fails the test.
Verdict usage(const std::function<void()>& parse)
{
    try {
        parse();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

Verdict proxyFlag(const std::string& url)
{
    return usage([&] { zvcli::parseProxyUrl(url); });
}

Verdict quillonEndpoint(const std::string& url)
{
    // The other arguments are fixed, so a difference between two verdicts comes from the URL
    // alone.
    return usage([&] { zvcli::parseAcquireOptions({"--service-url", url, "--all"}); });
}

Verdict connectionTestUrl(const std::string& url)
{
    return usage([&] { zvcli::parseTestConnectionOptions({"--url", url}); });
}

Verdict remoteUrl(const std::string& url)
{
    return usage([&] { zvcli::parseRemoteOptions({"size", url}); });
}

Verdict filesBase(const std::string& url)
{
    return usage([&] { zvcli::checkedFilesBaseUrl(url); });
}

Verdict orvSource(const orvl::detail::Source& source)
{
    // This library reports a refusal in its result instead of throwing. Each other kind, Local as
    // well as Https, counts as taken.
    return source.kind == orvl::detail::Source::Refused ? Verdict(source.why) : std::nullopt;
}

Verdict orvCatalog(const std::string& url)
{
    return orvSource(orvl::detail::catalogSource(url));
}

// A file a network catalog names by its whole URL.
Verdict orvFile(const std::string& url)
{
    return orvSource(orvl::detail::catalogFileSource(url, "https://files.example/orv/catalog.json"));
}

struct Caller {
    const char* name;
    const char* scheme;
    std::function<Verdict(const std::string&)> take;
};

// The order here is the column order of expected in the table below: entry i is judged by
// expected[i], so a caller that moves must move in each row too.
const Caller kCallers[] = {
    {"--proxy", "http", proxyFlag},
    {"acquire --service-url", "https", quillonEndpoint},
    {"test-connection --url", "https", connectionTestUrl},
    {"remote URL", "sftp", remoteUrl},
    {"serve --files-base-url", "https", filesBase},
    {"orv catalog", "https", orvCatalog},
    {"orv catalog's file", "https", orvFile},
};
// Sizes the expected arrays. A row with fewer entries than callers still compiles and its last
// ones are null, which means taken, so a new caller needs a value written in every row.
constexpr std::size_t kCallerCount = sizeof(kCallers) / sizeof(kCallers[0]);

// Null in both constants, so the loop treats them alike and asserts only that the caller did not
// refuse; the two names tell the reader who decides.
const char* const kTaken = nullptr;
// The library's test judges it (the case above that says so).
const char* const kLibrary = nullptr;

TEST(UrlCallers, HostileAndAwkwardUrlsInEveryCaller)
{
    // 9000 characters and the host's 13 make 9013, over the bound of 8192 before the scheme is
    // added. There is no password in it, so the length is what gets refused.
    const std::string longUser = std::string(9000, 'u') + "@host.example";
    // Each row is one awkward trait, and the text expected is only a part of the message, so the
    // wording around it may change. In "/d%23x/f%3Fy.bin?q=1#frag" the escaped '#' and '?' belong
    // to the path, while the plain ones start a query and a fragment; the proxy flag refuses it
    // for having a path, serve for the query or fragment.
    const struct {
        const char* what;
        const char* scheme;  // null: the caller's own
        std::string authority;
        std::string path;
        const char* expected[kCallerCount];  // per caller: taken, or a part of the reason
    } cases[] = {
        {"a plain URL", nullptr, "host.example", "",
         {kTaken, kTaken, kTaken, kTaken, kTaken, kTaken, kTaken}},
        {"a user name with escapes", nullptr, "DOM%5Cu%40corp@host.example", "",
         {kTaken, kTaken, "user information in the URL is refused", kTaken, "user information is refused", kTaken,
          kTaken}},
        {"an '@' in the password", nullptr, "u:p@ss@host.example", "",
         {"password in the URL", "password in the URL", "password in the URL", "password in the URL",
          "password in the URL", "not a URL libcurl can read", "not a URL libcurl can read"}},
        {"an escaped '@' in the password", nullptr, "u:p%40ss@host.example", "",
         {"password in the URL", "password in the URL", "password in the URL", "password in the URL",
          "password in the URL", kTaken, kTaken}},
        {"an IPv6 literal and a port", nullptr, "[::1]:8443", "",
         {kTaken, kTaken, kTaken, kTaken, kTaken, kTaken, kTaken}},
        {"an IPv6 literal with its interface", nullptr, "[fe80::1%25eth0]", "",
         {kTaken, kTaken, kTaken, kTaken, kTaken, kTaken, kTaken}},
        {"'#' and '?' in the path", nullptr, "host.example", "/d%23x/f%3Fy.bin?q=1#frag",
         {"has no path", kTaken, kTaken, kTaken, "query or fragment", kTaken, kTaken}},
        {"a port out of range", nullptr, "host.example:65536", "",
         {"between 0 and 65535", "between 0 and 65535", kLibrary, "between 0 and 65535", "between 0 and 65535",
          "between 0 and 65535", "between 0 and 65535"}},
        {"port 0", nullptr, "host.example:0", "",
         {"port out of range", "port out of range", kLibrary, "port out of range", "port out of range",
          "port out of range", "port out of range"}},
        {"a scheme that is not allowed", "gopher", "host.example", "",
         {"expected an http://", "expected an https:// URL, not gopher://", kLibrary,
          "expected an sftp://, ftp://, http:// or https:// URL, not gopher://",
          "expected an https:// URL, not gopher://", "not supported", "not supported"}},
        {"a URL over the bound", nullptr, longUser, "",
         {"longer than 8192 bytes", "longer than 8192 bytes", "longer than 8192 bytes", "longer than 8192 bytes",
          "longer than 8192 bytes", "longer than 8192 bytes", "longer than 8192 bytes"}},
        {"a control character", nullptr, "host.example\x1b[2J", "/a\x07",
         {"control character", "control character", kLibrary, "control character", "control character",
          "control character", "control character"}},
        {"a blank", nullptr, "host.example", "/a b",
         {"blank", "blank", kLibrary, "blank", "blank", "blank", "blank"}},
        {"no host", nullptr, "", "",
         {"No host", "No host", kLibrary, "No host", "No host", "No host", "No host"}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < kCallerCount; ++i) {
            const Caller& caller = kCallers[i];
            const std::string url = std::string(c.scheme ? c.scheme : caller.scheme) + "://" + c.authority + c.path;
            // Cut to 60 characters so that the 9000-character user name does not flood a failure
            // message.
            SCOPED_TRACE(std::string(c.what) + ", " + caller.name + ": " + url.substr(0, 60));
            const Verdict verdict = caller.take(url);
            if (c.expected[i] == nullptr) {
                // The streamed text is evaluated only when the expectation fails, so an empty
                // verdict is not dereferenced.
                EXPECT_FALSE(verdict.has_value()) << *verdict;
                continue;
            }
            // An ASSERT because the lines below dereference the verdict. It leaves the whole test,
            // so later rows and callers do not run after such a failure.
            ASSERT_TRUE(verdict.has_value()) << "taken";
            EXPECT_NE(verdict->find(c.expected[i]), std::string::npos) << *verdict;
            EXPECT_EQ(verdict->find("ss@"), std::string::npos) << "the password shown: " << *verdict;
            // An escape character echoed in a message would act on the terminal that shows it.
            EXPECT_EQ(verdict->find('\x1b'), std::string::npos) << "a control character shown";
        }
    }
}

// What each caller takes from the awkward URLs it accepts.
TEST(UrlCallers, TakenAsLibcurlReadsThem)
{
    // Without a scheme the protocol stays empty. %5C decodes to a backslash and %40 to '@', and
    // the '@' from the escape does not end the user name.
    const zvcli::ProxyUrl user = zvcli::parseProxyUrl("DOM%5Cu%40corp@proxy.example:3128");
    EXPECT_EQ(user.protocol, "");
    EXPECT_EQ(user.user, "DOM\\u@corp");
    EXPECT_EQ(user.host, "proxy.example");
    EXPECT_EQ(user.port, 3128);
    // The host loses its brackets but keeps the zone as %25eth0. The text form puts the brackets
    // back and leaves out the final slash.
    const zvcli::ProxyUrl v6 = zvcli::parseProxyUrl("socks5h://[fe80::1%25eth0]:1080/");
    EXPECT_EQ(v6.protocol, "socks5h");
    EXPECT_EQ(v6.host, "fe80::1%25eth0");
    EXPECT_EQ(zvcli::proxyUrlText(v6), "socks5h://[fe80::1%25eth0]:1080");

    // The URL is split at the plain '?' and '#' before anything is decoded. Decoding first would
    // turn %3F into a '?' and cut the name "f?y.bin" down to "f".
    const zvurl::UrlParts remote = zvcli::remoteUrlParts("SFTP://DOM%5Cu%40corp@[::1]/~/d%23x/f%3Fy.bin?q#f");
    EXPECT_EQ(remote.user, "DOM\\u@corp");
    EXPECT_EQ(remote.lastSegment(), "f?y.bin");
    EXPECT_EQ(remote.decodedPath(), "/~/d#x/f?y.bin");
    // The server is written as host in lower case plus port, with the scheme's default filled in
    // (22 for sftp, 443 for https), so that two URLs can be compared.
    EXPECT_EQ(zvcli::urlServer("SFTP://u@[::1]/x"), "[::1]:22");
    EXPECT_EQ(zvcli::urlServer("ftp://Host:2121/x"), "host:2121");
    EXPECT_EQ(zvcli::urlServer("https://h/x"), "h:443");
    EXPECT_EQ(zvcli::urlScheme("HTTP://h/x"), "http");
    // The same server however the URL writes it.
    EXPECT_NO_THROW(zvcli::parseRemoteOptions({"mv", "ftp://h/a", "FTP://H:21/b"}));
    // Here the ports differ, 21 by default against 2121, so mv sees two servers and refuses.
    EXPECT_THROW(zvcli::parseRemoteOptions({"mv", "ftp://h/a", "ftp://h:2121/b"}), zvcli::UsageError);

    const orvl::detail::Source file = orvl::detail::catalogSource("file:///srv/orv%20x/catalog.json");
    EXPECT_EQ(file.kind, orvl::detail::Source::Local);
    // A file URL becomes a plain path, with %20 decoded to a blank.
    EXPECT_EQ(file.location, "/srv/orv x/catalog.json");
    const orvl::detail::Source relative =
        orvl::detail::catalogFileSource("files/p.bin", "https://h/orv/catalog.json?from=a/b");
    EXPECT_EQ(relative.kind, orvl::detail::Source::Https);
    EXPECT_EQ(relative.location, "https://h/orv/files/p.bin");
    // A catalog given as a plain path makes its relative files local ones, resolved against the
    // catalog's directory.
    const orvl::detail::Source local = orvl::detail::catalogFileSource("p.bin", "/srv/orv/catalog.json");
    EXPECT_EQ(local.kind, orvl::detail::Source::Local);
    EXPECT_EQ(local.location, "/srv/orv/p.bin");
    // A catalog fetched over the network may not name an absolute path.
    EXPECT_EQ(orvl::detail::catalogFileSource("/etc/passwd", "https://h/orv/catalog.json").kind,
              orvl::detail::Source::Refused);
    // The escaped slash is not decoded before the location is judged, so this is a relative name
    // and stays below the catalog's directory.
    EXPECT_EQ(orvl::detail::catalogFileSource("%2Fetc/passwd", "https://h/orv/c.json").location,
              "https://h/orv/%2Fetc/passwd");
}

}  // namespace
