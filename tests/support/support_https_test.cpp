// The TLS servers and the certificates made for them, seen through libcurl.
#include "curlTestClient.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using zvtest::CurlRequest;
using zvtest::Family;
using zvtest::ServerKind;
using zvtest::TestCertificates;

// Checks the TLS side of both server engines over IPv4 and IPv6, and the certificates behind them.
// The parameterised tests start a server through one helper that takes engine and address family
// from the test parameter and the certificate from the caller. The client then either verifies the
// server against the test CA or fails because the CA or the host name does not match. A separate
// test looks at the key file modes and the CA files.
struct TlsCase {
    ServerKind kind;
    Family family;
};

std::string caseName(const testing::TestParamInfo<TlsCase>& info) {
    return std::string(zvtest::kindName(info.param.kind)) +
           (info.param.family == Family::V6 ? "V6" : "V4");
}

class SupportTlsServerTest : public testing::TestWithParam<TlsCase> {
protected:
    // The caller owns the server, which lives until the end of the test. Only the host-name test
    // passes a certificate other than the default.
    std::unique_ptr<zvtest::HttpServerBase> start(zvtest::ServerCert cert = zvtest::ServerCert::Good) {
        zvtest::ServerOptions o;
        o.tls = true;
        o.family = GetParam().family;
        o.cert = cert;
        return zvtest::makeServer(GetParam().kind, o);
    }
    const TestCertificates& certs = TestCertificates::get();
};

TEST_P(SupportTlsServerTest, GetVerifiedAgainstTestCa) {
    auto server = start();
    std::string payload(3000, 'p');
    // If some step treated the body as a C string, it would end after 10 of the 3000 bytes.
    payload[10] = '\0';  // binary bytes pass unchanged
    server->route("GET", "/a.bin").body(payload);

    auto r = CurlRequest(server->url("/a.bin")).caFile(certs.caFile()).perform();

    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, payload);
}

TEST_P(SupportTlsServerTest, PostRecordsBodyHeadersAndBasicCredentials) {
    auto server = start();
    server->route("POST", "/services/ContentService/SearchDrivers").body("{\"ok\":1}");
    const std::string query = "{\"MachineType\":\"7X06\"}";

    // The query string is not part of the route: matching goes by path alone, and the log keeps
    // x=1 apart from the path.
    auto r = CurlRequest(server->url("/services/ContentService/SearchDrivers?x=1"))
                 .caFile(certs.caFile())
                 .header("Accept:application/json")
                 .header("Content-Type:application/json")
                 .credentials("preview", "pa:ss")
                 .post(query)
                 .perform();

    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "{\"ok\":1}");
    auto seen = server->requests();
    // Must stop the test on failure, because seen[0] is read below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/services/ContentService/SearchDrivers");
    EXPECT_EQ(seen[0].query, "x=1");
    EXPECT_EQ(seen[0].body, query);
    // Sent as "Accept" and looked up in lower case: header names are compared without regard to
    // case.
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(seen[0].hasBasicAuth);
    EXPECT_EQ(seen[0].user, "preview");
    // Basic credentials travel as user:password, here "preview:pa:ss", so only the first colon
    // separates; splitting at the last would give the password "ss".
    EXPECT_EQ(seen[0].password, "pa:ss");
}

TEST_P(SupportTlsServerTest, UnrelatedCaFailsVerification) {
    auto server = start();
    server->route("GET", "/a.bin").body("x");

    auto r = CurlRequest(server->url("/a.bin")).caFile(certs.otherCaFile()).perform();

    EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
    // Verification fails during the handshake, before curl sends any HTTP.
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_P(SupportTlsServerTest, WrongHostCertificateFailsOnlyTheNameCheck) {
    auto server = start(zvtest::ServerCert::WrongHost);
    server->route("GET", "/a.bin").body("x");

    auto strict = CurlRequest(server->url("/a.bin")).caFile(certs.caFile()).perform();
    EXPECT_EQ(strict.code, CURLE_PEER_FAILED_VERIFICATION) << strict.error;

    // The chain itself is good: without the host-name check it passes.
    CurlRequest lenient(server->url("/a.bin"));
    lenient.caFile(certs.caFile());
    // Switches off the name comparison only; the chain is still verified against the CA file, so
    // an untrusted issuer would fail here too.
    curl_easy_setopt(lenient.handle(), CURLOPT_SSL_VERIFYHOST, 0L);
    auto r = lenient.perform();
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "x");
}

// Four combinations of engine and family, each run through the four tests above.
INSTANTIATE_TEST_SUITE_P(Servers, SupportTlsServerTest,
                         testing::Values(TlsCase{ServerKind::Library, Family::V4},
                                         TlsCase{ServerKind::Library, Family::V6},
                                         TlsCase{ServerKind::Raw, Family::V4},
                                         TlsCase{ServerKind::Raw, Family::V6}),
                         caseName);

TEST(SupportCertificates, KeysArePrivateAndCertificatesDiffer) {
    const auto& c = TestCertificates::get();
    struct stat st {};
    ASSERT_EQ(stat(c.serverKeyFile().c_str(), &st), 0);
    // 077 selects the group and other bits: mode 0600 gives 0, while 0640 would give 040 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "server key readable by others";
    ASSERT_EQ(stat(c.wrongHostKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "wrong-host key readable by others";
    std::ifstream a(c.caFile()), b(c.otherCaFile());
    // The empty braces make the end-of-stream iterator, so the whole file is read. A file that
    // cannot be opened gives an empty string, which the BEGIN CERTIFICATE check then catches.
    std::string caText((std::istreambuf_iterator<char>(a)), {});
    std::string otherText((std::istreambuf_iterator<char>(b)), {});
    EXPECT_NE(caText.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(caText, otherText);
    // Compares addresses: a second call must return the same object, not an equal one.
    EXPECT_EQ(&TestCertificates::get(), &c) << "made once per process";
}

}  // namespace
