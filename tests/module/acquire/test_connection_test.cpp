// The connectivity test against loopback HTTPS servers, real proxies, a
// proxy that accepts and stalls, and the system's ping: the codes of each
// outcome, what the service receives, and what the log and the ping's output
// file show.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/socket.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <chrono>
#include <string>
#include <vector>

#include "acquireTestConnection.hpp"
#include "buildConfig.hpp"
#include "connectionTestSettings.hpp"
#include "curlOwners.hpp"
#include "netUtil.hpp"
#include "queryLogCapture.hpp"
#include "quillonTransfer.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"

namespace {

using zvtest::RecordedRequest;

// A test server with no route for this path answers 404, which the probes report as 65536 + 404 =
// 65940. Several tests rely on that instead of setting up an error.
const char* const kPath = "/probe";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The captured line holding the text, empty when there is none.
std::string lineWith(const LogCapture& log, const std::string& text)
{
    // The first match in capture order wins. The empty result for a missing line makes the
    // callers' later checks fail instead of reading a line that is not there.
    for (const std::string& line : log.lines) {
        if (contains(line, text)) {
            return line;
        }
    }
    return std::string();
}

// The leading space and the closing colon are part of the match, so a longer unit name that merely
// contains this one does not pass.
const char* const kUnit = " src/module/acquire/connection/acquireTestConnection:";

// Every test runs in a scratch working directory, where the ping writes.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(nullptr, getcwd(buffer, sizeof buffer));
        previousDirectory = buffer;
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        unsetenv("TEST_FSP");
        setenv("ZEVAVORURI_CONFIG", configFile.c_str(), 1);
        configure("");
    }
    void TearDown() override
    {
        setenv("ZEVAVORURI_CONFIG", "", 1);  // no file, not the machine's own
        unsetenv("TEST_FSP");
        ASSERT_EQ(0, chdir(previousDirectory.c_str()));
    }

    // The configuration file holds these lines after the time limit of each
    // request: long enough for a loaded machine, short enough that a stall
    // ends.
    void configure(const std::string& lines, long timeoutSeconds = 20) const
    {
        // The whole file is rewritten, so a second call in a test replaces the lines and the time
        // limit of the first. It is const because the change is on disk and not in the fixture.
        zvtest::writeFile(configFile,
                          "ACQUIRE_TEST_TIMEOUT_SECONDS = " + std::to_string(timeoutSeconds) + "\n" + lines);
    }

    // The test CA is set so that a server with a good certificate verifies. The proxy fields keep
    // their defaults, and tests that need a proxy add it afterwards.
    AcquireTestConnection directTo(const std::string& url) const
    {
        AcquireTestConnection test;
        test.url = url;
        test.caCert = certs.caFile();
        return test;
    }

    // Host and port come from the running proxy. Leaving out user and password gives a probe
    // without credentials, and a repeated call overwrites the earlier ones.
    static void viaProxy(AcquireTestConnection& test, const zvtest::ForwardProxy& proxy, std::string user = "",
                         std::string password = "")
    {
        test.proxyProtocol = "http";
        test.proxyHost = proxy.host();
        test.proxyPort = proxy.port();
        test.proxyUser = std::move(user);
        test.proxyPassword = std::move(password);
    }

    // The output file is the evidence that a ping ran. It is not removed between the cases of a
    // loop, so a later case can still see the file of an earlier one.
    bool pinged() const { return access(dir.file("stdout.txt").c_str(), F_OK) == 0; }
    std::string pingOutput() const { return zvtest::readFile(dir.file("stdout.txt")); }

    const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
    zvtest::TempDir dir{"zv-conntest"};
    // The configuration lives outside the working directory, so the latter holds just what the
    // ping and the test itself put there. One test counts those entries.
    zvtest::TempDir configDir{"zv-conntest-config"};
    // Initialised from configDir, so it has to stay declared after it.
    std::string configFile = configDir.file("zevavoruri.conf");
    std::string previousDirectory;
};

// Nothing listens on the returned port (it was free a moment ago).
int closedPort() { return zvtest::pickFreePort(); }

// Arrival order is kept, so one comparison checks both the number of requests and their sequence.
std::vector<std::string> methodsOf(const std::vector<RecordedRequest>& requests)
{
    std::vector<std::string> methods;
    for (const RecordedRequest& r : requests) {
        methods.push_back(r.method);
    }
    return methods;
}

// A loopback address whose echo requests an nftables rule drops while the
// object lives; TCP to it still gets an immediate refusal. Address and table
// are derived from the process id so parallel tests do not meet.
class UnansweredPingAddress {
public:
    UnansweredPingAddress()
    {
        // The low 22 bits of the process id are spread over three octets. Process 70000 gives 64 +
        // 1, 17 and 112, so 127.65.17.112. The second octet starts at 64, which keeps the address
        // away from 127.0.0.1.
        const unsigned pid = static_cast<unsigned>(getpid());
        address_ = "127." + std::to_string(64 + ((pid >> 16) & 63)) + "." + std::to_string((pid >> 8) & 255) + "." +
                   std::to_string(pid & 255);
        table_ = "zvtest_ping_" + std::to_string(pid);
        const std::string nft = "nft";
        // The steps depend on each other, table before chain before rule, and the first failure
        // stops the sequence and leaves installed_ false.
        installed_ = run(nft + " add table inet " + table_) &&
                     run(nft + " add chain inet " + table_ +
                         " out '{ type filter hook output priority 0; policy accept; }'") &&
                     run(nft + " add rule inet " + table_ + " out ip daddr " + address_ +
                         " icmp type echo-request drop");
    }
    ~UnansweredPingAddress()
    {
        // Deleting the table takes its chain and rule along. It runs even after a failed
        // installation, since the table may exist without its rule, and the error for a missing
        // table is discarded.
        run("nft delete table inet " + table_ + " 2>/dev/null");
    }
    // A copy would delete the table while the other object still depends on it.
    UnansweredPingAddress(const UnansweredPingAddress&) = delete;
    UnansweredPingAddress& operator=(const UnansweredPingAddress&) = delete;

