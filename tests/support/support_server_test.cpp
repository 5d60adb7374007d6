// The scripted answers, the request log, file serving, concurrency and stop of
// the test servers, on both engines, through libcurl.
#include "curlTestClient.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using zvtest::CurlRequest;
using zvtest::CurlResult;
using zvtest::ServerKind;

// Drives the scripted test server through libcurl, on both engines with and without TLS, and
// checks the answers together with the request log. The fixture starts a new server for each test
// and builds requests that already carry the CA file. A test scripts its routes, sends requests,
// and then looks at the responses, the recorded requests or the in-flight counters. Two tests add
// client threads, to hold twenty requests at once and to stop a server in mid-answer. A last one
// sends a WebDAV method to the raw engine.
struct ServerCase {
    ServerKind kind;
    bool tls;
};

// With a new server for every test, the log and the counters start at zero, which lets the tests
// compare exact counts.
class SupportServerTest : public testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        zvtest::ServerOptions o;
        o.tls = GetParam().tls;
        server = zvtest::makeServer(GetParam().kind, o);
    }
    // Usable only after SetUp, since the URL comes from the running server. The CA file does
    // nothing for plain HTTP, so tests need not tell the two apart.
    CurlRequest request(const std::string& path) {
        CurlRequest r(server->url(path));
        r.caFile(zvtest::TestCertificates::get().caFile());
        return r;
    }
    std::unique_ptr<zvtest::HttpServerBase> server;
};

TEST_P(SupportServerTest, ErrorStatusComesWithItsPage) {
    server->route("GET", "/missing.bin").error(404);
    auto r = request("/missing.bin").perform();
    // Without failOnError curl treats a 404 as a finished transfer, which is why the page can be
    // read.
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find("404 Not Found"), std::string::npos);

    auto unrouted = request("/nothing/here").perform();
    EXPECT_EQ(unrouted.status, 404);
    // Requests that match no route are logged as well.
    EXPECT_EQ(server->requests("GET", "/nothing/here").size(), 1u);
}

TEST_P(SupportServerTest, FailsFirstRequestsThenSucceeds) {
    // The reference is kept to read the hit count afterwards; failed answers count too, so 2
    // failures and 1 success make 3.
    auto& route = server->route("GET", "/flaky.bin").body("finally").failFirst(2, 503);
    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i) {
        CurlResult r = request("/flaky.bin").failOnError().perform();
        // Puts both outcomes into one number: a status stays positive and a curl error becomes
        // negative, so the two cannot be confused.
        statuses.push_back(r.code == CURLE_OK ? r.status : -static_cast<long>(r.code));
        if (i == 2) {
            EXPECT_EQ(r.body, "finally");
        }
    }
    EXPECT_EQ(statuses, (std::vector<long>{-CURLE_HTTP_RETURNED_ERROR, -CURLE_HTTP_RETURNED_ERROR, 200}));
    EXPECT_EQ(route.hits(), 3u);
}

TEST_P(SupportServerTest, FaultsHitOnlyTheFirstRequestsWhenAsked) {
    const std::string content(4000, 'r');
    // Each route counts its own requests: here the first two are cut after 100 of 4000 bytes and
    // the third is whole, while the next route spoils only its first answer.
    server->route("GET", "/retry.bin").body(content).cutBodyAfter(100).onlyFirst(2);
    server->route("GET", "/bad-then-good.bin").body(content).corruptByte(0).onlyFirst(1);
    std::vector<bool> complete;
    for (int i = 0; i < 3; ++i) {
        auto r = request("/retry.bin").perform();
        // Needs both parts: the curl code reveals a cut, the comparison reveals wrong bytes.
        complete.push_back(r.code == CURLE_OK && r.body == content);
    }
    EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));
    EXPECT_NE(request("/bad-then-good.bin").perform().body, content);
    EXPECT_EQ(request("/bad-then-good.bin").perform().body, content);
}

TEST_P(SupportServerTest, FollowsRedirectChainToTheFinalAnswer) {
    server->route("GET", "/r1").redirect("/r2", 301);
    // The first hop gives a bare path and this one a full URL, so both forms of Location are
    // followed.
    server->route("GET", "/r2").redirect(server->url("/final"), 302);
    server->route("GET", "/final").body("arrived");

    auto r = request("/r1").followRedirects(5).perform();

    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "arrived");
    auto seen = server->requests();
    // Two redirects make three requests, logged in the order they came; the limit of 5 is not
    // reached.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/r1");
    EXPECT_EQ(seen[1].path, "/r2");
    EXPECT_EQ(seen[2].path, "/final");
}

