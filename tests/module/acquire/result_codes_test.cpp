// Texts of the package error codes, their merge per fix ID and the
// translation of the order's code into a run result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.hpp"
#include "errorMerge.hpp"
#include "resultCodes.hpp"

namespace {

TEST(ErrorTexts, EveryCodeHasItsText)
{
    const std::pair<int, const char*> cases[] = {
        {-1, "Multiple error"},
        {0, "Success"},
        {1, "Unsupported protocol"},
        {2, "Connect error"},
        {3, "HTTP return error"},
        {4, "Read local file error"},
        {5, "Unknown connection error"},
        {6, "Init cURL error"},
        {7, "Generate file error"},
        {8, "Write Json error"},
        {9, "Read Json error"},
        {10, "Unknown error"},
        {11, "Query ResultCode error"},
        {12, "No Package for some FIXIDS"},
        {13, "SSL CA certificates error"},
        {14, "Timeout"},
        {15, "Download file error"},
        {16, "File name conflict"},
        {17, "Unknown error"},
        {-2, "Unknown error"},
        {998, "Unknown error"},
        {999, "Checksum mismatch"},
        {1000, "Unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Korvex::getErrMsginXml(c.first), c.second) << "code " << c.first;
    }
}

TEST(ErrorTexts, LookupIsLoggedFirstAtDetailLevel)
{
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(4);
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    Korvex::getErrMsginXml(1000);
    Korvex::Log::SetMinLogLevel(3);
    Korvex::getErrMsginXml(14);
    Korvex::Log::SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getErrMsginXml() with errCode = 1000"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[4]"), std::string::npos) << lines[0];
}

TEST(ErrorMerge, FirstFailureKeptDifferentOnesBecomeMultiple)
{
    struct Step {
        int code;
        int kept;
    };
    const Step steps[] = {{0, 0}, {14, 14}, {14, 14}, {0, 14}, {15, -1}, {15, -1}, {0, -1}, {14, -1}};
    int kept = 0;
    for (const Step& s : steps) {
        kept = Korvex::mergeErrorCode(kept, s.code);
        EXPECT_EQ(kept, s.kept) << "after merging " << s.code;
    }
}

TEST(ErrorMerge, OrderCodeToRunResult)
{
    EXPECT_EQ(Korvex::orderCodeToRunResult(0), Korvex::RUN_SUCCESS);
    EXPECT_EQ(Korvex::orderCodeToRunResult(12), Korvex::RUN_SUCCESS);
    EXPECT_EQ(Korvex::orderCodeToRunResult(13), Korvex::RUN_CERTIFICATE_ERROR);
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
        EXPECT_EQ(Korvex::orderCodeToRunResult(code), Korvex::RUN_QUERY_FAILED) << "order code " << code;
    }
}

}  // namespace
