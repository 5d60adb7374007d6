// `zevavoruri serve` as hostile clients reach it: bodies and header blocks
// past their bounds, queries nested deep, ranges that multiply a file, and
// peers that connect and say nothing. Each is measured on serve itself: the
// answer it gives, whether it goes on answering others, and its resident
// memory before and after (from /proc), with bounds far from both the
// bounded and the unbounded cost so that a loaded machine never decides.
#include <gtest/gtest.h>

#include "curlTestClient.hpp"
#include "tlsTestClient.hpp"
#include "toolTestSupport.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using zvtooltest::ServeChild;
using zvtooltest::TlsTestClient;

const char* const kSearch = "/services/ContentService/SearchDrivers";
const char* const kFileName = "vrnly_fw_big_image_anyos_noarch.bin";
constexpr std::size_t kFileBytes = 3 * 1024 * 1024;

std::string fileContent()
{
    std::string content(kFileBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    return content;
}

// A repository holding one 3 MiB file and no recorded queries.
class BigFileRepository {
public:
    BigFileRepository()
    {
        std::filesystem::create_directories(dir_.file("files"));
        zvtooltest::writeFile(dir_.file("files/") + kFileName, fileContent(), 0644);
        zvtooltest::writeFile(dir_.file("index.json"),
                              std::string(R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z",)") +
                                  R"("queries": [], "files": [{"name": ")" + kFileName + R"(", "size": )" +
                                  std::to_string(kFileBytes) + R"(, "sha1": "", "type": "Fix", "fixIds": []}]})",
                              0644);
    }
    const std::string& path() const { return dir_.path(); }

private:
    zvtooltest::ScratchDir dir_;
};

zvtest::CurlResult get(const ServeChild& serve, const std::string& path, const std::string& range = "")
{
    zvtest::CurlRequest request(serve.base() + path);
    request.caFile(serve.caFile()).timeout(std::chrono::seconds(30));
    if (!range.empty()) curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
    return request.perform();
}

zvtest::CurlResult postQuery(const ServeChild& serve, const std::string& body)
{
    zvtest::CurlRequest request(serve.base() + kSearch);
    request.caFile(serve.caFile()).timeout(std::chrono::seconds(30)).post(body);
    return request.perform();
}

const std::string kQuery = R"({"QueryType": "Target", "TargetInfos": [{"MachineType": "7X06", "OperatingSystem": "RHEL 7 x64"}]})";

// Serve's resident memory after a client, beside that before it, kept in
// the test's report.
void expectMemoryReturned(long before, long after, long boundKiB)
{
    ::testing::Test::RecordProperty("residentKiBBefore", static_cast<int>(before));
    ::testing::Test::RecordProperty("residentKiBAfter", static_cast<int>(after));
    EXPECT_LT(after - before, boundKiB) << "KiB before " << before << ", after " << after;
}

// Serve's memory once it has answered a little of everything.
long settledResidentKiB(const ServeChild& serve)
{
    EXPECT_EQ(get(serve, std::string("/files/") + kFileName).status, 200);
    EXPECT_EQ(postQuery(serve, kQuery).status, 200);
    return zvtooltest::residentKiB(serve.pid());
}

std::string postHead(const std::string& headers)
{
    return std::string("POST ") + kSearch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "\r\n";
}

TEST(ServeHostileTest, QueryBodiesPastTheBoundAreRefusedBeforeTheyAreRead)
{
    BigFileRepository repo;
    ServeChild serve(repo.path());
    const long before = settledResidentKiB(serve);

    struct Case {
        const char* what;
        std::string head;
        std::size_t sendBytes;  // body bytes sent after the head, in chunks, while the server takes them
        bool chunked;
        int status;
    };
    const std::vector<Case> cases = {
        {"a Content-Length of 1 GiB", postHead("Content-Length: 1073741824\r\n"), 0, false, 413},
        {"a Content-Length just past 1 MiB", postHead("Content-Length: 1048577\r\n"), 0, false, 413},
        {"a Content-Length of twenty digits", postHead("Content-Length: 99999999999999999999\r\n"), 0, false, 413},
        {"256 MiB chunked", postHead("Transfer-Encoding: chunked\r\n"), 256u << 20, true, 413},
        {"a gzip body", postHead("Content-Encoding: gzip\r\nContent-Length: 10\r\n"), 0, false, 415},
        {"a length beside chunked", postHead("Content-Length: 10\r\nTransfer-Encoding: chunked\r\n"), 0, false, 400},
        {"two lengths", postHead("Content-Length: 10\r\nContent-Length: 11\r\n"), 0, false, 400},
        {"a query within the bound", postHead("Content-Length: " + std::to_string(kQuery.size()) + "\r\n") + kQuery, 0,
         false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestClient client(serve.port());
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(client.send(c.head));
        const std::string chunk = [] {
            const std::string data(64 * 1024, 'x');
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return size + data + "\r\n";
        }();
        int status = 0;
        for (std::size_t sent = 0; c.chunked && sent < c.sendBytes && status == 0; sent += chunk.size()) {
            if (!client.send(chunk)) break;
            status = client.readStatus(std::chrono::milliseconds(0));
        }
        if (status == 0) status = client.readStatus();
        EXPECT_EQ(status, c.status) << client.received();
    }
    const long after = zvtooltest::residentKiB(serve.pid());
    expectMemoryReturned(before, after, 64 * 1024);
    EXPECT_EQ(postQuery(serve, kQuery).status, 200);
    const zvtooltest::ToolRun& stopped = serve.stop();
    EXPECT_EQ(stopped.exitCode, 0);
    for (const char* line : {" POST /services/ContentService/SearchDrivers 413 ", " POST /services/ContentService/SearchDrivers 415 "})
        EXPECT_NE(stopped.err.find(line), std::string::npos) << line << "\n" << stopped.err.substr(0, 2000);
}

TEST(ServeHostileTest, HeaderBlocksAreBoundedInLinesAndBytes)
{
    BigFileRepository repo;
    ServeChild serve(repo.path());
    const long before = settledResidentKiB(serve);
    const std::string line4k = "X-Filler: " + std::string(4096 - 12, 'a') + "\r\n";
    auto lines = [](std::size_t n, const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += line;
        return out;
    };

    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"101 short lines", lines(101, "X-A: b\r\n"), 431},
        {"100 short lines", lines(100 - 1, "X-A: b\r\n"), 404},
        {"nine lines of 4 KiB", lines(9, line4k), 431},
        {"seven lines of 4 KiB", lines(7, line4k), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestClient client(serve.port());
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(client.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n"));
        EXPECT_EQ(client.readStatus(), c.status) << client.received().substr(0, 200);
    }

    {
        // Lines ending in a bare LF: refused at once, not left waiting.
        TlsTestClient client(serve.port());
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(client.send("GET /nothing HTTP/1.1\nHost: 127.0.0.1\n\n"));
        EXPECT_EQ(client.readStatus(std::chrono::seconds(5)), 400) << client.received();
    }

    // Lines of 4 KiB for as long as the server takes them: it answers 431
    // and closes long before 512 MiB.
    TlsTestClient flood(serve.port());
    ASSERT_TRUE(flood.handshake());
    ASSERT_TRUE(flood.send("GET /nothing HTTP/1.1\r\n"));
    const std::string block = lines(64, line4k);
    std::size_t sent = 0;
    int status = 0;
    while (sent < (512u << 20) && status == 0 && flood.send(block)) {
        sent += block.size();
        status = flood.readStatus(std::chrono::milliseconds(0));
    }
    if (status == 0) status = flood.readStatus();
    EXPECT_EQ(status, 431);
    EXPECT_LT(sent, 64u << 20) << "bytes taken before the server stopped";
    flood.readUntilClosed();

    const long after = zvtooltest::residentKiB(serve.pid());
    expectMemoryReturned(before, after, 64 * 1024);
    EXPECT_EQ(get(serve, std::string("/files/") + kFileName).status, 200);
    // Refused before any route, and still in the access log.
    const std::string& log = serve.stop().err;
    EXPECT_NE(log.find(" 127.0.0.1 GET /nothing 431 0\n"), std::string::npos) << log.substr(0, 2000);
}

TEST(ServeHostileTest, DeepQueriesAre400AndServeStaysUp)
{
    BigFileRepository repo;
    ServeChild serve(repo.path());
    const std::size_t depth = 100000;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"arrays", std::string(depth, '[') + std::string(depth, ']')},
        {"objects", [&] {
             std::string text;
             for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
             return text + "1" + std::string(depth, '}');
         }()},
        {"a query with its targets nested", R"({"TargetInfos": )" + std::string(depth, '[') + std::string(depth, ']') + "}"},
    };
    for (const auto& [what, body] : cases) {
        zvtest::CurlResult r = postQuery(serve, body);
        EXPECT_EQ(r.status, 400) << what << ": " << r.error;
    }
    EXPECT_EQ(postQuery(serve, kQuery).status, 200);
    EXPECT_EQ(serve.stop().exitCode, 0) << serve.stop().err;
}