TEST_P(SupportServerTest, JsonEndpointSeesTheQueryAndAnswersCanned) {
    const std::string path = "/services/ContentService/SearchDrivers";
    // Runs for each POST to the path and decides from the recorded request. The body {} lacks the
    // wanted FixIds, so it gets status 400 and its own text back.
    server->route("POST", path).handler([](const zvtest::RecordedRequest& req) {
        bool wanted = req.body.find("\"FixIds\":[\"fw-1\"]") != std::string::npos &&
                      req.header("Content-Type") == "application/json";
        return wanted ? zvtest::Reply::json("{\"ResultCode\":0}")
                      : zvtest::Reply::text("unexpected query: " + req.body, 400);
    });

    // Kept as a named object because its handle is queried after the transfer.
    CurlRequest good = request(path);
    good.header("Accept:application/json").header("Content-Type:application/json").post("{\"FixIds\":[\"fw-1\"]}");
    auto answer = good.perform();
    auto bad = request(path).header("Content-Type:application/json").post("{}").perform();

    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"ResultCode\":0}");
    // The string belongs to the curl handle: it must not be freed and is valid only while good
    // exists.
    char* type = nullptr;
    curl_easy_getinfo(good.handle(), CURLINFO_CONTENT_TYPE, &type);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::string(type), "application/json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "unexpected query: {}");
}

TEST_P(SupportServerTest, ServesFilesAndHeadGivesTheirLength) {
    zvtest::TempDir dir;
    const std::string content(5000, 'f');
    zvtest::writeFile(dir.file("pkg.bin"), content);
    // The prefix is replaced by the directory, so /files/pkg.bin reads pkg.bin inside it.
    server->serveDirectory("/files/", dir.path());
    // Lies next to the served directory, exactly where /files/../ would lead if the server
    // followed it. The pid keeps parallel runs from sharing the name.
    zvtest::writeFile(dir.path() + "/../outside-" + std::to_string(getpid()), "secret");

    auto get = request("/files/pkg.bin").perform();
    ASSERT_EQ(get.code, CURLE_OK) << get.error;
    EXPECT_EQ(get.body, content);

    CurlRequest head = request("/files/pkg.bin");
    head.noBody();
    ASSERT_EQ(head.perform().code, CURLE_OK);
    // Starts at -1, so a missing Content-Length cannot pass for a length.
    curl_off_t length = -1;
    curl_easy_getinfo(head.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    EXPECT_EQ(length, static_cast<curl_off_t>(content.size()));
    // back() is the newest entry, so this has to come before the next request.
    EXPECT_EQ(server->requests().back().method, "HEAD");

    EXPECT_EQ(request("/files/absent.bin").perform().status, 404);
    CurlRequest escape = request("/files/../outside-" + std::to_string(getpid()));
    // curl normally resolves /../ itself before sending; this option leaves the path as written,
    // so that the server has to refuse it.
    curl_easy_setopt(escape.handle(), CURLOPT_PATH_AS_IS, 1L);
    auto refused = escape.perform();
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body.find("secret"), std::string::npos);
    // The file is not inside the temporary directory, so it needs its own removal.
    zvtest::removeTree(dir.path() + "/../outside-" + std::to_string(getpid()));
}

TEST_P(SupportServerTest, CorruptByteKeepsLengthButChangesContent) {
    const std::string content = "0123456789";
    server->route("GET", "/bad.bin").body(content).corruptByte(4);
    auto r = request("/bad.bin").perform();
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    // Must hold before the comparisons below, as substr(5) throws on a body shorter than 5 bytes.
    ASSERT_EQ(r.body.size(), content.size());
    EXPECT_NE(r.body, content);
    EXPECT_EQ(r.body.substr(0, 4), content.substr(0, 4));
    // With the bytes before and after index 4 equal, "0123" and "56789", the difference found
    // above can only be in the character '4'.
    EXPECT_EQ(r.body.substr(5), content.substr(5));
}