    // False when the rule could not be installed (nftables missing, or no
    // CAP_NET_ADMIN).
    bool installed() const { return installed_; }
    const std::string& address() const { return address_; }

private:
    // Anything but exit status 0 counts as failure, including a shell that could not be started.
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::string address_;
    std::string table_;
    bool installed_ = false;
};

// ---- codes without a request ------------------------------------------------

TEST(ConnectionCodes, ChangeCodeTagsByType)
{
    AcquireTestConnection test;
    // The type adds a base to the number: 404 + 65536 = 65940 for HTTP and 7 + 131072 = 131079 for
    // libcurl. A raw number, or one with a type outside the named ones, comes back unchanged.
    const struct {
        int number;
        AcquireTestConnection::CODETYPE type;
        int expected;
    } cases[] = {
        {404, AcquireTestConnection::CODE_HTTP, 65940},
        {7, AcquireTestConnection::CODE_CURL, 131079},
        {60, AcquireTestConnection::CODE_CURL, 131132},
        {5, AcquireTestConnection::CODE_RAW, 5},
        {3, static_cast<AcquireTestConnection::CODETYPE>(9), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, test.ChangeCode(c.number, c.type)) << c.number << " type " << c.type;
    }
}

TEST(ConnectionCodes, ParseErrorMapsLibcurlResults)
{
    zvfile::EasyHandle handle(curl_easy_init());
    ASSERT_TRUE(handle);
    // Four results have small codes of their own. A receive error is 3 without a proxy user and 4
    // with one. Others are tagged as libcurl codes, so the time-out 28 becomes 131072 + 28 =
    // 131100, whether or not a user is set.
    const struct {
        CURLcode result;
        const char* user;
        int expected;
    } cases[] = {
        {CURLE_UNSUPPORTED_PROTOCOL, "", 8},
        {CURLE_URL_MALFORMAT, "", 5},
        {CURLE_RECV_ERROR, "", 3},
        {CURLE_RECV_ERROR, "fleet", 4},
        {CURLE_COULDNT_CONNECT, "", 131079},
        {CURLE_OPERATION_TIMEDOUT, "fleet", 131100},
    };
    for (const auto& c : cases) {
        AcquireTestConnection test;
        test.proxyUser = c.user;
        EXPECT_EQ(c.expected, test.ParseError(handle.get(), c.result, AcquireTestConnection::REQUEST_GET))
            << c.result << " user '" << c.user << "'";
        // The request kind makes no difference to the mapping, so the same row is checked for the
        // POST.
        EXPECT_EQ(c.expected, test.ParseError(handle.get(), c.result, AcquireTestConnection::REQUEST_POST));
    }
}

// libcurl takes a return value other than size times count as a write error and aborts the
// transfer, so discarding must still report 3 * 2 = 6 bytes. Neither the null nor the non-null
// user pointer affects the count.
TEST(ConnectionCodes, WriteDataDiscardsEverything)
{
    char data[6] = "abcde";
    EXPECT_EQ(6u, AcquireTestConnection::writeData(data, 3, 2, nullptr));
    EXPECT_EQ(0u, AcquireTestConnection::writeData(data, 1, 0, data));
}

// With neither a URL nor a proxy host there is nothing to probe, and both entry points report
// success.
TEST_F(ConnectionTest, NothingToTestSucceedsWithoutARequestOrPing)
{
    AcquireTestConnection test;
    EXPECT_EQ(0, test.TestConnection());
    EXPECT_EQ(0, test.CheckProxy());
    EXPECT_FALSE(pinged());
}

TEST_F(ConnectionTest, AnUnparsableUrlIsRejectedBeforeAnyRequest)
{
    zvtest::TestHttpsServer server;
    // Host, port and path are those of a live server, so the missing scheme is the sole reason for
    // the rejection, and a request count of 0 proves it came before any traffic.
    const std::string withoutScheme = "127.0.0.1:" + std::to_string(server.port()) + kPath;
    AcquireTestConnection test = directTo(withoutScheme);
    EXPECT_EQ(5, test.TestConnection());
    EXPECT_EQ(0u, server.requestCount());
    // A probe called directly parses the URL for its host and lets the
    // parser's error out.
    EXPECT_THROW(test.TestGet(), Korvex::uri_error);
    EXPECT_THROW(test.TestPost(), Korvex::uri_error);
    EXPECT_EQ(0u, server.requestCount());
}

// ---- direct probes ------------------------------------------------------------

struct DirectCase {
    // Shown through SCOPED_TRACE, so a failure in the shared loop names its case.
    const char* name;
    zvtest::ServerOptions options;
    // Sets up the routes before the probe runs. An empty script leaves the server answering 404.
    std::function<void(zvtest::HttpServerBase&)> script;
    // Runs after directTo, so it can override the CA file that was set there.
    std::function<void(AcquireTestConnection&, const zvtest::TestCertificates&)> adjust;
    int expected;
    std::vector<std::string> methods;  // the requests the server must see, in order
};

