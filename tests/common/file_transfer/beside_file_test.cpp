// Write beside and rename: what stands at the target is replaced only by a
// whole file, never written through, and nothing of the attempt is left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "besideFile.hpp"
#include "tempDir.hpp"

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(BesideFile, ReplacesWholeKeepingTheModeOfTheFileThere)
{
    zvtest::TempDir dir("zvbeside");
    const std::string target = dir.file("t.conf");
    ASSERT_TRUE(zvfile::replaceFileWith(target, "first\n"));
    EXPECT_EQ(zvtest::readFile(target), "first\n");
    EXPECT_EQ(modeOf(target), 0600u) << "a new file";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(zvfile::replaceFileWith(target, "second\n", 0600));
    EXPECT_EQ(zvtest::readFile(target), "second\n");
    EXPECT_EQ(modeOf(target), 0640u) << "the old file's mode";
    EXPECT_EQ(zvtest::namesIn(dir.path()), (std::set<std::string>{"t.conf"}));
}

// A link at the target is replaced by the file; its target stays as it was.
TEST(BesideFile, ALinkAtTheTargetIsReplacedNotFollowed)
{
    EXPECT_EQ(zvtest::linkReplacedNotFollowed([](const std::string& path, const std::string& text) {
                  return zvfile::replaceFileWith(path, text);
              }),
              "");
}

// Failures leave the target as it was and nothing beside it.
TEST(BesideFile, FailuresLeaveTheTargetAndNoTrace)
{
    zvtest::TempDir dir("zvbeside");
    EXPECT_FALSE(zvfile::replaceFileWith(dir.file("missing/t"), "x")) << "no directory";
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    zvtest::writeFile(dir.file("sub/kept"), "inside");
    EXPECT_FALSE(zvfile::replaceFileWith(dir.file("sub"), "x")) << "a directory at the target";
    EXPECT_EQ(zvtest::readFile(dir.file("sub/kept")), "inside");
    {
        zvtest::writeFile(dir.file("t"), "old");
        zvfile::BesideFile abandoned(dir.file("t"));
        ASSERT_TRUE(abandoned.valid());
        ASSERT_EQ(::write(abandoned.fd(), "half", 4), 4);
    }
    EXPECT_EQ(zvtest::readFile(dir.file("t")), "old");
    EXPECT_EQ(zvtest::namesIn(dir.path()), (std::set<std::string>{"sub", "t"}));
}

}  // namespace
