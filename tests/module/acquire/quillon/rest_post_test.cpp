// The service post against loopback HTTPS servers and real proxies: what
// the service receives, where the endpoint comes from, how failures map to
// package error codes, and that no secret reaches the log.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>

#include "queryLogCapture.hpp"
#include "QuillonRestPost.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "buildConfig.hpp"
#include "netUtil.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"

namespace {

// Used both to route on the test servers and to build the configured URL, so a request that
// arrives on any other path stands out.
const char* const kServicePath = "/services/ContentService/SearchDrivers";
// One package with one file. The file URL carries a token, so the same answer serves the tests of
// what is parsed and of what the log hides. Size is a string here, not a JSON number.
const char* const kGoodAnswer =
    "{\"ResultCode\": 0, \"Message\": \"fine\", \"Data\": [{\"Type\": \"Driver\", \"FixID\": \"fix1\", "
    "\"ComponentID\": \"c\", \"Submitter\": \"s\", \"SubmitterVersion\": \"1\", \"SupersedesFixIDs\": [], "
    "\"RequisitesFixIDs\": [], \"FixIdGroup\": [], \"Files\": [{\"Type\": \"Fix\", \"Description\": \"d\", "
    "\"URL\": \"https://h/a.bin?__token__=T0KEN-abc\", \"FileHash\": \"h\", \"Size\": \"1\"}]}]}";


// A service on loopback and a configuration file that points at it.
class ServicePost : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEVAVORURI_CONFIG", config.c_str(), 1);
        pointConfigAt(server.url(kServicePath));
        context.setCACert(certs.caFile());
        query.setCategory("Firmware");
        query.setFixIds({"fix1"});
    }
    // Empty: no file, not the machine's own.
    void TearDown() override { setenv("ZEVAVORURI_CONFIG", "", 1); }

    // Replaces the whole file, so the last call decides. Tests call it between two posts of the
    // same process and expect the new address to count, which holds only while the configuration
    // is read again for each post.
    void pointConfigAt(const std::string& url)
    {
        zvtest::writeFile(config, "# test\nACQUIRE_SERVER_URL = " + url + "\n");
    }

    // Starts from a fresh result, so in the tests that loop over cases nothing parsed by an
    // earlier post can satisfy a later check. If the post throws, result keeps whatever was filled
    // in before the exception.
    int post()
    {
        result = QuillonQueryResult();
        return QuillonRestPost::RestApiPost(context, query, result);
    }

    // Generates the body with the same JsonInterface the library has, so a comparison with it
    // proves that the document was sent unchanged; it does not check the JSON layout itself.
    std::string expectedBody() const
    {
        std::string text;
        EXPECT_TRUE(JsonInterface::GenerateJsonStr(query, text));
        return text;
    }

    const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
    // Must stay declared before config: members are initialised in declaration order, and config
    // is built from this directory.
    zvtest::TempDir dir{"zv-post"};
    std::string config = dir.file("zevavoruri.conf");
    zvtest::TestHttpsServer server;
    VarnelUpdateOrderContext context;
    QueryParameter query;
    QuillonQueryResult result;
};

TEST(ServicePostCallback, WriteDataAppendsAndAcceptsANullTarget)
{
    std::string buffer = "ab";
    char data[] = "cdef";
    // libcurl passes an element size and a count, so the length is their product: 2 * 2 = 4 bytes.
    // The data is not null-terminated in general, and the text already in the buffer must survive,
    // because one answer can arrive in several calls.
    EXPECT_EQ(4u, QuillonRestPost::write_data(data, 2, 2, &buffer));
    EXPECT_EQ("abcdef", buffer);
    // Even without a target the full 4 bytes must be reported, since libcurl takes any other count
    // as a write error and aborts the transfer.
    EXPECT_EQ(4u, QuillonRestPost::write_data(data, 1, 4, nullptr));
}