TEST_F(ConnectionTest, DirectOutcomes)
{
    using Server = zvtest::HttpServerBase;
    using Test = AcquireTestConnection;
    using Certs = zvtest::TestCertificates;
    // The certificate and the address family are fixed when a server starts, so each variant needs
    // its own options.
    const zvtest::ServerOptions tls{true, zvtest::Family::V4, zvtest::ServerCert::Good};
    const zvtest::ServerOptions tls6{true, zvtest::Family::V6, zvtest::ServerCert::Good};
    const zvtest::ServerOptions wrongHost{true, zvtest::Family::V4, zvtest::ServerCert::WrongHost};
    auto none = [](Test&, const Certs&) {};
    // The GET goes first, and the POST follows when the GET gets an error status. One success is
    // enough for 0, and if both fail the status is reported, as in 65536 + 503 = 66039. The TLS
    // failures expect an empty request list because the connection ends before HTTP begins.
    const std::vector<DirectCase> cases = {
        {"200 to the GET", tls, [](Server& s) { s.route("GET", kPath).body("fine"); }, none, 0, {"GET"}},
        {"200 over IPv6", tls6, [](Server& s) { s.route("GET", kPath).body("fine"); }, none, 0, {"GET"}},
        {"404 to both", tls, [](Server&) {}, none, 65940, {"GET", "POST"}},
        {"GET fails, POST works", tls,
         [](Server& s) {
             // The 500 alone would give 66036. The working POST turns the result into 0.
             s.route("GET", kPath).error(500);
             s.route("POST", kPath).body("{}");
         },
         none, 0, {"GET", "POST"}},
        {"a redirect is an answer, not followed", tls,
         [](Server& s) { s.route("GET", kPath).redirect("/elsewhere"); }, none, 0, {"GET"}},
        {"503 to both", tls, [](Server& s) { s.route("GET", kPath).error(503); s.route("POST", kPath).error(503); },
         none, 65536 + 503, {"GET", "POST"}},
        {"wrong CA", tls, [](Server&) {},
         [](Test& t, const Certs& c) { t.caCert = c.otherCaFile(); }, 131072 + CURLE_PEER_FAILED_VERIFICATION, {}},
        {"wrong CA but insecure", tls, [](Server& s) { s.route("GET", kPath).body("fine"); },
         [](Test& t, const Certs& c) {
             // The same CA file fails in the case before, so success here comes from the insecure
             // flag.
             t.caCert = c.otherCaFile();
             t.insecure = true;
         },
         0, {"GET"}},
        {"wrong host name", wrongHost, [](Server&) {}, none, 131072 + CURLE_PEER_FAILED_VERIFICATION, {}},
        {"unreadable CA file", tls, [](Server&) {},
         [](Test& t, const Certs&) { t.caCert = "/nonexistent/ca.pem"; }, 131072 + CURLE_SSL_CACERT_BADFILE, {}},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps the requests of one case out of the next one's list.
        zvtest::TestHttpsServer server(c.options);
        c.script(server);
        AcquireTestConnection test = directTo(server.url(kPath));
        c.adjust(test, certs);
        EXPECT_EQ(c.expected, test.TestConnection());
        // The record is read once the server is idle, so a request still being handled is not
        // missed.
        server.waitUntilIdle();
        EXPECT_EQ(c.methods, methodsOf(server.requests()));
    }
    // No case sets a proxy, and even the failing ones must not have started a ping.
    EXPECT_FALSE(pinged());
}

TEST_F(ConnectionTest, TransferFailuresWithoutAServerAnswer)
{
    // Both methods are cut off in the same way, so the outcome stays a receive failure whether or
    // not the POST is tried after the GET.
    zvtest::RawHttpsServer resetting;
    resetting.route("GET", kPath).body(std::string(4096, 'x')).resetAfter(10);
    resetting.route("POST", kPath).body(std::string(4096, 'x')).resetAfter(10);
    // The receive failure gives 3 since no proxy user is set. The unknown scheme still parses as a
    // URL, so it gets as far as libcurl and gives 8, not the 5 of an unparsable one. The top-level
    // name "invalid" is reserved and does not resolve.
    const struct {
        const char* name;
        std::string url;
        int expected;
    } cases[] = {
        {"closed port", "https://127.0.0.1:" + std::to_string(closedPort()) + kPath, 131072 + CURLE_COULDNT_CONNECT},
        {"connection reset while receiving", resetting.url(kPath), 3},
        {"unsupported protocol", "nosuchproto://127.0.0.1/x", 8},
        {"unresolvable name", "https://nowhere.invalid/x", 131072 + CURLE_COULDNT_RESOLVE_HOST},
    };
    for (const auto& c : cases) {
        AcquireTestConnection test = directTo(c.url);
        EXPECT_EQ(c.expected, test.TestConnection()) << c.name;
    }
}

TEST_F(ConnectionTest, ProbesSendTheirExactHeadersAndBody)
{
    zvtest::TestHttpsServer server;
    AcquireTestConnection test = directTo(server.url(kPath));
    // With no route both probes get a 404, so a single call produces the GET and the POST examined
    // below.
    ASSERT_EQ(65940, test.TestConnection());
    server.waitUntilIdle();

    const std::vector<RecordedRequest> get = server.requests("GET", kPath);
    ASSERT_EQ(1u, get.size());
    EXPECT_EQ("Agent-007", get[0].header("Get"));
    EXPECT_FALSE(get[0].hasHeader("Content-Type"));
    EXPECT_EQ("", get[0].body);

    const std::vector<RecordedRequest> post = server.requests("POST", kPath);
    ASSERT_EQ(1u, post.size());
    EXPECT_EQ("application/json", post[0].header("Accept"));
    EXPECT_EQ("application/json", post[0].header("Content-Type"));
    // The body "{}" is two bytes long.
    EXPECT_EQ("2", post[0].header("Content-Length"));
    EXPECT_EQ("{}", post[0].body);
    EXPECT_FALSE(post[0].hasHeader("Get"));
    // Without a proxy no credentials may reach the service itself, in either request.
    for (const RecordedRequest& r : server.requests()) {
        EXPECT_FALSE(r.hasHeader("Proxy-Authorization"));
    }
}

