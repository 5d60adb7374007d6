// The download directory hashed while the query is in flight: a hash taken
// then counts only for the very file that was read, unchanged when the
// answer is in; whatever else stands at a name is looked at again, and
// nothing the directory holds makes the scan wait.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "presentFiles.hpp"
#include "presentScan.hpp"
#include "tempDir.hpp"

namespace {

using Korvex::engine::AheadHashes;
using Korvex::engine::hashAhead;
using Korvex::engine::kAnySize;
using Korvex::engine::verifiedPresentFiles;

const std::string kAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";  // SHA-1 of "abc"
const std::string kAbd = "cb4cc28df0fdbe0ecf9d9662e294b118092a5735";  // SHA-1 of "abd"

std::string aheadHashOf(const AheadHashes& ahead, const std::string& path)
{
    Korvex::engine::RegularFileHash file;
    return ahead.unchanged(path, file) ? file.sha1 : std::string();
}

struct Case {
    const char* what;
    std::function<void(const std::string&)> before;  // makes what stands at the path
    std::function<void(const std::string&)> after;   // what happens once the scan is done; null: nothing
    bool hashedAhead;                                // the scan's hash still counts
    std::string expected;                            // the answer's hash
    bool present;
};

TEST(PresentScanTest, AHashTakenAheadCountsOnlyForTheUnchangedFile)
{
    zvtest::TempDir dir("zv-present-scan");
    auto abc = [](const std::string& p) { zvtest::writeFile(p, "abc"); };
    const std::string large(static_cast<size_t>(AheadHashes::kMaxFileBytes) + 1, 'x');
    const Case cases[] = {
        {"unchanged", abc, nullptr, true, kAbc, true},
        {"rewritten with as many bytes", abc, [](const std::string& p) { zvtest::writeFile(p, "abd"); }, false,
         kAbd, true},
        {"rewritten, asked for with the old hash", abc, [](const std::string& p) { zvtest::writeFile(p, "abd"); },
         false, kAbc, false},
        {"replaced by another file of the same bytes", abc,
         [&dir](const std::string& p) {
             const std::string other = dir.file("other");
             zvtest::writeFile(other, "abc");
             ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
         },
         false, kAbc, true},
        {"removed", abc, [](const std::string& p) { ::unlink(p.c_str()); }, false, kAbc, false},
        {"replaced by a symlink to the same bytes", abc,
         [&dir](const std::string& p) {
             zvtest::writeFile(dir.file("target"), "abc");
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink(dir.file("target").c_str(), p.c_str()), 0);
         },
         false, kAbc, false},
        {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, nullptr, false,
         "da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
        {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, nullptr, false,
         "da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
        {"larger than the scan reads", [&large](const std::string& p) { zvtest::writeFile(p, large); }, nullptr,
         false, "", true},
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i)));
        cases[i].before(paths.back());
    }
    // Files that changed within the clock's last tick are not trusted
    // ahead; these have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::atomic<bool> stop(false);
    const AheadHashes ahead = hashAhead(dir.path(), stop);
    ASSERT_EQ(aheadHashOf(ahead, paths[0]), kAbc) << "the scan hashed nothing";

    std::vector<std::string> expected;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (cases[i].after) {
            cases[i].after(paths[i]);
        }
        expected.push_back(cases[i].expected);
    }
    // The large file is asked for by its own hash, computed the plain way.
    const size_t largeCase = paths.size() - 1;
    expected[largeCase] = Korvex::engine::sha1OfRegularFile(paths[largeCase]).sha1;
    ASSERT_EQ(expected[largeCase].size(), 40u);

    const std::vector<bool> present = verifiedPresentFiles(paths, expected, nullptr, {}, &ahead);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(!aheadHashOf(ahead, paths[i]).empty(), cases[i].hashedAhead);
        EXPECT_EQ(present[i], cases[i].present);
    }
}

// A hash taken ahead is still held against the declared size, and a stop
// made before the scan leaves it with nothing.
TEST(PresentScanTest, SizesStillCountAndAStoppedScanHashesNothing)
{
    zvtest::TempDir dir("zv-present-scan");
    const std::string path = dir.file("f");
    zvtest::writeFile(path, "abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::atomic<bool> running(false);
    const AheadHashes ahead = hashAhead(dir.path(), running);
    ASSERT_EQ(aheadHashOf(ahead, path), kAbc);
    EXPECT_EQ(verifiedPresentFiles({path, path}, {kAbc, kAbc}, nullptr, {3, 4}, &ahead),
              (std::vector<bool>{true, false}));
    EXPECT_EQ(verifiedPresentFiles({path}, {kAbc}, nullptr, {kAnySize}, &ahead), std::vector<bool>{true});

    const std::atomic<bool> stopped(true);
    EXPECT_TRUE(hashAhead(dir.path(), stopped).empty());
}

}  // namespace