TEST(ServeHostileTest, RangesNeverMakeAnAnswerLargerThanTheFile)
{
    BigFileRepository repo;
    ServeChild serve(repo.path(), {"--threads", "4"});
    const long before = settledResidentKiB(serve);
    const std::string content = fileContent();
    const std::string last = std::to_string(kFileBytes - 1);
    auto repeated = [](std::size_t n, const std::string& range) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + range;
        return out;
    };
    auto disjoint = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 9);
        return out;
    };

    struct Case {
        const char* what;
        std::string range;
        long status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"700 whole-file ranges", repeated(700, "0-"), 200, content},
        {"700 ranges to the end", repeated(700, "0-" + last), 200, content},
        {"100 whole-file ranges", repeated(100, "0-"), 206, content},
        {"overlapping parts joined", "0-9,5-20,21-30", 206, content.substr(0, 31)},
        {"an end past the file", "100-99999999", 206, content.substr(100)},
        {"a suffix longer than the file", "-99999999", 206, content},
        {"two parts apart", "0-0,2-2", 200, content},
        {"150 small parts", disjoint(150), 200, content},
        {"nothing within the file", std::to_string(kFileBytes) + "-", 416, ""},
        {"an empty suffix", "-0", 416, ""},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            zvtest::CurlResult r = get(serve, std::string("/files/") + kFileName, c.range);
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error;
            EXPECT_EQ(r.body.size(), c.body.size()) << c.what;
            EXPECT_TRUE(r.body == c.body) << c.what;
        }
    }
    const long after = zvtooltest::residentKiB(serve.pid());
    expectMemoryReturned(before, after, 64 * 1024);
}