// The library's own CA file does not exist beside the built library (an
// install ships none either): the system's store is used, which does not
// know the test CA, so the peer fails verification instead of the test
// failing on a missing CA file.
TEST_F(ConnectionTest, WithoutTheCaFileBesideTheLibraryTheSystemStoreIsUsedAndLogged)
{
    ASSERT_NE(::access(quillon::defaultCACertPath().c_str(), F_OK), 0) << quillon::defaultCACertPath();
    zvtest::TestHttpsServer server;
    server.route("GET", kPath).body("fine");
    AcquireTestConnection test;
    test.url = server.url(kPath);
    LogCapture log;
    EXPECT_EQ(131072 + CURLE_PEER_FAILED_VERIFICATION, test.TestGet());
    EXPECT_EQ("", test.caCert);
    const std::string line = lineWith(log, "cacert path:(the system's store)");
    EXPECT_TRUE(contains(line, " [3] ")) << log.all();
    EXPECT_TRUE(contains(line, kUnit)) << log.all();
}

TEST_F(ConnectionTest, InsecureUsesNoCaFileAndLogsNone)
{
    // The certificate names another host, so the success below shows that verification is really
    // off.
    zvtest::TestHttpsServer server({true, zvtest::Family::V4, zvtest::ServerCert::WrongHost});
    server.route("GET", kPath).body("fine");
    AcquireTestConnection test;
    test.url = server.url(kPath);
    test.insecure = true;
    LogCapture log;
    // The CA path stays empty afterwards, in contrast to the secure probe, which fills in the
    // default.
    EXPECT_EQ(0, test.TestGet());
    EXPECT_EQ("", test.caCert);
    EXPECT_FALSE(log.has("cacert path:")) << log.all();
}