TEST_F(ServicePost, SendsTheDocumentAndReadsTheAnswer)
{
    server.route("POST", kServicePath).contentType("application/json").body(kGoodAnswer);
    LogCapture log;
    ASSERT_EQ(0, post()) << log.all();

    const std::vector<zvtest::RecordedRequest> seen = server.requests();
    // An ASSERT rather than an EXPECT, because the lines below index seen[0].
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("POST", seen[0].method);
    EXPECT_EQ(kServicePath, seen[0].path);
    EXPECT_EQ(expectedBody(), seen[0].body);
    EXPECT_EQ(std::to_string(expectedBody().size()), seen[0].header("Content-Length"));
    EXPECT_EQ("application/json", seen[0].header("Accept"));
    EXPECT_EQ("application/json", seen[0].header("Content-Type"));
    // No account is set in this test, so no Authorization header of the Basic kind may appear.
    EXPECT_FALSE(seen[0].hasBasicAuth);

    ASSERT_EQ(1u, result.getQuillonPackage().size());
    EXPECT_EQ("fix1", result.getQuillonPackage()[0].getFixid());
    // The order matters as much as the texts: the query is turned into JSON and logged before the
    // endpoint and the certificates are chosen, and the answer is parsed only after the transfer.
    // Moving a log line in the post breaks this check.
    EXPECT_TRUE(log.inOrder({"successfully generate Json string according to queryparameters.",
                             "Request: \n" + expectedBody() + "\n",
                             "Use the URL in the configuration file.",
                             "The quillon pem certs path is:" + certs.caFile(),
                             "Set CURLOPT_CONNECTTIMEOUT to 2 mins ",
                             "Server URL used is: " + server.url(kServicePath),
                             "Before call  curl_easy_perform",
                             "After call  curl_easy_perform",
                             "Response: \n",
                             "Generate query result successfully by parsing Json string."}))
        << log.all();
    // With neither a proxy nor the insecure mode configured, their log lines must be missing
    // altogether.
    EXPECT_FALSE(log.has("The proxy host: "));
    EXPECT_FALSE(log.has("--insecure"));
}

TEST_F(ServicePost, TokensInTheLoggedAnswerAreMasked)
{
    server.route("POST", kServicePath).body(kGoodAnswer);
    LogCapture log;
    ASSERT_EQ(0, post());
    // The mask replaces everything after the parameter name, the equals sign included, and stops
    // at the closing quote: __token__=T0KEN-abc" is logged as __token__******". The quote in the
    // expected text proves that the mask does not run on into the next member.
    EXPECT_TRUE(log.has("a.bin?__token__******\"")) << log.all();
    EXPECT_FALSE(log.has("T0KEN-abc")) << log.all();
    // The reader still got the token.
    EXPECT_EQ("https://h/a.bin?__token__=T0KEN-abc", result.getQuillonPackage().at(0).getFiles().at(0).url);
}