// Thousands of sockets from one address that never speak, and some that
// stop in the middle of their request, from another: hosts elsewhere are
// answered all the while, and each silent socket is closed in its time.
TEST(ServeHostileTest, SilentPeersLeaveEveryoneElseServed)
{
    BigFileRepository repo;
    ServeChild serve(repo.path(), {"--threads", "4"});
    const long before = settledResidentKiB(serve);

    std::vector<std::unique_ptr<TlsTestClient>> silent;
    for (int i = 0; i < 3000; ++i) silent.push_back(std::make_unique<TlsTestClient>(serve.port(), "127.0.0.2"));
    std::vector<std::unique_ptr<TlsTestClient>> halfway;
    for (int i = 0; i < 64; ++i) {
        auto c = std::make_unique<TlsTestClient>(serve.port(), "127.0.0.3");
        if (c->handshake(std::chrono::seconds(20))) c->send("GET /files/" + std::string(kFileName) + " HTTP/1.1\r\nHost: x\r\n");
        halfway.push_back(std::move(c));
    }
    std::size_t connected = 0;
    for (const auto& c : silent) connected += c->connected();
    EXPECT_GT(connected, 1000u);

    for (int i = 0; i < 20; ++i) {
        zvtest::CurlResult r = get(serve, std::string("/files/") + kFileName, "0-1023");
        EXPECT_EQ(r.status, 206) << "probe " << i << ": " << r.error;
    }
    // A socket that never speaks is closed once the handshake time is up.
    TlsTestClient late(serve.port(), "127.0.0.4");
    ASSERT_TRUE(late.connected());
    EXPECT_TRUE(late.closedByServer(std::chrono::seconds(40)));

    silent.clear();
    halfway.clear();
    EXPECT_EQ(get(serve, std::string("/files/") + kFileName).status, 200);
    const long after = zvtooltest::residentKiB(serve.pid());
    expectMemoryReturned(before, after, 128 * 1024);
    EXPECT_EQ(serve.stop().exitCode, 0);
}

}  // namespace