// The probe's facts: its codes, which TLS check failed, and its times, so
// that a caller needs no probe of its own.
TEST_F(ConnectionTest, TheLastProbeTellsItsCodesTheFailedTlsCheckAndItsTimes)
{
    zvtest::TestHttpsServer good({true, zvtest::Family::V4, zvtest::ServerCert::Good});
    good.route("GET", kPath).body("fine");
    good.route("GET", "/gone").status(404).body("no");
    zvtest::TestHttpsServer wrongHost({true, zvtest::Family::V4, zvtest::ServerCert::WrongHost});
    wrongHost.route("GET", kPath).body("fine");
    const std::string ca = zvtest::TestCertificates::get().caFile();
    const std::string unknownCa = zvtest::TestCertificates::get().otherCaFile();
    struct Case {
        const char* name;
        std::string url;
        std::string caFile;
        int curlCode;
        long httpStatus;
        ConnectionProbeFacts::TlsCheck tlsCheck;
    };
    const Case cases[] = {
        {"answered", good.url(kPath), ca, CURLE_OK, 200, ConnectionProbeFacts::TLS_CHECK_UNKNOWN},
        {"an error status", good.url("/gone"), ca, CURLE_OK, 404, ConnectionProbeFacts::TLS_CHECK_UNKNOWN},
        {"a certificate for another host", wrongHost.url(kPath), ca, CURLE_PEER_FAILED_VERIFICATION, 0,
         ConnectionProbeFacts::TLS_CHECK_HOST_NAME},
        {"an unknown CA", good.url(kPath), unknownCa, CURLE_PEER_FAILED_VERIFICATION, 0,
         ConnectionProbeFacts::TLS_CHECK_CHAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcquireTestConnection test;
        test.url = c.url;
        test.caCert = c.caFile;
        test.TestGet();
        EXPECT_TRUE(test.lastProbe.performed);
        EXPECT_EQ(test.lastProbe.curlCode, c.curlCode);
        EXPECT_EQ(test.lastProbe.httpStatus, c.httpStatus);
        EXPECT_EQ(test.lastProbe.tlsCheck, c.tlsCheck);
        EXPECT_GE(test.lastProbe.resolveMs, 0);
        EXPECT_GE(test.lastProbe.connectMs, 0);
        if (c.curlCode == CURLE_OK) {
            EXPECT_GE(test.lastProbe.tlsMs, 0) << "an HTTPS probe has a handshake";
            EXPECT_GE(test.lastProbe.firstByteMs, 0);
        }
    }
}

// ---- the fixed service URLs ---------------------------------------------------

TEST_F(ConnectionTest, BuiltInServiceUrls)
{
    const std::string quillon = ZEVAVORURI_QUILLON_URL;
    const std::string harth = ZEVAVORURI_HARTH_PROVIDER_URL;
    EXPECT_EQ(0u, quillon.find("https://"));
    EXPECT_EQ(0u, harth.find("https://"));
    EXPECT_TRUE(contains(quillon, "/services/ContentService/SearchDrivers"));
    EXPECT_TRUE(contains(harth, "/services/projects/orv/serviceProviderHarth.gzip"));
}

// The Quillon endpoint is the acquisitions' own: the configured one unless
// it is absent, empty or "NONE".
TEST_F(ConnectionTest, QuillonEndpointFromTheConfiguration)
{
    const std::string path = "/services/ContentService/SearchDrivers";
    zvtest::TestHttpsServer configured;
    configured.route("POST", path).body("{}");
    const struct {
        const char* name;
        std::string lines;
        bool used;
    } cases[] = {
        {"set", "ACQUIRE_SERVER_URL = " + configured.url(path) + "\n", true},
        {"NONE", "ACQUIRE_SERVER_URL = NONE\n", false},
        {"empty", "ACQUIRE_SERVER_URL =\n", false},
        {"absent", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.lines);
        configured.clearRequests();
        AcquireTestConnection test = directTo("");
        const int rc = test.TestVarnelConnection();
        configured.waitUntilIdle();
        EXPECT_EQ(c.used ? configured.url(path) : std::string(ZEVAVORURI_QUILLON_URL), test.url);
        EXPECT_EQ(c.used ? 1u : 0u, configured.requestCount());
        if (c.used) {
            EXPECT_EQ(0, rc);
        }
    }
    setenv("ZEVAVORURI_CONFIG", "", 1);  // no file, not the machine's own
    AcquireTestConnection test = directTo("");
    test.TestVarnelConnection();
    EXPECT_EQ(ZEVAVORURI_QUILLON_URL, test.url);
}

// The Harth document is where the orv run looks: TEST_FSP when set.
TEST_F(ConnectionTest, HarthDocumentFromTestFsp)
{
    const std::string path = "/services/projects/orv/serviceProviderHarth.gzip";
    zvtest::TestHttpsServer provider;
    provider.route("GET", path).body("provider");
    // The flag is kept apart from the value because a variable set to nothing and an absent one
    // are different states, though both lead to the built-in URL.
    const struct {
        const char* name;
        bool set;
        std::string value;
        bool used;
    } cases[] = {
        {"set", true, provider.url(path), true},
        {"empty", true, "", false},
        {"unset", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            setenv("TEST_FSP", c.value.c_str(), 1);
        } else {
            unsetenv("TEST_FSP");
        }
        provider.clearRequests();
        AcquireTestConnection test = directTo("");
        const int rc = test.TestHarthConnection();
        provider.waitUntilIdle();
        EXPECT_EQ(c.used ? provider.url(path) : std::string(ZEVAVORURI_HARTH_PROVIDER_URL), test.url);
        EXPECT_EQ(c.used ? 1u : 0u, provider.requestCount());
        // As with the Quillon endpoint, the code is checked just where the local server answers.
        if (c.used) {
            EXPECT_EQ(0, rc);
        }
    }
}

TEST_F(ConnectionTest, RequestTimeLimitFromTheConfiguration)
{
    const struct {
        const char* name;
        std::string file;
        long seconds;
    } cases[] = {
        {"set", "ACQUIRE_TEST_TIMEOUT_SECONDS = 5\n", 5},
        {"blanks around", "ACQUIRE_TEST_TIMEOUT_SECONDS =   45  \n", 45},
        {"absent", "OTHER = 5\n", 60},
        {"zero", "ACQUIRE_TEST_TIMEOUT_SECONDS = 0\n", 60},
        {"negative", "ACQUIRE_TEST_TIMEOUT_SECONDS = -5\n", 60},
        {"signed", "ACQUIRE_TEST_TIMEOUT_SECONDS = +5\n", 60},
        {"fraction", "ACQUIRE_TEST_TIMEOUT_SECONDS = 1.5\n", 60},
        {"with a unit", "ACQUIRE_TEST_TIMEOUT_SECONDS = 5s\n", 60},
        {"empty", "ACQUIRE_TEST_TIMEOUT_SECONDS =\n", 60},
        {"beyond long", "ACQUIRE_TEST_TIMEOUT_SECONDS = 99999999999999999999\n", 60},
    };
    for (const auto& c : cases) {
        zvtest::writeFile(configFile, c.file);
        EXPECT_EQ(c.seconds, conntest::requestTimeout()) << c.name;
    }
    setenv("ZEVAVORURI_CONFIG", "", 1);  // no file, not the machine's own
    EXPECT_EQ(60, conntest::requestTimeout());
}

TEST_F(ConnectionTest, FixedUrlsUseOneProbeEach)
{
    const std::string harthPath = "/services/projects/orv/serviceProviderHarth.gzip";
    const std::string quillonPath = "/services/ContentService/SearchDrivers";
    zvtest::TestHttpsServer server;
    server.route("GET", harthPath).body("provider");
    configure("ACQUIRE_SERVER_URL = " + server.url(quillonPath) + "\n");
    setenv("TEST_FSP", server.url(harthPath).c_str(), 1);

    // The URL starts empty and is filled in by the call, which is why it can be compared
    // afterwards.
    AcquireTestConnection harth = directTo("");
    EXPECT_EQ(0, harth.TestHarthConnection());
    EXPECT_EQ(server.url(harthPath), harth.url);
    server.waitUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"GET"}, methodsOf(server.requests()));

    server.clearRequests();
    AcquireTestConnection quillon = directTo("");
    // The POST route is still missing, so this is 65536 + 404. The single POST in the list shows
    // that neither fixed probe falls back to the other method.
    EXPECT_EQ(65940, quillon.TestVarnelConnection());
    server.waitUntilIdle();
    ASSERT_EQ(std::vector<std::string>{"POST"}, methodsOf(server.requests()));
    EXPECT_EQ("{}", server.requests()[0].body);

    // The same object is used again after the route is added, so a failed test leaves nothing
    // behind that spoils the next.
    server.route("POST", quillonPath).body("{}");
    EXPECT_EQ(0, quillon.TestVarnelConnection());
}

