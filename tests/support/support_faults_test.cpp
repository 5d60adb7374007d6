// Every injected fault gives libcurl the error it is meant to provoke, on
// both engines, with and without TLS.
#include "curlTestClient.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

using zvtest::CurlRequest;
using zvtest::Route;
using zvtest::ServerKind;

// Runs a table of injected faults against both server engines, over HTTP and HTTPS, and checks
// that libcurl ends with one of the codes the entry allows. An entry carries two callbacks: one
// scripts the route, the other sets client options that turn the fault into an error, such as a
// low-speed limit for a stall. Raw-only entries must instead be rejected by the library server. A
// second table breaks connections before a request is recorded and then checks that the same
// server recovers.
struct FaultCase {
    const char* name;
    bool rawOnly;
    std::function<void(Route&)> setUp;
    std::function<void(CurlRequest&)> client;  // extra client options
    std::set<CURLcode> expected;
};

// Longer than the largest cut, reset or stall offset in the table (1000), so those faults strike
// before the body is complete.
const std::string kBody(20000, 'b');

// Entries without client options need a callable here, because the test calls client
// unconditionally and an empty std::function would throw.
void noOptions(CurlRequest&) {}

// The cut entries allow two codes, since an early close may be seen as a short body or as a
// receive error. RedirectLoop points the route at its own path, so the fourth redirect exceeds the
// limit of 3.
const FaultCase kFaults[] = {
    {"CutBody", false, [](Route& r) { r.body(kBody).cutBodyAfter(1000); }, noOptions,
     {CURLE_PARTIAL_FILE, CURLE_RECV_ERROR}},
    {"CutBeforeAnyBodyByte", false, [](Route& r) { r.body(kBody).cutBodyAfter(0); }, noOptions,
     {CURLE_PARTIAL_FILE, CURLE_RECV_ERROR}},
    {"ResetMidBody", true, [](Route& r) { r.body(kBody).resetAfter(1000); }, noOptions,
     {CURLE_RECV_ERROR}},
    {"StallAfterHeaders", false, [](Route& r) { r.body(kBody).stallAfterHeaders(); },
     [](CurlRequest& c) { c.lowSpeed(100, 1); }, {CURLE_OPERATION_TIMEDOUT}},
    {"StallMidBody", false, [](Route& r) { r.body(kBody).stallAfter(500); },
     [](CurlRequest& c) { c.lowSpeed(1000, 1); }, {CURLE_OPERATION_TIMEDOUT}},
    {"DripBelowLowSpeedLimit", false, [](Route& r) { r.body(kBody).drip(20); },
     [](CurlRequest& c) { c.lowSpeed(1000, 1); }, {CURLE_OPERATION_TIMEDOUT}},
    {"RedirectLoop", false, [](Route& r) { r.redirect("/fault"); },
     [](CurlRequest& c) { c.followRedirects(3); }, {CURLE_TOO_MANY_REDIRECTS}},
    {"ErrorStatusWithFailOnError", false, [](Route& r) { r.error(500); },
     [](CurlRequest& c) { c.failOnError(); }, {CURLE_HTTP_RETURNED_ERROR}},
};

using Param = std::tuple<ServerKind, bool, FaultCase>;

// The tuple order (engine, TLS, fault) must match the arguments of Combine below and the indices
// used in faultName.
class SupportFaultTest : public testing::TestWithParam<Param> {};

TEST_P(SupportFaultTest, GivesExpectedCurlCode) {
    const auto& [kind, tls, fault] = GetParam();
    if (fault.rawOnly && kind != ServerKind::Raw) {
        // Not a skip of anything that could work: cpp-httplib cannot reset.
        zvtest::TestHttpServer server;
        // The throw must come while the route is scripted, before any request. TLS plays no part
        // in it, so both Library variants of ResetMidBody end here on a plain server.
        EXPECT_THROW(fault.setUp(server.route("GET", "/fault")), std::logic_error);
        return;
    }
    zvtest::ServerOptions o;
    o.tls = tls;
    auto server = zvtest::makeServer(kind, o);
    fault.setUp(server->route("GET", "/fault"));

    CurlRequest req(server->url("/fault"));
    // Set for plain HTTP as well, where it has no effect.
    req.caFile(zvtest::TestCertificates::get().caFile());
    fault.client(req);
    auto r = req.perform();

    EXPECT_TRUE(fault.expected.count(r.code)) << "got " << r.code << " (" << r.error << ")";
    // Catches a fault that lets the whole body through and reports an error only afterwards.
    EXPECT_NE(r.body, kBody);
}

// gtest wants unique names made of letters and digits, so the table names must keep to that; a
// result ends in, for example, HttpsCutBody.
std::string faultName(const testing::TestParamInfo<Param>& info) {
    return std::string(zvtest::kindName(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "Https" : "Http") + std::get<2>(info.param).name;
}

// Two engines, two TLS settings and eight faults give 32 tests.
INSTANTIATE_TEST_SUITE_P(Faults, SupportFaultTest,
                         testing::Combine(testing::Values(ServerKind::Library, ServerKind::Raw),
                                          testing::Bool(), testing::ValuesIn(kFaults)),
                         faultName);

// Connection faults exist on the raw servers only.
struct ConnectionCase {
    const char* name;
    bool tls;
    zvtest::ConnectionFault fault;
    std::set<CURLcode> expected;
};

// The same early close looks different by protocol: a plain client gets an empty reply, while a
// TLS client is still in its handshake and reports an SSL connect error.
const ConnectionCase kConnectionFaults[] = {
    {"HttpCloseOnAccept", false, zvtest::ConnectionFault::CloseOnAccept, {CURLE_GOT_NOTHING}},
    {"HttpsCloseOnAccept", true, zvtest::ConnectionFault::CloseOnAccept, {CURLE_SSL_CONNECT_ERROR}},
    {"HttpsCloseAfterHandshake", true, zvtest::ConnectionFault::CloseAfterHandshake,
     {CURLE_GOT_NOTHING, CURLE_RECV_ERROR}},
};

class SupportConnectionFaultTest : public testing::TestWithParam<ConnectionCase> {};

TEST_P(SupportConnectionFaultTest, GivesExpectedCurlCode) {
    const ConnectionCase& c = GetParam();
    zvtest::ServerOptions o;
    o.tls = c.tls;
    zvtest::RawHttpServer server(o);
    server.route("GET", "/a").body("never sent");
    server.setConnectionFault(c.fault);

    auto r = CurlRequest(server.url("/a")).caFile(zvtest::TestCertificates::get().caFile()).perform();

    EXPECT_TRUE(c.expected.count(r.code)) << "got " << r.code << " (" << r.error << ")";
    // One connection and no recorded request: curl did not try again, and the fault struck before
    // the request was taken in.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(server.requestCount(), 0u);

    // Back to normal, the same server answers.
    server.setConnectionFault(zvtest::ConnectionFault::None);
    auto ok = CurlRequest(server.url("/a")).caFile(zvtest::TestCertificates::get().caFile()).perform();
    EXPECT_EQ(ok.code, CURLE_OK) << ok.error;
    // The route was in place all along, so its body arrives as soon as the fault is lifted.
    EXPECT_EQ(ok.body, "never sent");
}

INSTANTIATE_TEST_SUITE_P(Raw, SupportConnectionFaultTest, testing::ValuesIn(kConnectionFaults),
                         [](const testing::TestParamInfo<ConnectionCase>& i) { return i.param.name; });

}  // namespace
