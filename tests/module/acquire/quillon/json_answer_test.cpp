// Reading the service's answer into a QuillonQueryResult: conversions,
// defaults, the errors that end the call and what reaches standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>

#include "queryLogCapture.hpp"
#include "JsonInterface.hpp"

namespace {

using Strings = std::vector<std::string>;

// Builds service answers as JSON text, has JsonInterface::ParseJson read them and checks the
// QuillonQueryResult, the log and standard output. The builders nest: file objects go into the
// "Files" of a package, packages into the "Data" of an answer. A call ends in one of three ways:
// true with the result filled, false with a log line and the result untouched when the text cannot
// be read, or a property tree exception when readable text lacks a needed member or has a result
// code that is no int. Where log lines matter, LogCapture is created before the call.
std::string file(const std::string& name, const std::string& size = "\"10\"")
{
    // The size goes in without added quotes, so the caller picks the JSON type: the default
    // "\"10\"" is a string, while 2048 is a number.
    return "{\"Type\": \"Fix\", \"Description\": \"d-" + name + "\", \"URL\": \"https://h/" + name +
           "\", \"FileHash\": \"h-" + name + "\", \"Size\": " + size + "}";
}

// A package object; extra is inserted as further members, files as the
// "Files" value.
std::string package(const std::string& fixId, const std::string& extra, const std::string& files)
{
    // A non-empty extra must begin with a comma, as it follows the "FixIdGroup" member directly;
    // files must be a complete JSON value.
    return "{\"Type\": \"Driver\", \"FixID\": \"" + fixId +
           "\", \"ComponentID\": \"c-" + fixId +
           "\", \"Submitter\": \"s\", \"SubmitterVersion\": \"1\","
           " \"SupersedesFixIDs\": [\"old1\", \"old2\"], \"RequisitesFixIDs\": [], \"FixIdGroup\": [\"g\"]" +
           extra + ", \"Files\": " + files + "}";
}

std::string answer(const std::string& data, const std::string& tail = "")
{
    // As with extra above, a non-empty tail has to bring its own leading comma.
    return "{\"ResultCode\": 0, \"Message\": \"ok\", \"Data\": " + data + tail + "}";
}

TEST(AnswerParsing, FullAnswerKeepsOrderAndEveryField)
{
    // Members the reader does not know, "Unknown" in a package and "Extra" beside "Data", must be
    // passed over without failing the call.
    const std::string text = answer("[" + package("fix1", "", "[" + file("a.bin") + ", " + file("b.xml", "2048") + "]") +
                                    ", " + package("fix2", ", \"Unknown\": {\"x\": 1}", "[" + file("c.exe") + "]") +
                                    "]", ", \"Extra\": [1, 2]");
    QuillonQueryResult result;
    LogCapture log;
    ASSERT_TRUE(JsonInterface::ParseJson(text, result));
    EXPECT_TRUE(log.has("successfully generate queryresult according to string of json structure."));
    EXPECT_EQ(0, result.getResultCode());
    EXPECT_EQ("ok", result.getMessage());
    EXPECT_FALSE(result.someFixIdsNotFound);

    const std::vector<QuillonPackage> packages = result.getQuillonPackage();
    ASSERT_EQ(2u, packages.size());
    // The reference points into the local list above, which lives until the end of the test.
    const QuillonPackage& first = packages[0];
    EXPECT_EQ("Driver", first.getType());
    EXPECT_EQ("fix1", first.getFixid());
    EXPECT_EQ("c-fix1", first.getComponentid());
    EXPECT_EQ("s", first.getSubmitter());
    EXPECT_EQ("1", first.getSubmitterVersion());
    EXPECT_EQ((Strings{"old1", "old2"}), first.getSupersedesFixids());
    EXPECT_TRUE(first.getRequisitesFixids().empty());
    EXPECT_EQ((Strings{"g"}), first.getFixidGroup());

    const std::vector<PackageFile> files = first.getFiles();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("Fix", files[0].type);
    EXPECT_EQ("d-a.bin", files[0].description);
    EXPECT_EQ("https://h/a.bin", files[0].url);
    EXPECT_EQ("h-a.bin", files[0].fileHash);
    EXPECT_EQ("10", files[0].size);
    EXPECT_EQ("https://h/b.xml", files[1].url);
    EXPECT_EQ("2048", files[1].size);  // a JSON number is kept as its text

    EXPECT_EQ("fix2", packages[1].getFixid());
    ASSERT_EQ(1u, packages[1].getFiles().size());
    EXPECT_EQ("https://h/c.exe", packages[1].getFiles()[0].url);
}

TEST(AnswerParsing, ResultCodeAndMessageAreStoredWhateverTheirValue)
{
    // A code other than 0 does not make ParseJson return false, so a caller has to look at
    // getResultCode as well. The quoted "5" is accepted like the number 5.
    const struct {
        const char* code;
        int expected;
    } cases[] = {{"0", 0}, {"3", 3}, {"\"5\"", 5}, {"-7", -7}};
    for (const auto& c : cases) {
        QuillonQueryResult result;
        const std::string text = std::string("{\"ResultCode\": ") + c.code + ", \"Message\": \"m\", \"Data\": []}";
        ASSERT_TRUE(JsonInterface::ParseJson(text, result)) << text;
        EXPECT_EQ(c.expected, result.getResultCode()) << text;
        EXPECT_EQ("m", result.getMessage());
        EXPECT_TRUE(result.getQuillonPackage().empty());
    }
}

TEST(AnswerParsing, ValuesWithoutElementsGiveEmptyLists)
{
    const std::string noFiles = package("f", "", "\"\"");
    // Each list member here has the wrong shape: a string, null and a number where an array is
    // expected, and a group list that mixes an object and an array with plain values.
    const std::string oddLists =
        "{\"Type\": \"T\", \"FixID\": \"f\", \"ComponentID\": \"c\", \"Submitter\": \"s\", "
        "\"SubmitterVersion\": \"v\", \"SupersedesFixIDs\": \"x\", \"RequisitesFixIDs\": null, "
        "\"FixIdGroup\": [{\"a\": 1}, [\"b\"], \"c\", 4], \"Files\": 7}";
    // In a property tree an empty array, a string and null are all nodes without children, so each
    // reads as a list of no packages.
    for (const std::string& data : {std::string("[]"), std::string("\"\""), std::string("null")}) {
        QuillonQueryResult result;
        ASSERT_TRUE(JsonInterface::ParseJson(answer(data), result)) << data;
        EXPECT_TRUE(result.getQuillonPackage().empty()) << data;
    }
    QuillonQueryResult result;
    ASSERT_TRUE(JsonInterface::ParseJson(answer("[" + noFiles + ", " + oddLists + "]"), result));
    const std::vector<QuillonPackage> packages = result.getQuillonPackage();
    ASSERT_EQ(2u, packages.size());
    EXPECT_TRUE(packages[0].getFiles().empty());
    EXPECT_TRUE(packages[1].getSupersedesFixids().empty());
    EXPECT_TRUE(packages[1].getRequisitesFixids().empty());
    EXPECT_TRUE(packages[1].getFiles().empty());
    // Object and array elements contribute the empty string.
    EXPECT_EQ((Strings{"", "", "c", "4"}), packages[1].getFixidGroup());
}

TEST(AnswerParsing, ProtectMarksThePackageAndEachOfItsFiles)
{
    // The flag may be a JSON boolean or the strings "1" and "0". If it is absent or anything else,
    // it becomes false and a line is logged; logged thus tells that default from a false the
    // service really sent.
    const struct {
        const char* member;
        bool expected;
        bool logged;
    } cases[] = {
        {"", false, true},
        {", \"Protect\": true", true, false},
        {", \"Protect\": false", false, false},
        {", \"Protect\": \"1\"", true, false},
        {", \"Protect\": \"0\"", false, false},
        {", \"Protect\": \"yes\"", false, true},
        {", \"Protect\": {\"a\": 1}", false, true},
    };
    for (const auto& c : cases) {
        QuillonQueryResult result;
        LogCapture log;
        // The member is set once on the package, and two files are given so that the flag is seen
        // to reach both of them.
        const std::string text = answer("[" + package("f", c.member, "[" + file("a") + ", " + file("b") + "]") + "]");
        ASSERT_TRUE(JsonInterface::ParseJson(text, result)) << c.member;
        const std::vector<PackageFile> files = result.getQuillonPackage().at(0).getFiles();
        ASSERT_EQ(2u, files.size());
        EXPECT_EQ(c.expected, files[0].protect) << c.member;
        EXPECT_EQ(c.expected, files[1].protect) << c.member;
        EXPECT_EQ(c.logged, log.has("Failed in getting url's protect value, set it to false.")) << c.member;
    }
}

TEST(AnswerParsing, UnreadableTextReturnsFalseAndLeavesTheResult)
{
    // The cases are empty text, a cut-off object, an HTML page, a trailing comma and two texts
    // with too many nested arrays. Only the empty text has a log line of its own.
    const struct {
        std::string text;
        const char* line;
    } cases[] = {
        {"", "input Json string is empty."},
        {"{", "read json object error: "},
        {"<html>404</html>", "read json object error: "},
        {"{\"ResultCode\": 0,}", "read json object error: "},
        {std::string(100000, '[') + std::string(100000, ']'), "read json object error: "},
        // Valid, but nested deeper than any answer; the reader would recurse
        // once per level.
        {answer("[]", ", \"Extra\": " + std::string(300, '[') + std::string(300, ']')), "read json object error: "},
    };
    for (const auto& c : cases) {
        QuillonQueryResult result;
        // Preset values that no case contains, so any write to the result before the failure would
        // show below.
        result.setResultCode(77);
        result.setMessage("before");
        LogCapture log;
        // Only the first 40 characters go into a failure message, since one of the texts is 200000
        // characters long.
        EXPECT_FALSE(JsonInterface::ParseJson(c.text, result)) << c.text.substr(0, 40);
        EXPECT_TRUE(log.has(c.line)) << c.text.substr(0, 40);
        EXPECT_EQ(77, result.getResultCode());
        EXPECT_EQ("before", result.getMessage());
    }
}

TEST(AnswerParsing, NestingCountsOnlyOutsideStrings)
{
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const struct {
        std::string message;  // the Message member's JSON text, quotes included
        std::string extra;    // what follows it
        bool read;
        std::string expected;  // the message read
    } cases[] = {
        {"\"" + std::string(1000, '[') + "\\\"{\"", "", true, std::string(1000, '[') + "\"{"},
        // An escaped backslash, then an escaped quote: still inside.
        {"\"a\\\\\\\"" + std::string(1000, '{') + "\"", "", true, "a\\\"" + std::string(1000, '{')},
        // The string ends after an escaped backslash: what follows nests.
        {"\"a\\\\\"", ", \"Extra\": " + deep, false, ""},
        {"\"\"", ", \"Extra\": " + deep, false, ""},
    };
    for (const auto& c : cases) {
        QuillonQueryResult result;
        const std::string text = "{\"ResultCode\": 0, \"Message\": " + c.message + c.extra + ", \"Data\": []}";
        EXPECT_EQ(c.read, JsonInterface::ParseJson(text, result)) << c.message.substr(0, 12);
        if (c.read) {
            EXPECT_EQ(c.expected, result.getMessage());
        }
    }
}

TEST(AnswerParsing, MissingMembersEndWithThePathErrorAndStoreNoPackage)
{
    const std::string good = package("f", "", "[" + file("a") + "]");
    // A package complete but for "FixIdGroup", which makes that member required even though its
    // list may be empty.
    const std::string withoutGroup =
        "{\"Type\": \"T\", \"FixID\": \"f\", \"ComponentID\": \"c\", \"Submitter\": \"s\", "
        "\"SubmitterVersion\": \"v\", \"SupersedesFixIDs\": [], \"RequisitesFixIDs\": [], \"Files\": []}";
    const std::string fileWithoutSize =
        "{\"Type\": \"Fix\", \"Description\": \"d\", \"URL\": \"u\", \"FileHash\": \"h\"}";
    // Members are left out at each level: the answer, a package and a file. In the last case the
    // element is a plain string, which has no members to find.
    const std::string cases[] = {
        "{\"Message\": \"m\", \"Data\": []}",
        "{\"ResultCode\": 0, \"Data\": []}",
        "{\"ResultCode\": 0, \"Message\": \"m\"}",
        answer("[" + good + ", " + withoutGroup + "]"),
        answer("[" + package("f", "", "[" + fileWithoutSize + "]") + "]"),
        answer("[\"not an object\"]"),
    };
    for (const std::string& text : cases) {
        QuillonQueryResult result;
        EXPECT_THROW(JsonInterface::ParseJson(text, result), boost::property_tree::ptree_bad_path) << text;
        // In the fourth case a good package comes before the faulty one and still must not appear:
        // packages are stored all together or not at all.
        EXPECT_TRUE(result.getQuillonPackage().empty()) << text;
    }
    QuillonQueryResult result;
    EXPECT_THROW(JsonInterface::ParseJson(answer("[" + good + ", " + withoutGroup + "]"), result),
                 boost::property_tree::ptree_bad_path);
    // The result is not rolled back when the exception leaves ParseJson, so a caller that catches
    // it can find the message of the failed answer there.
    EXPECT_EQ("ok", result.getMessage());  // read before the packages
}

TEST(AnswerParsing, NonIntegerResultCodeEndsWithTheDataError)
{
    // The whole text has to be one int: "1.5" starts with a valid 1 but leaves ".5" over, and
    // 99999999999 does not fit in 32 bits.
    for (const char* code : {"\"abc\"", "\"\"", "1.5", "true", "99999999999"}) {
        QuillonQueryResult result;
        const std::string text = std::string("{\"ResultCode\": ") + code + ", \"Message\": \"m\", \"Data\": []}";
        EXPECT_THROW(JsonInterface::ParseJson(text, result), boost::property_tree::ptree_bad_data) << code;
    }
}

TEST(AnswerParsing, FixIdsNotFoundAreFlaggedPrintedAndLogged)
{
    const struct {
        const char* tail;
        bool flagged;
        std::string printed;
    } cases[] = {
        {"", false, ""},
        {", \"FixIdsNotFound\": []", false, ""},
        {", \"FixIdsNotFound\": \"\"", false, ""},
        {", \"FixIdsNotFound\": [\"a\", \"b\"]",
         true,
         "No packages are found of the following update IDs: \n\ta\n\tb\n"},
    };
    for (const auto& c : cases) {
        // A caller that tells them itself has them kept off standard output.
        for (bool print : {true, false}) {
            QuillonQueryResult result;
            LogCapture log;
            testing::internal::CaptureStdout();
            const bool parsed = JsonInterface::ParseJson(answer("[]", c.tail), result, print);
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(parsed) << c.tail;
            EXPECT_EQ(c.flagged, result.someFixIdsNotFound) << c.tail;
            EXPECT_EQ(c.flagged ? 2u : 0u, result.fixIdsNotFound.size()) << c.tail;
            EXPECT_EQ(print ? c.printed : std::string(), printed) << c.tail;
            EXPECT_EQ(c.flagged, log.has("No packages found of the update ID: a")) << c.tail;
            EXPECT_EQ(c.flagged, log.has("No packages found of the update ID: b")) << c.tail;
        }
    }
}

}  // namespace