// The settings a threaded caller gives instead of the configuration file
// and TEST_FSP: they win over both, and left empty the file still decides.
TEST_F(ConnectionTest, SettingsBesideTheOriginalInputsWinOverFileAndEnvironment)
{
    const std::string harthPath = "/services/projects/orv/serviceProviderHarth.gzip";
    const std::string quillonPath = "/services/ContentService/SearchDrivers";
    zvtest::TestHttpsServer configured;
    zvtest::TestHttpsServer given;
    for (zvtest::TestHttpsServer* server : {&configured, &given}) {
        server->route("GET", harthPath).body("provider");
        server->route("POST", quillonPath).body("{}");
    }
    configure("ACQUIRE_SERVER_URL = " + configured.url(quillonPath) + "\n");
    setenv("TEST_FSP", configured.url(harthPath).c_str(), 1);
    const struct {
        const char* what;
        std::string location;
        bool harth;
        std::string expected;
    } cases[] = {
        {"quillon, the file's", "", false, configured.url(quillonPath)},
        {"quillon, the caller's", given.url(quillonPath), false, given.url(quillonPath)},
        {"harth, TEST_FSP", "", true, configured.url(harthPath)},
        {"harth, the caller's", given.url(harthPath), true, given.url(harthPath)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AcquireTestConnection test = directTo("");
        test.serviceLocation = c.location;
        EXPECT_EQ(0, c.harth ? test.TestHarthConnection() : test.TestVarnelConnection());
        EXPECT_EQ(c.expected, test.url);
    }
}

TEST_F(ConnectionTest, TheCallersTimeLimitWinsOverTheFiles)
{
    // Connections complete in the kernel's backlog; nothing ever answers.
    int port = 0;
    const int listener = zvtest::listenLoopback(zvtest::Family::V4, 0, &port);
    ASSERT_GE(listener, 0);
    configure("", 300);
    AcquireTestConnection test = directTo("https://127.0.0.1:" + std::to_string(port) + kPath);
    test.timeoutSeconds = 1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(131072 + CURLE_OPERATION_TIMEDOUT, test.TestGet());
    // The file's 300 s would still be running; 1 s on a loaded machine is
    // far below this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    close(listener);
}

TEST_F(ConnectionTest, ThePingOutputGoesWhereTheCallerSays)
{
    zvtest::TempDir elsewhere{"zv-conntest-ping"};
    AcquireTestConnection test = directTo("");
    test.proxyHost = "127.0.0.1";
    test.proxyPort = closedPort();
    test.pingOutputFile = elsewhere.file("ping.txt");
    EXPECT_EQ(1, test.CheckProxy());
    EXPECT_TRUE(contains(zvtest::readFile(elsewhere.file("ping.txt")), "127.0.0.1"));
    EXPECT_FALSE(pinged());
}

// ---- proxy options -------------------------------------------------------------

TEST_F(ConnectionTest, ProxyAddressForms)
{
    // An IPv6 literal is put in brackets, with its zone if it has one. A port of 0 or below is
    // left out together with its colon, and an empty protocol leaves out the "://" as well.
    const struct {
        const char* protocol;
        const char* host;
        int port;
        const char* expected;
    } cases[] = {
        {"http", "::1", 8080, "http://[::1]:8080"},
        {"http", "::1", 0, "http://[::1]"},
        {"", "127.0.0.1", 3128, "127.0.0.1:3128"},
        {"", "proxy.example", -1, "proxy.example"},
        {"socks5", "fe80::1%eth0", 1080, "socks5://[fe80::1%eth0]:1080"},
        {"https", "proxy.example", 1, "https://proxy.example:1"},
    };
    for (const auto& c : cases) {
        AcquireTestConnection test;
        test.proxyProtocol = c.protocol;
        test.proxyHost = c.host;
        test.proxyPort = c.port;
        zvfile::EasyHandle handle(curl_easy_init());
        ASSERT_TRUE(handle);
        LogCapture log;
        // The options are set on a handle that performs no transfer, so made-up hosts do no harm
        // here.
        test.setProxyPara(handle.get());
        EXPECT_EQ(1u, log.count("proxy_host_port:")) << log.all();
        const std::string expected = std::string("proxy_host_port:") + c.expected;
        const std::string line = lineWith(log, expected);
        // The address ends the line: nothing is appended to it.
        ASSERT_GE(line.size(), expected.size()) << log.all();
        // Comparing the tail of the line catches extra text after the port, which a plain search
        // would miss.
        EXPECT_EQ(expected, line.substr(line.size() - expected.size())) << log.all();
        EXPECT_TRUE(contains(line, " [4] ")) << log.all();
        EXPECT_TRUE(contains(line, kUnit)) << log.all();
    }
    // An object without a proxy host must leave the handle's proxy alone and log no address.
    AcquireTestConnection noProxy;
    zvfile::EasyHandle handle(curl_easy_init());
    LogCapture log;
    noProxy.setProxyPara(handle.get());
    EXPECT_FALSE(log.has("proxy_host_port:"));
}

// A plain HTTP server standing in as the proxy shows which credentials a
// probe carries.
TEST_F(ConnectionTest, ProxyCredentialsOnlyWithUserAndPassword)
{
    const struct {
        const char* user;
        const char* password;
        bool sent;
    } cases[] = {
        {"fleet", "s3cret", true},
        {"fleet", "", false},
        {"", "s3cret", false},
    };
    for (const auto& c : cases) {
        zvtest::RawHttpServer proxy;
        // The host name cannot be resolved, so an answer can come from the proxy alone.
        AcquireTestConnection test = directTo("http://service.invalid/x");
        test.proxyHost = "127.0.0.1";
        test.proxyPort = proxy.port();
        test.proxyUser = c.user;
        test.proxyPassword = c.password;
        LogCapture log;
        EXPECT_EQ(65940, test.TestGet()) << c.user << "/" << c.password;
        proxy.waitUntilIdle();
        const std::vector<RecordedRequest> seen = proxy.requests();
        ASSERT_EQ(1u, seen.size());
        // A proxy receives the full URL as the request target for plain HTTP, not just the path.
        EXPECT_EQ("http://service.invalid/x", seen[0].target);
        EXPECT_EQ(c.sent, seen[0].hasHeader("Proxy-Authorization")) << c.user << "/" << c.password;
        EXPECT_FALSE(log.has("s3cret")) << log.all();
        // An empty user name would be found in any line, so the check runs just for a real one.
        if (*c.user != '\0') {
            EXPECT_FALSE(log.has(c.user)) << log.all();
        }
        EXPECT_TRUE(log.has("proxy_host_port:127.0.0.1:" + std::to_string(proxy.port()))) << log.all();
    }
}

// ---- real proxies ----------------------------------------------------------

TEST_F(ConnectionTest, ThroughTinyproxy)
{
    zvtest::TestHttpsServer server;
    server.route("GET", kPath).body("fine");
    // The server's port is handed to both proxies, since the probe reaches the HTTPS server
    // through a CONNECT to that port.
    zvtest::TinyProxy open({"", "", {server.port()}});
    zvtest::TinyProxy guarded({"fleet", "s3cret", {server.port()}});
    // The refusals differ by the user field alone: with a user the receive failure maps to 4,
    // without one to 3. A user without a password gets 4 although no credentials are sent.
    const struct {
        const char* name;
        const zvtest::ForwardProxy* proxy;
        const char* user;
        const char* password;
        int expected;
    } cases[] = {
        {"no authentication", &open, "", "", 0},
        {"right credentials", &guarded, "fleet", "s3cret", 0},
        // CONNECT refused: libcurl ends the probe with a receive failure.
        {"wrong password", &guarded, "fleet", "wrong", 4},
        {"no credentials", &guarded, "", "", 3},
        {"user without password", &guarded, "fleet", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AcquireTestConnection test = directTo(server.url(kPath));
        viaProxy(test, *c.proxy, c.user, c.password);
        LogCapture log;
        // The proxy's own log is printed on a mismatch, since the refusal happens there.
        EXPECT_EQ(c.expected, test.TestConnection()) << c.proxy->log();
        if (std::string(c.password).size() > 0) {
            EXPECT_FALSE(log.has(c.password)) << log.all();
        }
        // A ping may have run in this case or left its file in an earlier one. Either way the
        // password must not be in it.
        if (pinged()) {
            EXPECT_FALSE(contains(pingOutput(), "s3cret"));
        }
    }
}

TEST_F(ConnectionTest, NotFoundThroughAnAnsweringPingableProxyKeepsThePostCode)
{
    zvtest::TestHttpsServer server;
    zvtest::TinyProxy proxy({"", "", {server.port()}});
    // The server has no routes, so both requests cross the proxy and get a 404. Checking the proxy
    // afterwards finds nothing wrong and must not replace that code with 0 or one of its own.
    AcquireTestConnection test = directTo(server.url(kPath));
    viaProxy(test, proxy);
    EXPECT_EQ(65940, test.TestConnection());
    server.waitUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"GET", "POST"}), methodsOf(server.requests()));
}

