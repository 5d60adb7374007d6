// The headers a resumed or delayed download is judged by, as hostile
// servers write them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "httpResume.hpp"

namespace {

TEST(ContentRange, OnlyACompleteRangeWithinItsTotalIsRead)
{
    struct Case {
        const char* value;
        bool parsed;
        std::int64_t first, last, total;
    };
    const Case cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 5-9/*", true, 5, 9, -1},
        {"bytes */200", false, 0, 0, 0},          // unsatisfied
        {"bytes 100-199/150", false, 0, 0, 0},    // ends past its total
        {"bytes 200-100/300", false, 0, 0, 0},    // ends before it starts
        {"bytes -1-5/10", false, 0, 0, 0},
        {"bytes 1-2/3/4", false, 0, 0, 0},
        {"items 0-1/2", false, 0, 0, 0},
        {"bytes 99999999999999999999-1/2", false, 0, 0, 0},  // past 64 bits
        {"bytes 1 -2/3", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        zvfile::ContentRange range;
        ASSERT_EQ(zvfile::parseContentRange(c.value, range), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
            EXPECT_EQ(range.total, c.total);
        }
    }
}

TEST(RetryAfter, SecondsOrAnHttpDate)
{
    const std::time_t now = 1800000000;  // 2027-01-15 08:00:00 UTC
    struct Case {
        std::string value;
        long seconds;
    };
    const Case cases[] = {
        {"0", 0},
        {"120", 120},
        {"Fri, 15 Jan 2027 08:00:30 GMT", 30},
        {"Fri, 15 Jan 2027 07:00:00 GMT", 0},  // in the past: at once
        {"Friday, 15-Jan-27 08:01:00 GMT", 60},
        {"-5", -1},
        {"1.5", -1},
        {"soon", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zvfile::retryAfterSeconds(c.value, now), c.seconds);
    }
}

TEST(ResponseHeaders, AStrongETagElseLastModifiedIsTheValidator)
{
    zvfile::ResponseHeaders headers;
    EXPECT_EQ(headers.validator(), "");
    headers.lastModified = "Mon, 04 Jan 2027 10:00:00 GMT";
    EXPECT_EQ(headers.validator(), headers.lastModified);
    headers.etag = "W/\"weak\"";
    EXPECT_EQ(headers.validator(), headers.lastModified) << "a weak ETag cannot serve If-Range";
    headers.etag = "\"strong\"";
    EXPECT_EQ(headers.validator(), "\"strong\"");
}

}  // namespace