namespace {

// Bytes and values a service should never send. Text JSON forbids is
// refused like any unreadable answer; what JSON allows is kept as sent.
TEST(AnswerParsing, HostileBytesAndValues)
{
    // Built by count, since a literal "\0" converted to a string would end at once and be empty.
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string text;
        bool readable;
        std::string message;  // with readable: the "Message" read
    } cases[] = {
        {"only blanks", " \n\t", false, ""},
        {"a NUL after the answer", answer("[]") + nul, false, ""},
        {"a NUL inside a string", "{\"ResultCode\": 0, \"Message\": \"a" + nul + "b\", \"Data\": []}", false, ""},
        {"a raw control character inside a string", "{\"ResultCode\": 0, \"Message\": \"a\x1b" "b\", \"Data\": []}",
         false, ""},
        {"invalid UTF-8", "{\"ResultCode\": 0, \"Message\": \"\xff\xc3\x28\", \"Data\": []}", false, ""},
        {"an escaped NUL is kept", "{\"ResultCode\": 0, \"Message\": \"a\\u0000b\", \"Data\": []}", true, "a" + nul + "b"},
        {"escaped control characters are kept", "{\"ResultCode\": 0, \"Message\": \"\\u001b[2J\", \"Data\": []}", true,
         "\x1b[2J"},
        {"a message of 8 MiB", "{\"ResultCode\": 0, \"Message\": \"" + std::string(8 << 20, 'm') + "\", \"Data\": []}",
         true, std::string(8 << 20, 'm')},
    };
    for (const auto& c : cases) {
        // Failures are labelled by what, as the text itself may contain NULs or be 8 MiB long.
        SCOPED_TRACE(c.what);
        QuillonQueryResult result;
        result.setMessage("before");
        LogCapture log;
        EXPECT_EQ(JsonInterface::ParseJson(c.text, result), c.readable);
        // A refused text must leave the preset message in place, as in the unreadable cases above.
        EXPECT_EQ(result.getMessage(), c.readable ? c.message : std::string("before"));
    }
    // Numbers out of range end the call with the property tree's data error,
    // which the acquisition run catches.
    for (const char* code : {"1e400", "-99999999999999999999", "2147483648"}) {
        // 2147483648 is one more than the largest 32-bit int, 2147483647, so it is the tightest of
        // the three cases.
        QuillonQueryResult result;
        const std::string text = std::string("{\"ResultCode\": ") + code + ", \"Message\": \"m\", \"Data\": []}";
        // Set only by the exception. A ParseJson that returned false, or true with a clipped code,
        // would leave it false and fail the check.
        bool refused = false;
        try {
            JsonInterface::ParseJson(text, result);
        } catch (const boost::property_tree::ptree_error&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << code;
    }
}

}  // namespace