// squid asks for credentials with 407 on plain HTTP too, where the answer
// is a status and not a libcurl failure.
TEST_F(ConnectionTest, SquidRejectingCredentials)
{
    zvtest::TestHttpServer plain;
    plain.route("GET", kPath).body("fine");
    zvtest::TestHttpsServer secure;
    secure.route("GET", kPath).body("fine");
    zvtest::SquidProxy squid({"fleet", "s3cret", {}});
    // The wrong password gives 3 for both schemes, although a receive failure with a user set
    // would map to 4. It is the same code that the direct check of the proxy gives below.
    const struct {
        const char* name;
        std::string url;
        const char* password;
        int expected;
    } cases[] = {
        {"http, right password", plain.url(kPath), "s3cret", 0},
        {"https, right password", secure.url(kPath), "s3cret", 0},
        {"http, wrong password: the proxy's own address rejects it", plain.url(kPath), "wrong", 3},
        {"https, wrong password", secure.url(kPath), "wrong", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AcquireTestConnection test = directTo(c.url);
        viaProxy(test, squid, "fleet", c.password);
        EXPECT_EQ(c.expected, test.TestConnection()) << squid.log();
    }
    // No URL is set, so CheckConnProxy has just the proxy to judge. The second call changes the
    // password on the same object and must see the new one.
    AcquireTestConnection check;
    viaProxy(check, squid, "fleet", "wrong");
    EXPECT_EQ(3, check.CheckConnProxy());
    viaProxy(check, squid, "fleet", "s3cret");
    EXPECT_EQ(0, check.CheckConnProxy());
}

// ---- proxies that do not answer ---------------------------------------------

TEST_F(ConnectionTest, ClosedProxyPortOnAPingableHost)
{
    zvtest::TestHttpsServer server;
    server.route("GET", kPath).body("fine");
    // One port serves both loopback families. The host answers pings while the port refuses, and
    // that combination is code 1.
    const int port = closedPort();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        AcquireTestConnection test = directTo(server.url(kPath));
        test.proxyHost = host;
        test.proxyPort = port;
        EXPECT_EQ(1, test.TestConnection());
        EXPECT_EQ(1, test.CheckConnProxy());
        // The second round must name "::1", so the output of the first ping cannot pass for it.
        EXPECT_TRUE(contains(pingOutput(), host));
    }
    // A broken proxy must not lead to a direct attempt at the service, which would have succeeded.
    EXPECT_EQ(0u, server.requestCount());
}