// The configured endpoint wins unless it is absent, empty or "NONE"; the
// built-in one lies in a domain that never resolves.
TEST_F(ServicePost, EndpointFromConfiguration)
{
    // Both paths would answer well, so only the recorded path tells whether the configured one was
    // really used.
    server.route("POST", kServicePath).body(kGoodAnswer);
    server.route("POST", "/elsewhere").body(kGoodAnswer);
    const struct {
        const char* name;
        std::string file;  // empty: no configuration file at all
        bool configured;
        std::string path;
    } cases[] = {
        {"set", "ACQUIRE_SERVER_URL = " + server.url("/elsewhere") + "\n", true, "/elsewhere"},
        {"NONE", "ACQUIRE_SERVER_URL = NONE\n", false, ""},
        {"empty", "ACQUIRE_SERVER_URL =\n", false, ""},
        {"absent", "OTHER_ITEM = x\n", false, ""},
        {"no file", "", false, ""},
    };
    for (const auto& c : cases) {
        // An empty text stands for a missing file, so the variable is pointed at a name that is
        // never created. The other rows set it back to config, which keeps them independent of
        // their order.
        if (c.file.empty()) {
            setenv("ZEVAVORURI_CONFIG", dir.file("missing.conf").c_str(), 1);
        } else {
            setenv("ZEVAVORURI_CONFIG", config.c_str(), 1);
            zvtest::writeFile(config, c.file);
        }
        server.clearRequests();
        LogCapture log;
        const int rc = post();
        if (c.configured) {
            EXPECT_EQ(0, rc) << c.name;
            EXPECT_TRUE(log.has("Use the URL in the configuration file.")) << c.name;
            ASSERT_EQ(1u, server.requestCount()) << c.name;
            EXPECT_EQ(c.path, server.requests()[0].path);
        } else {
            // Other failures give 5 as well, such as a stall or a refusing proxy. The code alone
            // therefore proves little, and the log lines and the zero request count below pin down
            // that the built-in address was tried.
            EXPECT_EQ(5, rc) << c.name << "\n" << log.all();  // the name does not resolve
            EXPECT_TRUE(log.has("Use the default server URL.")) << c.name;
            EXPECT_TRUE(log.has(std::string("Server URL used is: ") + ZEVAVORURI_QUILLON_URL)) << c.name;
            EXPECT_EQ(0u, server.requestCount()) << c.name;
        }
    }
}

TEST_F(ServicePost, AnswersThatAreNotJsonGiveReadJsonError)
{
    // A null body selects the path without a route, and the status in that row only documents what
    // to expect. The post does not turn the 404 into a code of its own: the error page goes to the
    // JSON reader like any answer and fails there with 9.
    const struct {
        const char* name;
        int status;
        const char* body;
        const char* line;
    } cases[] = {
        {"unrouted", 404, nullptr, "read json object error: "},
        {"empty", 200, "", "input Json string is empty."},
        {"html", 200, "<html>maintenance</html>", "read json object error: "},
    };
    for (const auto& c : cases) {
        if (c.body == nullptr) {
            pointConfigAt(server.url("/no/such/service"));
        } else {
            // Needed again here because the unrouted row has pointed the configuration elsewhere.
            pointConfigAt(server.url(kServicePath));
            server.route("POST", kServicePath).status(c.status).body(c.body);
        }
        LogCapture log;
        EXPECT_EQ(9, post()) << c.name;
        EXPECT_TRUE(log.has(c.line)) << c.name << "\n" << log.all();
        EXPECT_TRUE(log.has("Failed to generate query result by parsing Json string.")) << c.name;
    }
}

TEST_F(ServicePost, MissingMemberInTheAnswerPassesThroughAsPathError)
{
    server.route("POST", kServicePath).body("{\"ResultCode\": 0, \"Message\": \"no data\"}");
    // ResultCode and Message are present but Data is not. The reader's exception leaves
    // RestApiPost instead of becoming a return code, so callers have to be ready for both.
    EXPECT_THROW(post(), boost::property_tree::ptree_bad_path);
    // Message was stored before the missing Data was reached, so a caller that catches the
    // exception can still read it.
    EXPECT_EQ("no data", result.getMessage());
}

TEST_F(ServicePost, ServiceResultCodeIsNotJudgedHere)
{
    // Data is present though empty, which is enough for parsing to succeed. The post then returns
    // 0, and the service's own code 3 is left in the result for the caller to examine.
    server.route("POST", kServicePath).body("{\"ResultCode\": 3, \"Message\": \"bad\", \"Data\": []}");
    EXPECT_EQ(0, post());
    EXPECT_EQ(3, result.getResultCode());
}

TEST_F(ServicePost, RefusedConnectionGivesConnectError)
{
    // Nothing listens on the port just picked, so the connection is refused at once: libcurl
    // reports 7 and the post maps it to 2.
    const int port = zvtest::pickFreePort();
    pointConfigAt("https://127.0.0.1:" + std::to_string(port) + kServicePath);
    LogCapture log;
    EXPECT_EQ(2, post());
    EXPECT_TRUE(log.inOrder({"Libcurl error retrun code: 7", "Libcurl error: Can't connect to remote server or proxy."}))
        << log.all();
}

