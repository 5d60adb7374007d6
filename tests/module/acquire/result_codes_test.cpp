// Texts of the package error codes, their merge per fix ID and the
// translation of the order's code into a run result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.hpp"
#include "codeMapping.hpp"
#include "resultCodes.hpp"

namespace {

TEST(ErrorTexts, EveryCodeHasItsText)
{
    // Codes right beside the known ones (17, -2, 998 and 1000) are listed with their neighbours,
    // so a lookup that is off by one shows. They share the text of code 10.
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
    // Level 4 lets the lookup of 1000 through. Level 3 then holds back the lookup of 14, so
    // exactly one line is captured, and it must carry the first code.
    Korvex::Log::SetMinLogLevel(4);
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    Korvex::getErrMsginXml(1000);
    Korvex::Log::SetMinLogLevel(3);
    Korvex::getErrMsginXml(14);
    // The sink holds a reference to the local vector, so it is removed before the assertions, one
    // of which can leave the test early.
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
    // Traced from 0: 14 is kept, a second 14 changes nothing and a 0 does not clear it. The
    // differing 15 turns it into -1, and from there neither 15, 0 nor 14 changes the result.
    const Step steps[] = {{0, 0}, {14, 14}, {14, 14}, {0, 14}, {15, -1}, {15, -1}, {0, -1}, {14, -1}};
    int kept = 0;
    for (const Step& s : steps) {
        // The result is fed back as the first argument, so a wrong value at one step also carries
        // into the steps after it.
        kept = Korvex::mergeErrorCode(kept, s.code);
        EXPECT_EQ(kept, s.kept) << "after merging " << s.code;
    }
}

// Code 12 has an error text but still counts as a successful run, and 13 keeps a result of its
// own. The codes in the loop collapse into RUN_QUERY_FAILED.
TEST(ErrorMerge, OrderCodeToRunResult)
{
    EXPECT_EQ(Korvex::orderCodeToRunResult(0), Korvex::RUN_SUCCESS);
    EXPECT_EQ(Korvex::orderCodeToRunResult(12), Korvex::RUN_SUCCESS);
    EXPECT_EQ(Korvex::orderCodeToRunResult(13), Korvex::RUN_CERTIFICATE_ERROR);
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
        EXPECT_EQ(Korvex::orderCodeToRunResult(code), Korvex::RUN_QUERY_FAILED) << "order code " << code;
    }
}

// libcurl codes as package codes: the post's table, and the download's,
// which differs only for time-outs and receive errors.
TEST(CodeMapping, LibcurlCodesToPackageCodes)
{
    struct Row {
        int curl;
        int post;
        int download;
    };
    // Code 28 becomes 5 for the post but 14 for the download, and 56 becomes 5 or 15. Codes 6 and
    // 35 have no package code of their own and end as 5 in both.
    const Row rows[] = {{1, 1, 1},   {7, 2, 2},   {22, 3, 3},  {26, 4, 4},  {58, 13, 13}, {60, 13, 13},
                        {77, 13, 13}, {91, 13, 13}, {28, 5, 14}, {56, 5, 15}, {6, 5, 5},    {35, 5, 5}};
    for (const Row& row : rows) {
        EXPECT_EQ(Korvex::postTransferFailure(row.curl).code, row.post) << "libcurl code " << row.curl;
        EXPECT_EQ(Korvex::downloadTransferFailure(row.curl).code, row.download) << "libcurl code " << row.curl;
    }
    EXPECT_EQ(Korvex::postTransferFailure(28).text, nullptr) << "no line of its own for the post";
    EXPECT_STREQ(Korvex::downloadTransferFailure(28).text, "Libcurl error: timeout.");
    EXPECT_STREQ(Korvex::downloadTransferFailure(56).text, "Libcurl error: Receive file error.");
}

// A later finding wins over an earlier one; only a run knows "no update".
TEST(CodeMapping, ClientFailuresToRunCodes)
{
    struct Row {
        Korvex::ClientFailure failure;
        int run;
        int worker;
    };
    const Row rows[] = {
        {{false, false, false, false}, Korvex::RUN_DOWNLOAD_FAILED, Korvex::RUN_DOWNLOAD_FAILED},
        {{true, false, false, false}, Korvex::RUN_CREATE_DIR_FAILED, Korvex::RUN_CREATE_DIR_FAILED},
        {{true, true, false, false}, Korvex::RUN_NO_APPLICABLE_UPDATES, Korvex::RUN_CREATE_DIR_FAILED},
        {{false, true, true, false}, Korvex::RUN_QUERY_FAILED, Korvex::RUN_QUERY_FAILED},
        {{true, true, true, true}, Korvex::RUN_FILE_ERROR, Korvex::RUN_FILE_ERROR},
        {{false, false, true, false, true}, Korvex::RUN_CERTIFICATE_ERROR, Korvex::RUN_CERTIFICATE_ERROR},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(Korvex::clientFailureToRunResult(rows[i].failure, true), rows[i].run) << "row " << i;
        EXPECT_EQ(Korvex::clientFailureToRunResult(rows[i].failure, false), rows[i].worker) << "row " << i;
    }
}

}  // namespace