TEST_F(ConnectionTest, AProxyThatAcceptsAndStallsEndsAtTheTimeLimit)
{
    // Replaces the fixture's 20 seconds, as the calls below have to wait for the limit to run out.
    configure("", 2);
    // Port 0 asks the kernel for a free one, and the helper stores the chosen number here.
    int port = 0;
    // The kernel completes connections on the backlog; nothing ever answers.
    const int listener = zvtest::listenLoopback(zvtest::Family::V4, 0, &port);
    ASSERT_GE(listener, 0);
    // The target address does not matter, since the connection goes to the stalled proxy first.
    AcquireTestConnection test = directTo("https://127.0.0.1:1/never");
    test.proxyHost = "127.0.0.1";
    test.proxyPort = port;
    EXPECT_EQ(1, test.CheckConnProxy());
    EXPECT_EQ(1, test.TestConnection());
    close(listener);
}

// The ping waits its own ten seconds for an answer that never comes; one
// wait is enough: the refused proxy port alone would give 1, so a 2 from the
// whole test is the failed ping's, and the ping's output names the host.
TEST_F(ConnectionTest, AProxyHostThatDoesNotAnswerPing)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to install an nftables rule";
    // Lives until the end of the test, so the rule stays in force during the ping and is removed
    // even when an assertion leaves early.
    UnansweredPingAddress dropped;
    ASSERT_TRUE(dropped.installed()) << "installing an nftables rule needs nftables and CAP_NET_ADMIN";
    zvtest::TestHttpsServer server;
    server.route("GET", kPath).body("fine");
    AcquireTestConnection test = directTo(server.url(kPath));
    test.proxyHost = dropped.address();
    // TCP to the address is refused at once, so the waiting in this test is the ping's.
    test.proxyPort = closedPort();
    EXPECT_EQ(2, test.TestConnection());
    EXPECT_TRUE(contains(pingOutput(), dropped.address())) << pingOutput();
    // Shows that ping really ran and got no reply, as opposed to failing to start or to resolve
    // the host.
    EXPECT_TRUE(contains(pingOutput(), "0 received")) << pingOutput();
    EXPECT_EQ(0u, server.requestCount());
}

// ---- the ping ----------------------------------------------------------------

TEST_F(ConnectionTest, PingOfLoopbackHosts)
{
    const struct {
        const char* host;
        int expected;
    } cases[] = {
        {"127.0.0.1", 0},
        {"::1", 0},
        // Without the end of options ping would print its version and
        // succeed; as a host it cannot be resolved.
        {"-V", 2},
        {"nowhere.invalid", 2},
    };
    for (const auto& c : cases) {
        // CheckPingProxy needs the host alone, so no port is set. The credentials are there to
        // prove that they do not leak into the output.
        AcquireTestConnection test;
        test.proxyHost = c.host;
        test.proxyUser = "fleet";
        test.proxyPassword = "s3cret";
        EXPECT_EQ(c.expected, test.CheckPingProxy()) << c.host << ": " << pingOutput();
        const std::string output = pingOutput();
        // Holds for the failing hosts too, so ping's error message has to end up in the file along
        // with its normal output.
        EXPECT_TRUE(contains(output, c.host)) << output;
        EXPECT_FALSE(contains(output, "s3cret"));
        EXPECT_FALSE(contains(output, "fleet"));
        // This text belongs to ping's version line and would appear if "-V" were taken as an
        // option.
        EXPECT_FALSE(contains(output, "ping from iputils")) << output;
    }
}

TEST_F(ConnectionTest, PingOutputNeverGoesThroughALink)
{
    const std::string victim = dir.file("victim.txt");
    zvtest::writeFile(victim, "the user's");
    // The link sits where the output file belongs. Opening that name for writing would follow it
    // and overwrite the other file.
    ASSERT_EQ(0, symlink(victim.c_str(), dir.file("stdout.txt").c_str()));
    AcquireTestConnection test;
    test.proxyHost = "127.0.0.1";
    EXPECT_EQ(0, test.CheckPingProxy());
    EXPECT_EQ("the user's", zvtest::readFile(victim));
    struct stat st {};
    // lstat looks at the entry itself. With stat, a link left in place would also pass as a
    // regular file.
    ASSERT_EQ(0, lstat(dir.file("stdout.txt").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(contains(pingOutput(), "127.0.0.1"));
    // Nothing but the two files: the private one was renamed into place.
    int entries = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    // The count skips names that start with a dot. The victim and the output make 2, a leftover
    // visible temporary file would make 3, and a directory that cannot be opened leaves 0 and
    // fails.
    EXPECT_EQ(2, entries);
}

TEST_F(ConnectionTest, PingOutputReplacesTheLastOne)
{
    // Far longer than a ping's output, so writing over the old file without truncating it would
    // leave a tail of this text behind.
    zvtest::writeFile(dir.file("stdout.txt"), std::string(100000, 'z'));
    AcquireTestConnection test;
    test.proxyHost = "127.0.0.1";
    EXPECT_EQ(0, test.CheckPingProxy());
    EXPECT_FALSE(contains(pingOutput(), "zzz"));
}

}  // namespace