// A server whose certificate, signed by the test CA, names another host.
zvtest::ServerOptions wrongHostTls()
{
    zvtest::ServerOptions options;
    options.tls = true;
    options.cert = zvtest::ServerCert::WrongHost;
    return options;
}

TEST_F(ServicePost, CertificateProblemsGiveCertificateError)
{
    zvtest::TestHttpsServer misnamed(wrongHostTls());
    misnamed.route("POST", kServicePath).body(kGoodAnswer);
    server.route("POST", kServicePath).body(kGoodAnswer);
    // Two libcurl codes lead to the same package code 13: 60 when the certificate fails
    // verification, by its signer or by its host name, and 77 when the CA file cannot be read. The
    // log line keeps the libcurl code, so the causes can still be told apart.
    const struct {
        const char* name;
        std::string url;
        std::string caFile;
        int curlCode;
    } cases[] = {
        {"other CA", server.url(kServicePath), certs.otherCaFile(), 60},
        {"wrong host", misnamed.url(kServicePath), certs.caFile(), 60},
        {"CA file missing", server.url(kServicePath), dir.file("none.pem"), 77},
    };
    for (const auto& c : cases) {
        pointConfigAt(c.url);
        context.setCACert(c.caFile);
        LogCapture log;
        EXPECT_EQ(13, post()) << c.name;
        EXPECT_TRUE(log.inOrder({"Libcurl error retrun code: " + std::to_string(c.curlCode),
                                 "Libcurl error: Can't connect to the remote server due to the SSL CA certificates "
                                 "error."}))
            << c.name << "\n" << log.all();
    }
    // The handshake fails before any HTTP is sent, so neither server may have seen the query.
    EXPECT_EQ(0u, server.requestCount() + misnamed.requestCount());
}

TEST_F(ServicePost, InsecureSkipsVerification)
{
    zvtest::TestHttpsServer misnamed(wrongHostTls());
    misnamed.route("POST", kServicePath).body(kGoodAnswer);
    pointConfigAt(misnamed.url(kServicePath));
    // The host name and the CA are both wrong here, so the post succeeds only if the insecure mode
    // turns off both checks, not just one of them.
    context.setCACert(certs.otherCaFile());
    context.SetInsecure(true);
    LogCapture log;
    EXPECT_EQ(0, post()) << log.all();
    EXPECT_TRUE(log.has("--insecure"));
    // No CA file plays a part in this mode, so none may be announced in the log.
    EXPECT_FALSE(log.has("The quillon pem certs path is:"));
}

// Without a CA file of the caller the one beside the library is used where
// it exists, else the system's store: an install ships no quillon.pem, and
// a service with a publicly trusted certificate must be reachable. The
// system's store does not know the test CA: a certificate error, not a
// missing CA file.
TEST_F(ServicePost, WithoutTheCaFileBesideTheLibraryTheSystemStoreIsUsed)
{
    server.route("POST", kServicePath).body(kGoodAnswer);
    context.setCACert("");
    // The tests link the library statically, so "beside the library" is
    // beside this program; no quillon.pem is there.
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string beside = exe;
    beside = beside.substr(0, beside.rfind('/') + 1) + "quillon.pem";
    ASSERT_NE(access(beside.c_str(), F_OK), 0) << beside;
    LogCapture log;
    EXPECT_EQ(13, post());
    EXPECT_TRUE(log.has("The quillon pem certs path is:(the system's store)")) << log.all();
    EXPECT_TRUE(log.has("Libcurl error retrun code: 60")) << log.all();
}

