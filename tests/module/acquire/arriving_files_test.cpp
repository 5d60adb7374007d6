// A file on its way into the download directory: it shows under no name
// until it is placed, gets its final name whole, replaces a file or symlink
// standing there without writing through it, leaves a directory there
// alone, and leaves nothing when it is discarded; what a crashed run left is
// cleared by the next. Both ways of making one:
// without a name, and under a private name where the file system has none.

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "partialFiles.hpp"
#include "tempDir.hpp"

namespace {

using Korvex::engine::ArrivingFile;
using Korvex::engine::PartialFiles;

// Names come back sorted, because readdir gives no fixed order and the tests compare whole
// vectors. A directory that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> entriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    // The deleter runs only for a non-null pointer, so a failed opendir never reaches closedir.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    // The pointer does not change inside the loop: this condition only skips a failed open, and
    // the break on a null entry is the way out.
    while (dir) {
        dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        // Copied, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One write call without a retry: a short count is a failure, as is -1. It writes at the
// descriptor's current offset, so a second call goes on where the first ended.
bool writeAll(int fd, const std::string& data)
{
    return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

enum class Opener { Unnamed, Named };

// Both openers fill the same file object and reason text, so a test body runs unchanged for
// either.
bool openWith(Opener opener, PartialFiles& partial, ArrivingFile& file, std::string& why)
{
    return opener == Opener::Unnamed ? partial.open(file, why) : partial.openNamed(file, why);
}

const char* nameOf(Opener opener) { return opener == Opener::Unnamed ? "without a name" : "private name"; }

enum class AtName { Nothing, File, Symlink, Directory };

// The placed field is both the result expected of moveIntoPlace and the switch between the two
// sets of checks after it.
struct PlaceCase {
    const char* what;
    AtName atName;
    bool placed;
};

const PlaceCase kPlaceCases[] = {
    {"nothing at the name", AtName::Nothing, true},
    {"an old file at the name is replaced", AtName::File, true},
    {"a planted symlink is replaced, its target untouched", AtName::Symlink, true},
    {"a directory at the name stays", AtName::Directory, false},
};

// Each case runs in fresh directories with both openers: plant something at the final name, write
// the body, look at the directory before the move, then move and look again.
TEST(ArrivingFiles, PlacedWholeUnderItsNameOrNotAtAll)
{
    const std::string body(20000, 'b');
    for (Opener opener : {Opener::Unnamed, Opener::Named}) {
        for (const PlaceCase& c : kPlaceCases) {
            SCOPED_TRACE(std::string(nameOf(opener)) + ": " + c.what);
            // The symlink's target lives in a directory of its own, so it never counts among the
            // entries of the download directory.
            zvtest::TempDir outside("zvarr-out");
            zvtest::TempDir dir("zvarr");
            const std::string target = outside.file("target");
            zvtest::writeFile(target, "the target's own bytes");
            const std::string final = dir.file("f.bin");
            switch (c.atName) {
            case AtName::Nothing:
                break;
            case AtName::File:
                zvtest::writeFile(final, "old");
                break;
            case AtName::Symlink:
                ASSERT_EQ(::symlink(target.c_str(), final.c_str()), 0);
                break;
            case AtName::Directory:
                ASSERT_EQ(::mkdir(final.c_str(), 0700), 0);
                // Something inside the directory lets the test tell an untouched directory from
                // one removed and made anew.
                zvtest::writeFile(final + "/inside", "kept");
                break;
            }
            // Taken after the planting: empty when nothing stands at the name, otherwise just
            // "f.bin".
            const std::vector<std::string> before = entriesOf(dir.path());

            PartialFiles partial(dir.path());
            ArrivingFile file;
            std::string why;
            ASSERT_TRUE(openWith(opener, partial, file, why)) << why;
            ASSERT_TRUE(file.isOpen());
            EXPECT_EQ(file.isNamed(), opener == Opener::Named);
            ASSERT_TRUE(writeAll(file.fd(), body));
            struct stat st;
            ASSERT_EQ(::stat(file.path().c_str(), &st), 0) << file.path();
            EXPECT_EQ(st.st_size, static_cast<off_t>(body.size())) << "its bytes are seen where path() says";
            const std::vector<std::string> during = entriesOf(dir.path());
            if (opener == Opener::Unnamed) {
                EXPECT_EQ(during, before) << "a file without a name shows in the directory";
            } else {
                // Only the count is compared, since the private name is not known here: 0 entries
                // become 1, or 1 becomes 2.
                EXPECT_EQ(during.size(), before.size() + 1);
            }

            // Cleared first, so that an EISDIR found below was set during the move and is not left
            // from an earlier call.
            errno = 0;
            EXPECT_EQ(partial.moveIntoPlace(file, "f.bin", why), c.placed) << why;
            // The system's reason, for the caller to tell in its own words.
            if (!c.placed) {
                // Must be read before the file checks below, whose own system calls may change
                // errno.
                EXPECT_EQ(errno, EISDIR);
            }
            EXPECT_FALSE(file.isOpen()) << "closed after the move, whatever its outcome";
            EXPECT_EQ(zvtest::readFile(target), "the target's own bytes");
            if (c.placed) {
                // lstat does not follow links, so a symlink still standing at the name would fail
                // the regular-file check, where stat would report its target.
                ASSERT_EQ(::lstat(final.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                // A second hard link to the file, under whatever name, would make this 2.
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(zvtest::readFile(final), body);
                EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f.bin"});
            } else {
                EXPECT_NE(why.find("a directory stands at " + final), std::string::npos) << why;
                EXPECT_EQ(zvtest::readFile(final + "/inside"), "kept");
                EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f.bin"}) << "no partial file stays";
            }
        }
    }
}

// Two files are open at once from one PartialFiles; one is discarded by hand, the other is left to
// its destructor.
TEST(ArrivingFiles, ADiscardedFileLeavesNothing)
{
    for (Opener opener : {Opener::Unnamed, Opener::Named}) {
        SCOPED_TRACE(nameOf(opener));
        zvtest::TempDir dir("zvarr");
        PartialFiles partial(dir.path());
        {
            // Declared in an inner block, so both are destroyed before the last look at the
            // directory, while partial still exists.
            ArrivingFile dropped;
            ArrivingFile discarded;
            std::string why;
            ASSERT_TRUE(openWith(opener, partial, dropped, why)) << why;
            ASSERT_TRUE(openWith(opener, partial, discarded, why)) << why;
            ASSERT_TRUE(writeAll(dropped.fd(), "half"));
            ASSERT_TRUE(writeAll(discarded.fd(), "half"));
            discarded.discard();
            EXPECT_FALSE(discarded.isOpen());
            // With private names the dropped file still shows, so discarding one must not take the
            // other along.
            EXPECT_EQ(entriesOf(dir.path()).size(), opener == Opener::Named ? 1u : 0u);
        }
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>()) << "one going out of scope leaves nothing";
    }
}

// The second text is shorter than the first, 6 bytes against 25, so any remains of the first
// attempt would show.
TEST(ArrivingFiles, AFileTriedAgainStartsEmpty)
{
    zvtest::TempDir dir("zvarr");
    PartialFiles partial(dir.path());
    ArrivingFile file;
    std::string why;
    ASSERT_TRUE(partial.open(file, why)) << why;
    ASSERT_TRUE(writeAll(file.fd(), "a first attempt cut short"));
    // Has to cut the length and rewind the offset. Without the cut the file would read "secondt
    // attempt cut short"; without the rewind 25 zero bytes would stand before "second".
    ASSERT_TRUE(Korvex::engine::emptyFile(file.fd()));
    ASSERT_TRUE(writeAll(file.fd(), "second"));
    ASSERT_TRUE(partial.moveIntoPlace(file, "f.bin", why)) << why;
    EXPECT_EQ(zvtest::readFile(dir.file("f.bin")), "second");
}

// What a crashed run left under a private name goes with the next run;
// anything else of such a name is not a run's and stays: a directory (runs
// make none) with all in it, and the target of a link.
TEST(ArrivingFiles, WhatACrashedRunLeftGoesAndNothingElse)
{
    zvtest::TempDir dir("zvarr");
    zvtest::TempDir outside("zvarr-out");
    zvtest::writeFile(dir.file(".zevavoruri-partial-0a1b2c3d-1"), "half");
    zvtest::writeFile(outside.file("target"), "the user's");
    // The link itself carries a private name and has to go, while the file it points to stays.
    ASSERT_EQ(::symlink(outside.file("target").c_str(), dir.file(".zevavoruri-partial-0a1b2c3d-2").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file(".zevavoruri-partial-old").c_str(), 0700), 0);
    zvtest::writeFile(dir.file(".zevavoruri-partial-old/kept.bin"), "kept");
    zvtest::writeFile(dir.file("package.bin"), "whole");
    PartialFiles::removeStale(dir.path(), 3600);
    // Sorted by byte value, the dot comes before the "p".
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{".zevavoruri-partial-old", "package.bin"}));
    EXPECT_EQ(zvtest::readFile(dir.file(".zevavoruri-partial-old/kept.bin")), "kept");
    EXPECT_EQ(zvtest::readFile(outside.file("target")), "the user's");
}

// The missing directory is reported by open, through its result, errno and the reason text;
// constructing PartialFiles on such a path is no error here.
TEST(ArrivingFiles, NoFileInADirectoryThatIsNotThere)
{
    zvtest::TempDir dir("zvarr");
    PartialFiles partial(dir.file("missing"));
    ArrivingFile file;
    std::string why;
    // Cleared so that ENOENT below can only come from the failed open.
    errno = 0;
    EXPECT_FALSE(partial.open(file, why));
    EXPECT_EQ(errno, ENOENT) << "the system's reason stays for the caller";
    EXPECT_FALSE(file.isOpen());
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

}  // namespace
