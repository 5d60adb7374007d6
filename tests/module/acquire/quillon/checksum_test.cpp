// SHA-1 of files on disk and the comparison with the service's hash.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Log.hpp"
#include "acquireImpVarnel.hpp"

namespace {

using Korvex::VarnelAcquireManagerImp;

// Checks the SHA-1 that getFileCheckSum takes of a file on disk, the exact comparison
// checksumMatches makes with an expected hash, and the agreement of verifiedPresentFiles with
// isVerifiedPresent called file by file. A test gets its names from path, which records them, and
// puts bytes on disk with write, which goes through path. TearDown removes what was recorded and
// detaches the log sink, so it also cleans up after a test that stops at a failed ASSERT.
class ChecksumTest : public ::testing::Test {
protected:
    std::string path(const std::string& name)
    {
        // The process id keeps test programs running at the same time apart. Within one process
        // the same name gives the same path again, so each file of a test needs its own name.
        std::string p = ::testing::TempDir() + "zv_checksum_" + std::to_string(getpid()) + "_" + name;
        // Recorded before anything exists there. Names that stay absent are listed too, and
        // removing them merely fails, which TearDown ignores.
        created.push_back(p);
        return p;
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string p = path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned for hashing.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void TearDown() override
    {
        for (const std::string& p : created) {
            std::remove(p.c_str());
        }
        // The tests' sinks hold a reference to a vector local to the test body. Left installed,
        // one would write to a destroyed vector at the next log line.
        Korvex::Log::SetSink(nullptr);
    }
    std::vector<std::string> created;
};

TEST_F(ChecksumTest, KnownDigests)
{
    // FIPS 180-4 example values; the long one crosses many 1024-byte chunks.
    EXPECT_EQ(VarnelAcquireManagerImp::getFileCheckSum(write("abc", "abc")),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(VarnelAcquireManagerImp::getFileCheckSum(write("empty", "")),
              "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // 1000000 bytes are 976 full chunks of 1024 and a last one of 576, so a partly filled final
    // chunk is covered as well.
    EXPECT_EQ(VarnelAcquireManagerImp::getFileCheckSum(write("million", std::string(1000000, 'a'))),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Leading zero bytes of the digest keep their two hex digits.
    std::string digest = VarnelAcquireManagerImp::getFileCheckSum(write("binary", std::string("\0\x01\xff", 3)));
    // A SHA-1 digest has 20 bytes, so two digits for each give 40; a byte such as 0x0a written as
    // "a" would make the text shorter.
    EXPECT_EQ(digest.size(), 40u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ChecksumTest, MissingFileHasEmptyHash)
{
    EXPECT_EQ(VarnelAcquireManagerImp::getFileCheckSum(path("absent")), "");
}

TEST_F(ChecksumTest, ComparisonIsExactAndLogsMismatchesOfReadableFiles)
{
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(3);
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    std::string abc = write("abc", "abc");
    std::string absent = path("absent");

    EXPECT_TRUE(VarnelAcquireManagerImp::checksumMatches(abc, "a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(VarnelAcquireManagerImp::checksumMatches(absent, "a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_TRUE(lines.empty()) << "an unreadable file logs nothing";
    // A match therefore does not prove that the file exists: the missing file hashes to "", which
    // equals the expected "".
    EXPECT_TRUE(VarnelAcquireManagerImp::checksumMatches(absent, "")) << "both hashes empty";

    // The same digest in capitals counts as a mismatch, because letter case is not folded.
    EXPECT_FALSE(VarnelAcquireManagerImp::checksumMatches(abc, "A9993E364706816ABA3E25717850C26C9CD0D89D"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("File: " + abc +
                            " Local check sum:a9993e364706816aba3e25717850c26c9cd0d89d"
                            " Package check sum:A9993E364706816ABA3E25717850C26C9CD0D89D"),
              std::string::npos)
        << lines[0];
}

// The check of many files at once gives, file by file and line by line,
// what checking each file in turn gives: enough files of every kind that
// the work is shared between threads.
TEST_F(ChecksumTest, ManyFilesAtOnceAsOneByOne)
{
    const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const std::string dir = path("dir");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string link = path("link");
    // The target holds "abc" and its hash is the expected one, so only the check for a link can
    // make this entry fail.
    ASSERT_EQ(::symlink(write("target", "abc").c_str(), link.c_str()), 0);

    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (int round = 0; round < 40; ++round) {
        const std::string n = std::to_string(round);
        // Ten kinds in 40 rounds give 400 entries; dir, link and the empty name recur in each
        // round.
        const std::vector<std::pair<std::string, std::string>> kinds = {
            {write("good" + n, "abc"), abc},
            {write("bad" + n, "abd"), abc},                      // mismatch: logged
            {write("upper" + n, "abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D"},
            {path("absent" + n), abc},                            // missing
            {path("absent-no-hash" + n), ""},                     // missing, no hash
            {write("no-hash" + n, "abc"), ""},                    // never present
            {write("empty" + n, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
            {dir, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},     // a directory is no file
            {link, abc},                                          // a symlink is no file of ours
            {"", abc},                                            // no file name at all
        };
        for (const auto& kind : kinds) {
            paths.push_back(kind.first);
            expected.push_back(kind.second);
        }
    }

    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(3);
    // Only the text from " File: " on is kept, so what a line has before it does not affect the
    // comparison.
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line.substr(line.find(" File: "))); });
    std::vector<bool> oneByOne;
    for (size_t i = 0; i < paths.size(); ++i) {
        // An empty name counts as not present here without a call, so verifiedPresentFiles has to
        // reach that answer by itself.
        oneByOne.push_back(!paths[i].empty() && VarnelAcquireManagerImp::isVerifiedPresent(paths[i], expected[i]));
    }
    const std::vector<std::string> oneByOneLines = lines;
    lines.clear();
    const std::vector<bool> atOnce = VarnelAcquireManagerImp::verifiedPresentFiles(paths, expected);
    Korvex::Log::SetSink(nullptr);
    ::rmdir(dir.c_str());

    EXPECT_EQ(atOnce, oneByOne);
    // The order counts too: lines logged for work shared between threads must still come out in
    // the order of the list.
    EXPECT_EQ(lines, oneByOneLines);
    EXPECT_EQ(std::count(atOnce.begin(), atOnce.end(), true), 40 * 2);  // good, empty
    EXPECT_EQ(lines.size(), 40u * 2);                                    // bad, upper
}

}  // namespace