// A service that takes the request and then sends nothing more ends by the
// context's low-speed limit (shortened here to its least, one second)
// instead of holding the caller. libcurl averages the speed over its last
// five seconds, in which the request itself was sent: a stall ends some
// six seconds after the request.
TEST_F(ServicePost, StalledServiceEndsByTheLowSpeedLimit)
{
    context.setLowSpeedTime(1);
    const struct {
        const char* name;
        bool headers;
    } cases[] = {{"nothing at all", false}, {"headers only", true}};
    for (const auto& c : cases) {
        // A new server for each pass, so the request left hanging in the first cannot affect the
        // second. The two rows stall at different points, before any answer and between headers
        // and body, and the limit must end both.
        zvtest::RawHttpsServer stalled;
        if (c.headers) {
            stalled.route("POST", kServicePath).body(kGoodAnswer).stallAfterHeaders();
        } else {
            // Held until a second request arrives, which never happens.
            stalled.route("POST", kServicePath).body(kGoodAnswer).holdUntilInFlight(2, std::chrono::minutes(5));
        }
        pointConfigAt(stalled.url(kServicePath));
        LogCapture log;
        // libcurl reports the low-speed limit as its timeout code, 28, which the post maps to 5.
        EXPECT_EQ(5, post()) << c.name;
        EXPECT_TRUE(log.has("Low-speed limit: below 30 bytes/s for 1 s")) << c.name << "\n" << log.all();
        EXPECT_TRUE(log.has("Libcurl error retrun code: 28")) << c.name << "\n" << log.all();
    }
}

// The query may carry the preview account; a redirect may lead it to HTTPS
// only. A plain-HTTP target that would answer is never asked.
TEST_F(ServicePost, RedirectToPlainHttpIsNotFollowed)
{
    zvtest::TestHttpServer plain;
    // Both methods are routed so that a followed redirect would get a good answer and be counted,
    // whichever method it used. Without the routes, a failure could come from the missing path
    // instead of from the refused protocol.
    plain.route("POST", kServicePath).body(kGoodAnswer);
    plain.route("GET", kServicePath).body(kGoodAnswer);
    // 302 turns the POST into a GET; 307 and 308 repeat the POST with its body.
    for (int code : {302, 307, 308}) {
        SCOPED_TRACE(code);
        server.route("POST", kServicePath).redirect(plain.url(kServicePath), code);
        server.clearRequests();
        LogCapture log;
        EXPECT_EQ(1, post()) << log.all();
        EXPECT_TRUE(log.has("Libcurl error: Unsupported protocol.")) << log.all();
        // The one request is the original post that received the redirect; the count was cleared
        // at the start of this pass.
        EXPECT_EQ(1u, server.requestCount());
        EXPECT_EQ(0u, plain.requestCount());
        EXPECT_TRUE(result.getQuillonPackage().empty());
    }
}

// Real proxies between the library and the service; the tunnel carries TLS
// end to end, so the service still verifies against the test CA.
class ServicePostThroughProxy : public ServicePost {
protected:
    // Runs the base setup first, then adds the route that these tests share, so each of them only
    // has to describe its proxy.
    void SetUp() override
    {
        ServicePost::SetUp();
        server.route("POST", kServicePath).body(kGoodAnswer);
    }

    // Posts, and checks that nothing secret was logged.
    int postWithoutLeaks(const std::vector<std::string>& secrets, LogCapture& log)
    {
        // The caller creates the capture before calling, so it covers the whole post, and the
        // caller can still search the same log afterwards.
        const int rc = post();
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(log.has(secret)) << secret << "\n" << log.all();
        }
        return rc;
    }
};

TEST_F(ServicePostThroughProxy, OpenProxyIPv4AndIPv6)
{
    zvtest::TinyProxy proxy;
    // The IPv6 host is given bare and must be logged in brackets, as otherwise its colons could
    // not be told from the one before the port.
    const struct {
        std::string host;
        std::string logged;
    } cases[] = {
        {"127.0.0.1", "The proxy host: http://127.0.0.1:" + std::to_string(proxy.port())},
        {"::1", "The proxy host: http://[::1]:" + std::to_string(proxy.port())},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        // The user is empty, so the password is set without anyone to go with it. The open proxy
        // must still work, and the unused password must stay out of the log too.
        context.setProxy(c.host, "", "ignored-password", proxy.port(), "", "http", false);
        LogCapture log;
        ASSERT_EQ(0, postWithoutLeaks({"ignored-password"}, log)) << c.host << "\n" << log.all() << proxy.log();
        EXPECT_TRUE(log.has(c.logged)) << log.all();
        EXPECT_EQ(1u, server.requestCount());
    }
}

