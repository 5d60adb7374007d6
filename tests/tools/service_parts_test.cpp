// The rules serve and the sample service apply to what a client sends, one
// by one: where a header block ends and when it is too large, which bodies
// a request may announce, how ranges are held to the body and joined, and
// the JSON reader's bound on nesting.
#include <gtest/gtest.h>

#include "jsonRead.hpp"
#include "requestHead.hpp"
#include "responseBody.hpp"

#include <array>
#include <string>
#include <vector>

namespace {

using zvservice::HeaderBlockScan;
using State = zvservice::HeaderBlockScan::State;

TEST(RequestHeadTest, HeaderBlockEndsAtTheFirstBlankLineWithinItsBounds)
{
    zvservice::RequestBounds bounds;
    // The table meets this bound exactly. The request line takes 16 bytes with its CRLF, "A: "
    // takes 3 and the two closing CRLFs 4, so 41 characters of value give 64 and a complete block,
    // while 42 give 65 and one that is too large.
    bounds.maxHeaderBytes = 64;
    // The request line is not counted here. Three header lines after it pass, and a fourth is
    // refused although the whole text is then just 16 + 4 * 6 = 40 bytes, well within the byte
    // bound.
    bounds.maxHeaderLines = 3;
    struct Case {
        std::string bytes;
        State state;
        // The length runs through the blank line and stops before the body: 16 + 9 + 2 = 27 for
        // the first row, without "rest".
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", State::Complete, 27},
        {"GET / HTTP/1.1\r\n\r\n", State::Complete, 18},
        {"GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete, 0},
        // A bare LF line is skipped, never the end.
        {"GET / HTTP/1.1\r\nHost: a\n\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: a\n\r\n", State::Complete, 26},
        // A request line without CR is all there is to refuse.
        {"GET / HTTP/1.1\nHost: a\n\n", State::Complete, 15},
        {"\n", State::Complete, 1},
        // A request line that is blank is no end.
        {"\r\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", State::Complete, 36},
        {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", State::TooLarge, 0},
        {"GET / HTTP/1.1\r\nA: " + std::string(60, 'x'), State::TooLarge, 0},
        {"GET / HTTP/1.1\r\nA: " + std::string(41, 'x') + "\r\n\r\n", State::Complete, 64},
        {"GET / HTTP/1.1\r\nA: " + std::string(42, 'x') + "\r\n\r\n", State::TooLarge, 65},
    };
    for (const Case& c : cases) {
        const HeaderBlockScan scan = zvservice::scanHeaderBlock(c.bytes, bounds);
        EXPECT_EQ(scan.state, c.state) << c.bytes;
        // A row's 0 means that the length is not compared, as where a block is too large before
        // its end is seen. The row with 65 is compared, so a block that ends just past the bound
        // still reports its full length.
        if (c.state != State::Incomplete && c.length != 0) EXPECT_EQ(scan.length, c.length) << c.bytes;
    }
}

TEST(RequestHeadTest, AnnouncedBodies)
{
    zvservice::RequestBounds bounds;
    bounds.maxBodyBytes = 1000;
    struct Case {
        std::string headers;
        int refusal;
        // Budget and exact are compared just for accepted bodies, so their values in the refused
        // rows are fillers. With a Content-Length the budget is that number and exact; with
        // chunked it is a ceiling, here 2000 + 65536 = 67536, and not exact.
        std::uint64_t budget;
        bool exact;
    };
    const std::vector<Case> cases = {
        {"", 0, 0, true},
        {"Content-Length: 1000\r\n", 0, 1000, true},
        {"content-length:  12 \r\n", 0, 12, true},
        {"Content-Length: 12\r\nContent-Length: 12\r\n", 0, 12, true},
        {"Content-Length: 1001\r\n", 413, 0, true},
        {"Content-Length: 123456789012345678901234567890\r\n", 413, 0, true},
        {"Content-Length: 12\r\nContent-Length: 13\r\n", 400, 0, true},
        {"Content-Length: -1\r\n", 400, 0, true},
        {"Content-Length: 1e3\r\n", 400, 0, true},
        {"Transfer-Encoding: chunked\r\n", 0, 2 * 1000 + 64 * 1024, false},
        {"Transfer-Encoding: CHUNKED\r\n", 0, 2 * 1000 + 64 * 1024, false},
        {"Transfer-Encoding: gzip, chunked\r\n", 400, 0, true},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400, 0, true},
        {"Content-Encoding: gzip\r\nContent-Length: 5\r\n", 415, 0, true},
        {"Content-Encoding: identity\r\nContent-Length: 5\r\n", 0, 5, true},
    };
    for (const Case& c : cases) {
        // Each row carries its own CRLFs, and the last "\r\n" added here is the blank line that
        // closes the block. The empty row therefore stands for a request that announces no body at
        // all.
        const zvservice::RequestBody body =
            zvservice::announcedBody("POST /q HTTP/1.1\r\nHost: a\r\n" + c.headers + "\r\n", bounds);
        EXPECT_EQ(body.refusal, c.refusal) << c.headers;
        if (c.refusal == 0) {
            EXPECT_EQ(body.budget, c.budget) << c.headers;
            EXPECT_EQ(body.exact, c.exact) << c.headers;
        }
    }
    EXPECT_NE(zvservice::refusalResponse(431, "too large").find("HTTP/1.1 431 "), std::string::npos);

    // Each entry is the input, the expected method and the expected path. The query is dropped, a
    // missing path comes back empty, and a path of 1000 characters is cut to 256.
    const std::vector<std::array<std::string, 3>> lines = {
        {"POST /q?x=1 HTTP/1.1\r\nHost: a\r\n", "POST", "/q"},
        {"GET /files/a HTTP/1.1", "GET", "/files/a"},
        {"GET", "GET", ""},
        {"", "", ""},
        {"GET " + std::string(1000, 'a'), "GET", std::string(256, 'a')},
    };
    for (const auto& [bytes, method, path] : lines) {
        std::string gotMethod, gotPath;
        zvservice::requestLineParts(bytes, gotMethod, gotPath);
        EXPECT_EQ(gotMethod, method) << bytes.substr(0, 30);
        EXPECT_EQ(gotPath, path) << bytes.substr(0, 30);
    }
}

TEST(ResponseBodyTest, RangesHeldToTheBodyAndJoined)
{
    using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // first, length
    struct Case {
        // A range is a first and a last byte, both inclusive, with -1 for an absent side: {90, -1}
        // runs to the end, and {-1, 10} is the last 10 bytes, so of 100 it starts at 90.
        httplib::Ranges ranges;
        std::uint64_t size;
        Spans spans;
    };
    // Expected spans are sorted, and ranges that overlap or touch are merged. In the row with
    // three ranges out of order, 0-9 and 5-20 become 21 bytes from 0, and 50-59 stays apart as 10
    // bytes from 50. A range with nothing inside the body leaves no span.
    const std::vector<Case> cases = {
        {{{0, 9}}, 100, {{0, 10}}},
        {{{90, 200}}, 100, {{90, 10}}},
        {{{90, -1}}, 100, {{90, 10}}},
        {{{-1, 10}}, 100, {{90, 10}}},
        {{{-1, 500}}, 100, {{0, 100}}},
        {{{-1, 0}}, 100, {}},
        {{{100, -1}}, 100, {}},
        {{{5, 4}}, 100, {}},
        {{{0, 9}}, 0, {}},
        {{{50, 59}, {0, 9}, {5, 20}}, 100, {{0, 21}, {50, 10}}},
        {{{0, 9}, {10, 19}}, 100, {{0, 20}}},
        {{{0, -1}, {0, -1}, {0, -1}}, 100, {{0, 100}}},
        {{{-1, 10}, {95, 99}, {0, 0}}, 100, {{0, 1}, {90, 10}}},
    };
    for (const Case& c : cases) {
        Spans got;
        for (const auto& s : zvservice::requestedSpans(c.ranges, c.size)) got.emplace_back(s.first, s.length);
        EXPECT_EQ(got, c.spans) << c.ranges.size() << " ranges of " << c.size << " bytes";
    }
}

TEST(JsonReadTest, NestingIsBoundedAndEveryErrorSaysWhere)
{
    zvtools::JsonReadOptions shallow;
    // Arrays and objects count alike: "[[[]]]" is just allowed and a fourth level is not. Brackets
    // inside a string do not count.
    shallow.maxDepth = 3;
    struct Case {
        std::string text;
        bool ok;
        // Tells a text refused for its depth from one refused for its syntax or its bytes. The
        // million open brackets must end as too deep, not as an unfinished array, so the bound has
        // to act during the reading.
        bool tooDeep;
    };
    const std::vector<Case> cases = {
        {R"({"a": [1, {"b": 2}]})", true, false},
        {"[[[]]]", true, false},
        {"[[[[]]]]", false, true},
        {R"({"a": {"b": {"c": {}}}})", false, true},
        {std::string(1000000, '['), false, true},
        {"[\"]]]]\"]", true, false},
        {"{\"a\": 1", false, false},
        {"{} {}", false, false},
        {"\"caf\xe9\"", false, false},
        {"\"caf\xc3\xa9\"", true, false},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        const zvtools::JsonReadResult r = zvtools::readJson(c.text, document, shallow);
        EXPECT_EQ(r.ok, c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(r.tooDeep, c.tooDeep) << c.text.substr(0, 40);
        EXPECT_EQ(r.error.empty(), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_NE(r.error.find("at byte"), std::string::npos) << r.error;
            // A failed read must not leave a half-built tree behind for a caller to use.
            EXPECT_TRUE(document.IsNull());
        }
    }
    // The default bound takes what the library takes, and not a million.
    rapidjson::Document document;
    EXPECT_TRUE(zvtools::readJson(std::string(300, '[') + std::string(300, ']'), document));
    EXPECT_TRUE(zvtools::readJson(std::string(1000000, '[') + std::string(1000000, ']'), document).tooDeep);
    zvtools::JsonReadOptions lenient;
    // 0xE9 alone is not valid UTF-8, and the same text is refused in the table above, where this
    // option keeps its default.
    lenient.validateUtf8 = false;
    EXPECT_TRUE(zvtools::readJson("\"caf\xe9\"", document, lenient));
}

}  // namespace