TEST_P(SupportServerTest, DripDeliversTheWholeBodyEventually) {
    const std::string content(300, 'd');
    server->route("GET", "/slow.bin").body(content).drip(1000);
    auto r = request("/slow.bin").perform();
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, content);
}

TEST_P(SupportServerTest, LargeUploadArrivesWhole) {
    // 3145735 bytes: the extra 7 keep the size from being a multiple of a usual buffer size, so
    // the last read is a partial one.
    const std::string upload(3 * 1024 * 1024 + 7, 'u');
    server->route("POST", "/upload").status(201);
    // cpp-httplib refuses form-encoded bodies (curl's default type) over 8 KiB.
    auto r = request("/upload").header("Content-Type: application/octet-stream").post(upload).perform();
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 201);
    ASSERT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].body.size(), upload.size());
}

TEST_P(SupportServerTest, ChunkedUploadIsDecoded) {
    server->route("POST", "/chunked").status(204);
    // This header makes libcurl send the body in chunks without a Content-Length, so the server
    // has to find the end from the chunk sizes.
    auto r = request("/chunked").header("Transfer-Encoding: chunked").post("part one, part two").perform();
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    ASSERT_EQ(server->requestCount(), 1u);
    // The log holds the text without chunk sizes, while the header below stays as it was sent.
    EXPECT_EQ(server->requests()[0].body, "part one, part two");
    EXPECT_EQ(server->requests()[0].header("Transfer-Encoding"), "chunked");
}

TEST_P(SupportServerTest, TwentyConcurrentRequestsAreInFlightTogether) {
    constexpr std::size_t kClients = 20;
    // No answer is released until all 20 requests are in, so a server that handled fewer at a time
    // could not finish this test.
    server->route("GET", "/pkg.bin").body(std::string(1000, 'c')).holdUntilInFlight(kClients);
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            // Each thread builds its own request, because a curl handle must not be used by two
            // threads at once. Results are only counted here and checked after the join.
            auto r = request("/pkg.bin").perform();
            if (r.code == CURLE_OK && r.body.size() == 1000) ++ok;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok.load(), static_cast<int>(kClients));
    // Exactly 20: the hold requires that many, and there are no more clients.
    EXPECT_EQ(server->peakInFlight(), kClients);
    // A client may have its whole body while the server is still finishing the request, so the
    // count may need a moment to drop.
    EXPECT_TRUE(server->waitUntilIdle()) << server->inFlight() << " requests never finished";
}

TEST_P(SupportServerTest, StopEndsAStalledAnswer) {
    server->route("GET", "/stall").body(std::string(1000, 's')).stallAfter(10);
    // Written by the client thread and read only after the join.
    CurlResult result;
    std::thread client([&] {
        // The limit only guards the test; stop() must end the transfer first.
        result = request("/stall").timeout(std::chrono::seconds(120)).perform();
    });
    // Waits until the server has seen the request; if stop came earlier, there would be no stalled
    // answer to end.
    while (server->inFlight() == 0 && server->requestCount() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server->stop();
    client.join();
    EXPECT_NE(result.code, CURLE_OK);
    // A timeout would mean that the 120 second limit ended the transfer and not stop().
    EXPECT_NE(result.code, CURLE_OPERATION_TIMEDOUT) << result.error;
    EXPECT_EQ(server->inFlight(), 0u);
}

// Two engines with and without TLS, each run through the twelve tests above.
INSTANTIATE_TEST_SUITE_P(Servers, SupportServerTest,
                         testing::Values(ServerCase{ServerKind::Library, false},
                                         ServerCase{ServerKind::Library, true},
                                         ServerCase{ServerKind::Raw, false},
                                         ServerCase{ServerKind::Raw, true}),
                         [](const testing::TestParamInfo<ServerCase>& i) {
                             return std::string(zvtest::kindName(i.param.kind)) +
                                    (i.param.tls ? "Https" : "Http");
                         });

TEST(SupportRawServer, AnswersAnyMethod) {
    zvtest::RawHttpServer server;
    server.route("MOVE", "/a.txt").status(200);
    // noBody alone would send HEAD; the method name replaces that word, and curl still does not
    // wait for a body.
    auto r = CurlRequest(server.url("/a.txt")).method("MOVE").header("Destination: /b.txt").noBody().perform();
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "MOVE");
    EXPECT_EQ(seen[0].header("Destination"), "/b.txt");
}

}  // namespace
