// The callback texts: what the library writes is what a caller reads back,
// also when fix IDs, file names and result texts hold colons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callbackText.hpp"

namespace {

namespace text = Korvex::callback_text;
using Strings = std::vector<std::string>;

// The known list goes to the parsers, which need it to tell where a fix ID with colons ends.
struct FileCase {
    const char* fixId;
    const char* file;
    Strings known;
};

// For "ns:FIX:x:y.bin" both known IDs match the start. Taking "ns" would leave the file
// "FIX:x:y.bin"; the longer "ns:FIX" leaves "x:y.bin". With no ID known, "FIX-1:a:b.bin" splits at
// its first colon. An empty file name, as in "FIX-1:", is still a valid text.
const FileCase kFileCases[] = {
    {"FIX-1", "a_fw.bin", {}},
    {"FIX-1", "a:b.bin", {}},            // a colon in the file name only
    {"ns:FIX-1", "a.bin", {"ns:FIX-1"}},  // a colon in the fix ID, known
    {"ns:FIX", "x:y.bin", {"ns", "ns:FIX"}},  // the longest known fix ID wins
    {"FIX-1", "", {}},
};

// Each case goes through three forms: the plain one, the one with a size and the one with progress
// numbers, which follow a file name that may hold colons itself.
TEST(CallbackText, FileTextsReadBackAsWritten)
{
    for (const FileCase& c : kFileCases) {
        Korvex::FileText file;
        ASSERT_TRUE(text::parseFile(text::file(c.fixId, c.file), c.known, file)) << c.fixId << " " << c.file;
        EXPECT_EQ(file.fixId, c.fixId);
        EXPECT_EQ(file.file, c.file);

        // Starts at a value no case writes, so the parser has to set it.
        std::int64_t size = -1;
        ASSERT_TRUE(text::parseFileSize(text::fileSize(c.fixId, c.file, 4096), c.known, file, size));
        EXPECT_EQ(file.fixId, c.fixId);
        EXPECT_EQ(file.file, c.file);
        EXPECT_EQ(size, 4096);

        Korvex::FileProgressText progress;
        // The four numbers differ from each other, so two swapped fields cannot go unseen.
        ASSERT_TRUE(text::parseFileProgress(text::fileProgress(c.fixId, c.file, 10, 20, 3, 1), c.known, progress));
        EXPECT_EQ(progress.fixId, c.fixId);
        EXPECT_EQ(progress.file, c.file);
        EXPECT_EQ(progress.haveKiB, 10);
        EXPECT_EQ(progress.sizeKiB, 20);
        EXPECT_EQ(progress.fixIdCount, 3);
        EXPECT_EQ(progress.finishedCount, 1);
    }
}

// Literal strings pin the format itself: a round trip alone would still pass if writer and parser
// changed together.
TEST(CallbackText, WrittenFormsAreTheDocumentedOnes)
{
    EXPECT_EQ(text::file("F", "a.bin"), "F:a.bin");
    EXPECT_EQ(text::fileSize("F", "a.bin", 7), "F:a.bin:7");
    EXPECT_EQ(text::fileProgress("F", "a.bin", 1, 2, 3, 4), "F:a.bin:1:2:3:4");
    EXPECT_EQ(text::fixIdCounts("F", 3, 0), "F:3:0");
    EXPECT_EQ(text::fixIdResult("F", 3, 1, "Success"), "F:3:1:Success");
    EXPECT_EQ(text::fixIdProgress("F", 99), "F:99");
    // With country and serial both empty their fields are left out altogether; as soon as one is
    // set, both are written, hence the closing colon in "7X06:NONE:US:" and the double one in
    // "7X06:NONE::SN1".
    EXPECT_EQ(text::target("7X06", "RHEL 7 x64", "", ""), "7X06:RHEL 7 x64");
    EXPECT_EQ(text::target("7X06", "NONE", "US", ""), "7X06:NONE:US:");
    EXPECT_EQ(text::target("7X06", "NONE", "", "SN1"), "7X06:NONE::SN1");
    EXPECT_EQ(text::targetCount("7X06", "NONE", 12), "7X06:NONE:12");
    // The blank before the equals sign belongs to the country code form only.
    EXPECT_EQ(text::pass(text::PASS_COUNTRY_CODE, "US", false), "Acquiring WBND for CountryCode =US - START");
    EXPECT_EQ(text::pass(text::PASS_MACHINE_TYPE, "7X06", true), "Acquiring WBND for Machine-Type=7X06 - END");
    EXPECT_EQ(text::slotsLeft(3), "After adjusting, available threadSlot count is: 3");
    // Two blanks follow the colon.
    EXPECT_EQ(text::requeued("F", "a.bin"), "F:  push a.bin in cache again");
}

// A pass reads back as written, whatever its value holds.
TEST(CallbackText, PassesReadBackAsWritten)
{
    for (text::PassKind kind : {text::PASS_COUNTRY_CODE, text::PASS_MACHINE_TYPE}) {
        // "7X06 - END" written as a start gives "7X06 - END - START", so only the last suffix may
        // decide between start and end and be cut off.
        for (const std::string value : {"", "US", "7X06 - END", "a:b"}) {
            for (bool end : {false, true}) {
                SCOPED_TRACE(text::pass(kind, value, end));
                text::PassText read;
                ASSERT_TRUE(text::parsePass(text::pass(kind, value, end), read));
                EXPECT_EQ(read.kind, kind);
                EXPECT_EQ(read.value, value);
                EXPECT_EQ(read.end, end);
            }
        }
    }
    text::PassText read;
    EXPECT_FALSE(text::parsePass("Acquiring WBND for CountryCode =US", read)) << "neither start nor end";
    // The right ending is not enough without the opening words.
    EXPECT_FALSE(text::parsePass("something else - END", read));
}

// The orv back end's notes about its slots are told apart from the
// withdrawn file's own message, whatever the file is called.
TEST(CallbackText, SlotNotesAreToldApart)
{
    EXPECT_TRUE(text::isSlotNote(text::slotsLeft(0)));
    EXPECT_TRUE(text::isSlotNote(text::slotsLeft(19)));
    EXPECT_TRUE(text::isSlotNote(text::requeued("F", "a.bin")));
    // The file name repeats words of the note itself, and the fix ID holds a colon.
    EXPECT_TRUE(text::isSlotNote(text::requeued("ns:F", "push in cache again.bin")));
    EXPECT_FALSE(text::isSlotNote(text::join(text::file("F", "a.bin"), "HTTP 404 from https://h/a.bin")));
    // A file name beginning with "push" must not make an ordinary file message look like a note.
    EXPECT_FALSE(text::isSlotNote(text::join(text::file("F", "push.bin"), "cut after 1 MiB")));
}

// The hasResult field keeps a missing result apart from an empty one: "F:10:4" has none, "F:1:1:"
// has an empty one.
struct ResultCase {
    const char* written;
    Strings known;
    const char* fixId;
    std::int64_t n;
    std::int64_t k;
    bool hasResult;
    const char* result;
};

const ResultCase kResultCases[] = {
    {"F:3:1:Success", {}, "F", 3, 1, true, "Success"},
    // Result texts of the error table hold colons of their own.
    {"F:3:2:Libcurl error: Http returns errors.", {}, "F", 3, 2, true, "Libcurl error: Http returns errors."},
    {"ns:F:3:2:Libcurl error: Http returns errors.", {"ns:F"}, "ns:F", 3, 2, true,
     "Libcurl error: Http returns errors."},
    // Unknown fix ID with a colon: it ends before the first ":N:K".
    {"ns:F:3:2:Checksum mismatch", {}, "ns:F", 3, 2, true, "Checksum mismatch"},
    // The orv back end's form has no result text.
    {"F:10:4", {}, "F", 10, 4, false, ""},
    {"F:1:1:", {}, "F", 1, 1, true, ""},
};

// Everything after the second number is the result, colons included: "F:3:2:Libcurl error: Http
// returns errors." gives 3, 2 and the whole rest.
TEST(CallbackText, FixIdResultsKeepColonsOfTheirText)
{
    for (const ResultCase& c : kResultCases) {
        Korvex::FixIdText fix;
        ASSERT_TRUE(text::parseFixIdResult(c.written, c.known, fix)) << c.written;
        EXPECT_EQ(fix.fixId, c.fixId) << c.written;
        EXPECT_EQ(fix.fixIdCount, c.n) << c.written;
        EXPECT_EQ(fix.finishedCount, c.k) << c.written;
        EXPECT_EQ(fix.hasResult, c.hasResult) << c.written;
        EXPECT_EQ(fix.result, c.result) << c.written;
    }
}

// These parsers take no list of known IDs. They take the numbers off the end and leave the rest as
// the ID, so "ns:F:12:5" gives "ns:F", 12 and 5.
TEST(CallbackText, CountsAndProgressReadFromTheRight)
{
    Korvex::FixIdText fix;
    ASSERT_TRUE(text::parseFixIdCounts("ns:F:12:5", fix));
    EXPECT_EQ(fix.fixId, "ns:F");
    EXPECT_EQ(fix.fixIdCount, 12);
    EXPECT_EQ(fix.finishedCount, 5);

    std::string id;
    std::int64_t have = 0;
    ASSERT_TRUE(text::parseFixIdProgress("ns:F:2048", id, have));
    EXPECT_EQ(id, "ns:F");
    EXPECT_EQ(have, 2048);

    std::string target;
    std::int64_t count = 0;
    // The target keeps its own colon; only the last field is the count.
    ASSERT_TRUE(text::parseTargetCount("7X06:RHEL 7 x64:3", target, count));
    EXPECT_EQ(target, "7X06:RHEL 7 x64");
    EXPECT_EQ(count, 3);
}

// Refusal is all that is checked; what the output arguments hold afterwards is left open.
TEST(CallbackText, MalformedTextsAreRefused)
{
    Korvex::FileText file;
    Korvex::FileProgressText progress;
    Korvex::FixIdText fix;
    std::int64_t number = 0;
    std::string id;
    EXPECT_FALSE(text::parseFile("no colon", {}, file));
    EXPECT_FALSE(text::parseFileSize("F:a.bin:big", {}, file, number));
    // An empty number field is refused and not read as 0.
    EXPECT_FALSE(text::parseFileSize("F:a.bin:", {}, file, number));
    EXPECT_FALSE(text::parseFileProgress("F:a.bin:1:2:3", {}, progress)) << "one field short";
    EXPECT_FALSE(text::parseFixIdCounts("F:x:1", fix));
    // Without the two numbers there is nothing to mark where the fix ID ends.
    EXPECT_FALSE(text::parseFixIdResult("F:Success", {}, fix));
    EXPECT_FALSE(text::parseFixIdProgress("F", id, number));
    // 22 digits, where the largest signed 64-bit value has 19: refused, not wrapped or clamped.
    EXPECT_FALSE(text::parseFixIdProgress("F:1234567890123456789012", id, number)) << "beyond 64 bits";
}

}  // namespace