TEST_F(ServicePostThroughProxy, ProxyCredentialsReachTheProxyOnly)
{
    // tinyproxy's configuration takes only plain passwords; squid's password
    // file takes any.
    zvtest::SquidProxy squid({"fleet", "pa:ss@w/rd", {server.port()}});
    zvtest::TinyProxy tiny({"fleet", "s3cret-pw", {server.port()}});
    // The squid password holds a colon, an at sign and a slash, all of them separators in a URL.
    // Pasted unescaped into a proxy address it would be cut apart, and the proxy would refuse the
    // login.
    const struct {
        zvtest::ForwardProxy* proxy;
        std::string password;
    } cases[] = {{&squid, "pa:ss@w/rd"}, {&tiny, "s3cret-pw"}};
    for (const auto& c : cases) {
        server.clearRequests();
        context.setProxy("127.0.0.1", "fleet", c.password, c.proxy->port(), "", "http", false);
        LogCapture log;
        ASSERT_EQ(0, postWithoutLeaks({c.password}, log)) << log.all() << c.proxy->log();
        ASSERT_EQ(1u, server.requestCount());
        // The credentials belong to the request that opens the tunnel. What travels inside the
        // tunnel goes to the service, so finding them there would mean they had left the proxy's
        // reach.
        EXPECT_FALSE(server.requests()[0].hasHeader("Proxy-Authorization"));
        EXPECT_FALSE(server.requests()[0].hasBasicAuth);
    }
}

TEST_F(ServicePostThroughProxy, ProxyRefusesWrongCredentials)
{
    zvtest::TinyProxy proxy({"fleet", "right", {server.port()}});
    context.setProxy("127.0.0.1", "fleet", "wrong", proxy.port(), "", "http", false);
    LogCapture log;
    // The whole log is searched for the word "wrong", so a new log message that happens to contain
    // it would fail this test without any leak.
    EXPECT_EQ(5, postWithoutLeaks({"wrong"}, log)) << log.all();
    // The proxy never opened the tunnel, so nothing can have reached the service.
    EXPECT_EQ(0u, server.requestCount());
}

TEST_F(ServicePostThroughProxy, ProxyTlsSettingsAreLogged)
{
    zvtest::TinyProxy proxy;
    // The line and the CA path are joined for the search. The insecure row has an empty path and
    // so looks for the bare option; the other row must show the path straight after the colon.
    const struct {
        bool insecure;
        std::string caFile;
        const char* line;
    } cases[] = {
        {true, "", "--proxy-insecure"},
        {false, certs.caFile(), "The proxy pem certs path is:"},
    };
    for (const auto& c : cases) {
        context.setProxy("127.0.0.1", "", "", proxy.port(), c.caFile, "http", c.insecure);
        LogCapture log;
        EXPECT_EQ(0, post()) << log.all();
        EXPECT_TRUE(log.has(c.line + c.caFile)) << log.all();
    }
}

TEST_F(ServicePostThroughProxy, PortZeroGivesAnAddressWithoutPort)
{
    context.setProxy("::1", "", "", 0, "", "http", false);
    LogCapture log;
    post();  // nothing listens on the default proxy port
    EXPECT_TRUE(log.has("The proxy host: http://[::1]")) << log.all();
    // The check above would also match an address with a port, since it only looks for the
    // beginning. The trailing colon here rules that out.
    EXPECT_FALSE(log.has("The proxy host: http://[::1]:")) << log.all();
}

}  // namespace
