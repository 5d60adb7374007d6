// The answer reader against the property-tree reader it replaced: for odd
// answers and for every small damage to a real one, both must give the same
// return value or exception, the same result, output and log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonInterface.hpp"
#include "answerReaderComparison.hpp"
#include "answerTree.hpp"
#include "ptreeAnswerReader.hpp"

namespace {

using answer_compare::Outcome;
using answer_compare::outcomeOf;

// One well-formed file object that package() puts into its Files list. Its Size is a quoted text
// rather than a number, and it has no Protect member, so cases about Protect set that on the
// package around it.
const std::string kFile =
    "{\"Type\": \"Fix\", \"Description\": \"d\", \"URL\": \"https://h/f.bin\", \"FileHash\": \"ab\", \"Size\": \"10\"}";

// The argument is pasted in as raw text after the Files array and just before the closing brace.
// It must therefore be empty or bring its own leading comma, as in ", \"Protect\": true". Because
// it comes last, naming a member that is already there does not replace it but makes a duplicate:
// package(", \"FixID\": \"second\"") holds fix1 first and second after it. Several cases depend on
// this.
std::string package(const std::string& members)
{
    return "{\"Type\": \"Driver\", \"FixID\": \"fix1\", \"ComponentID\": \"c\", \"Submitter\": \"s\","
           " \"SubmitterVersion\": \"1\", \"SupersedesFixIDs\": [\"old\"], \"RequisitesFixIDs\": [],"
           " \"FixIdGroup\": [\"g\"], \"Files\": [" + kFile + "]" + members + "}";
}

// Both arguments are raw text and nothing checks them, which is how the cases build broken
// answers: answer(",") ends in a trailing comma. The members land at the root, after Data; the
// second argument is the whole value of Data, so it may be an array, an object or a text. Left
// out, it is an array with a single package, built afresh at each call.
std::string answer(const std::string& members, const std::string& data = "[" + package("") + "]")
{
    // ResultCode and Message are fixed here, so a case that varies either of them has to write out
    // its whole text instead of calling this function.
    return "{\"ResultCode\": 0, \"Message\": \"ok\", \"Data\": " + data + members + "}";
}

// The brackets are balanced, so the text is well formed at any depth and the depth alone is what
// is put to the test. The root object counts as one more level: nested(200) is 201 levels deep at
// its innermost array.
std::string nested(int depth)
{
    return answer(", \"Deep\": " + std::string(depth, '[') + std::string(depth, ']'));
}

// Runs the property-tree reader once and holds both ways of calling the library's reader against
// that outcome. The name only labels a failure. The check is an EXPECT, so one disagreement does
// not stop the cases that follow.
void expectSameOutcome(const std::string& name, const std::string& text)
{
    // The variable has the same name as the namespace it is filled from. This compiles because a
    // name in front of :: is looked up among namespaces and types only, so the new variable does
    // not hide the namespace.
    const Outcome reference = outcomeOf(reference::ParseJsonWithPropertyTree, text);
    // The braced list works because both functions have the same signature and so become one
    // pointer type. An entry of another type, such as a lambda, would stop the list's type from
    // being deduced.
    for (const auto& reader : {answer_compare::libraryReader, answer_compare::libraryReaderGivenUp}) {
        const Outcome library = outcomeOf(reader, text);
        // The streamed text is evaluated only when the check fails, so describe() costs nothing
        // for the many texts on which the readers agree.
        EXPECT_TRUE(library == reference) << name << "\n--- library\n"
                                          << library.describe() << "--- property tree\n"
                                          << reference.describe();
    }
}

// The text is a std::string because some cases contain NUL bytes, which a plain C string would cut
// short. The name may stay a pointer, since it is given as a literal.
struct Case {
    const char* name;
    std::string text;
};

TEST(AnswerReader, OddAnswersReadAsThePropertyTreeReadsThem)
{
    const std::string bom = "\xEF\xBB\xBF";
    // A hex escape in a literal takes in every hex digit that follows, so "\x7F" "b" and "\xEF"
    // "ab" are split: joined, the letters would become part of the escape. Cases with a NUL put it
    // in through std::string calls, because a literal converted to std::string ends at its first
    // NUL. In "nul inside", position 20 falls between the M and the e of the Message key.
    const std::vector<Case> cases = {
        {"plain", answer("")},
        {"not found and protect", answer(", \"FixIdsNotFound\": [\"x\", \"y\\u001b[2J\"]",
                                         "[" + package(", \"Protect\": true") + "]")},
        {"not found as object", answer(", \"FixIdsNotFound\": {\"a\": \"x\", \"b\": [1]}")},
        {"not found as text", answer(", \"FixIdsNotFound\": \"x\"")},
        {"not found empty", answer(", \"FixIdsNotFound\": []")},
        {"duplicate root members", "{\"ResultCode\": 3, \"ResultCode\": 4, \"Message\": \"a\", \"Message\": \"b\","
                                   " \"Data\": [], \"Data\": [" + package("") + "]}"},
        {"duplicate package members", answer("", "[" + package(", \"FixID\": \"second\", \"Files\": []") + "]")},
        {"duplicate protect", answer("", "[" + package(", \"Protect\": \"false\", \"Protect\": true") + "]")},
        {"numbers as values", "{\"ResultCode\": -12, \"Message\": 1.5e3, \"Data\": [" +
                                  package(", \"Protect\": 1") + "]}"},
        {"result code as text", "{\"ResultCode\": \" 12 \", \"Message\": \"\", \"Data\": []}"},
        {"result code with sign", "{\"ResultCode\": \"+5\", \"Message\": \"\", \"Data\": []}"},
        {"result code hex", "{\"ResultCode\": \"0x10\", \"Message\": \"\", \"Data\": []}"},
        {"result code fraction", "{\"ResultCode\": 1.0, \"Message\": \"\", \"Data\": []}"},
        {"result code exponent", "{\"ResultCode\": 1e2, \"Message\": \"\", \"Data\": []}"},
        {"result code too big", "{\"ResultCode\": 99999999999, \"Message\": \"\", \"Data\": []}"},
        {"result code literal", "{\"ResultCode\": true, \"Message\": null, \"Data\": []}"},
        {"result code object", "{\"ResultCode\": {}, \"Message\": \"\", \"Data\": []}"},
        {"huge number", "{\"ResultCode\": 0, \"Message\": 1e400, \"Data\": [], \"N\": -0.0e-00}"},
        {"very long integer", "{\"ResultCode\": 0, \"Message\": " + std::string(400, '9') + ", \"Data\": []}"},
        {"protect texts", answer("", "[" + package(", \"Protect\": \"1\"") + ", " + package(", \"Protect\": \"yes\"") +
                                         ", " + package(", \"Protect\": null") + ", " +
                                         package(", \"Protect\": [true]") + ", " +
                                         package(", \"Protect\": \" true\"") + ", " +
                                         package(", \"Protect\": \"TRUE\"") + ", " +
                                         package(", \"Protect\": \"0 \"") + ", " +
                                         package(", \"Protect\": -1") + ", " + package(", \"Protect\": 2") +
                                         ", " + package(", \"Protect\": \"false\"") + ", " +
                                         package(", \"Protect\": 0") + "]")},
        {"escapes", answer(", \"E\": \"\\/\\b\\f\\n\\r\\t\\\"\\\\\\u00e9\\u20AC\\ud83d\\ude00\\u0000x\"")},
        {"escaped message", "{\"ResultCode\": 0, \"Message\": \"a\\u0000b\\ud83d\\ude00\", \"Data\": []}"},
        {"stray low surrogate", "{\"ResultCode\": 0, \"Message\": \"\\udc00\", \"Data\": []}"},
        {"stray low surrogate in key", "{\"\\udfff\": 1, \"ResultCode\": 0, \"Message\": \"\", \"Data\": []}"},
        {"lone high surrogate", "{\"ResultCode\": 0, \"Message\": \"\\ud800\", \"Data\": []}"},
        {"high surrogate then letter", "{\"ResultCode\": 0, \"Message\": \"\\ud800\\u0041\", \"Data\": []}"},
        {"bad escape", "{\"ResultCode\": 0, \"Message\": \"\\x41\", \"Data\": []}"},
        {"short unicode escape", "{\"ResultCode\": 0, \"Message\": \"\\u12\", \"Data\": []}"},
        {"raw utf-8", "{\"ResultCode\": 0, \"Message\": \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\", \"Data\": []}"},
        {"overlong utf-8", "{\"ResultCode\": 0, \"Message\": \"\xC0\x80\", \"Data\": []}"},
        {"raw surrogate utf-8", "{\"ResultCode\": 0, \"Message\": \"\xED\xA0\x80\", \"Data\": []}"},
        {"beyond unicode", "{\"ResultCode\": 0, \"Message\": \"\xF5\x80\x80\x80\", \"Data\": []}"},
        {"lone trail byte", "{\"ResultCode\": 0, \"Message\": \"\x80\", \"Data\": []}"},
        {"truncated sequence", "{\"ResultCode\": 0, \"Message\": \"\xE2\x82\", \"Data\": []}"},
        {"cut sequence at the end", "[\"\xF0"},
        {"cut sequence in a key at the end", "{\"a\": 1, \"\xE2\x82"},
        {"five-byte lead", "{\"ResultCode\": 0, \"Message\": \"\xF8\x88\x80\x80\x80\", \"Data\": []}"},
        {"raw control character", "{\"ResultCode\": 0, \"Message\": \"a\tb\", \"Data\": []}"},
        {"raw delete", "{\"ResultCode\": 0, \"Message\": \"a\x7F" "b\", \"Data\": []}"},
        {"byte order mark", bom + answer("")},
        {"byte order mark look-alike", "\xEF" "ab" + answer("")},
        {"nul inside", answer("").insert(20, 1, '\0')},
        {"nul after", answer("") + std::string(1, '\0')},
        {"nul in string", "{\"ResultCode\": 0, \"Message\": \"a" + std::string(1, '\0') + "b\", \"Data\": []}"},
        {"white space around", " \r\n\t" + answer("") + "\n\t \r"},
        {"form feed around", "\f" + answer("")},
        {"garbage after", answer("") + " x"},
        {"two documents", answer("") + answer("")},
        {"trailing comma", answer(",")},
        {"trailing comma in array", answer(", \"L\": [1, 2,]")},
        {"comment", answer(" /* c */")},
        {"single quotes", "{'ResultCode': 0, 'Message': '', 'Data': []}"},
        {"nan", answer(", \"N\": NaN")},
        {"infinity", answer(", \"N\": -Infinity")},
        {"leading zero", answer(", \"N\": 012")},
        {"bare minus", answer(", \"N\": -")},
        {"missing fraction", answer(", \"N\": 1.")},
        {"missing exponent", answer(", \"N\": 1e")},
        {"leading point", answer(", \"N\": .5")},
        {"capital literal", answer(", \"N\": True")},
        {"short literal", answer(", \"N\": nul")},
        {"empty key and dotted key", answer(", \"\": 1, \"Data.x\": 2")},
        {"root array", "[" + answer("") + "]"},
        {"root text", "\"ResultCode\""},
        {"root number", "42"},
        {"root literal", "null"},
        {"empty object", "{}"},
        {"empty text", ""},
        {"only white space", " \n"},
        {"unclosed object", answer("").substr(0, 40)},
        {"unclosed string", "{\"ResultCode\": 0, \"Message\": \"abc"},
        {"missing colon", "{\"ResultCode\" 0}"},
        {"missing comma", "{\"ResultCode\": 0 \"Message\": \"\"}"},
        {"key not a string", "{ResultCode: 0}"},
        {"data as object", answer("", "{\"a\": " + package("") + ", \"b\": " + package("") + "}")},
        {"data as text", answer("", "\"none\"")},
        {"data element as text", answer("", "[\"p\"]")},
        {"files as object", answer("", "[" + package(", \"Files\": {\"x\": " + kFile + "}") + "]")},
        {"file element as array", answer("", "[" + package(", \"Files\": [[1, 2]]") + "]")},
        {"lists of objects", answer("", "[" + package(", \"SupersedesFixIDs\": [{\"a\": 1}, [2], 3, null]") + "]")},
        {"missing file member", answer("", "[{\"Type\": \"Driver\", \"FixID\": \"f\", \"ComponentID\": \"c\","
                                           " \"Submitter\": \"s\", \"SubmitterVersion\": \"1\", \"SupersedesFixIDs\":"
                                           " [], \"RequisitesFixIDs\": [], \"FixIdGroup\": [], \"Files\":"
                                           " [{\"Type\": \"Fix\"}]}]")},
        {"missing data", "{\"ResultCode\": 0, \"Message\": \"\"}"},
        {"missing message", "{\"ResultCode\": 0, \"Data\": []}"},
        {"keys differing in case", "{\"resultcode\": 0, \"ResultCode\": 1, \"Message\": \"\", \"Data\": []}"},
        {"nesting 200", nested(200)},
        {"nesting 256", nested(250)},
        {"nesting 257", nested(257)},
        {"nesting 100000", nested(100000)},
        {"huge string", "{\"ResultCode\": 0, \"Message\": \"" + std::string(1 << 20, 'm') + "\", \"Data\": []}"},
        {"many packages", answer("", "[" + [] {
                                         std::string list;
                                         // Every element carries two FixID members, the fix1
                                         // written by package() and then its own, f0 to f299, so
                                         // this long list also repeats the duplicate-member case
                                         // 300 times.
                                         for (int i = 0; i < 300; ++i) {
                                             list += (i ? ", " : "") + package(", \"FixID\": \"f" +
                                                                               std::to_string(i) + "\"");
                                         }
                                         return list;
                                     }() + "]")},
    };
    for (const Case& c : cases) {
        expectSameOutcome(c.name, c.text);
    }
}

// Every single-byte change, deletion and doubling over a real answer, with
// escapes and without (a given-up answer without escapes is read in its own
// buffer, which a refused one gets back as it was): the damage lands in
// every token, string, escape and structure character.
TEST(AnswerReader, EveryDamagedAnswerReadsAsThePropertyTreeReadsIt)
{
    // The first text has backslash escapes; the second has none and holds the raw bytes C3 A9
    // instead, so that damage can also split a UTF-8 sequence. An added base must itself be well
    // formed, or the damage would no longer be the only thing wrong with it.
    const std::vector<std::string> bases = {
        answer(", \"FixIdsNotFound\": [\"nf\"], \"N\": -1.5e+3",
               "[" + package(", \"Protect\": true, \"E\": \"\\u00e9\\n\"") + "]"),
        answer(", \"FixIdsNotFound\": [\"nf\"], \"L\": [null, false]",
               "[" + package(", \"Protect\": \"1\", \"E\": \"caf\xC3\xA9\"") + "]"),
    };
    static const char kBytes[] = "\0\"\\{}[],: x0-e\xED\xC3\x80\xFF";
    // The length is passed because the first byte is NUL: built from the pointer alone, the string
    // would be empty and no replacement would be tried. The array has 19 bytes, and taking one off
    // drops just the terminator, which leaves 18 replacements.
    const std::string replacements(kBytes, sizeof kBytes - 1);
    for (const std::string& base : bases) {
        // Each position yields 18 replacements, a removal, a doubling and a cut, 21 texts in all,
        // and each text is read three times. The run time grows with the square of a base's
        // length, so keep the bases short.
        for (std::string::size_type at = 0; at < base.size(); ++at) {
            for (char r : replacements) {
                // A fresh copy for each byte keeps the damage to one place. Where the replacement
                // equals the byte already there, the text is simply the intact answer.
                std::string changed = base;
                changed[at] = r;
                expectSameOutcome("byte " + std::to_string(at) + " replaced", changed);
            }
            // erase and insert change the string they are called on, so both work on a temporary
            // copy and the base stays whole for the next position.
            expectSameOutcome("byte " + std::to_string(at) + " removed", std::string(base).erase(at, 1));
            expectSameOutcome("byte " + std::to_string(at) + " doubled", std::string(base).insert(at, 1, base[at]));
            // The cuts run from the empty text, at position 0, to the answer without its closing
            // brace.
            expectSameOutcome("cut at " + std::to_string(at), base.substr(0, at));
        }
    }
}

// The speed of the reader is in-place reading; it must be what ordinary
// answers get, and text whose meaning could differ must not get it.
TEST(AnswerReader, OrdinaryAnswersAreReadInPlaceDoubtfulOnesByThePropertyTree)
{
    // The flag tells whether the text must be read in place. Valid escapes, a surrogate pair and
    // raw UTF-8 still qualify; a byte order mark, an overlong sequence and a lone surrogate,
    // escaped or raw, do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {answer(", \"E\": \"\\u00e9\\ud83d\\ude00 caf\xC3\xA9\""), true},
        {answer(", \"N\": -1.5e+3, \"L\": [true, false, null]"), true},
        {"\xEF\xBB\xBF" + answer(""), false},
        {"{\"ResultCode\": 0, \"Message\": \"\xC0\x80\", \"Data\": []}", false},
        {"{\"ResultCode\": 0, \"Message\": \"\\udc00\", \"Data\": []}", false},
        {"{\"ResultCode\": 0, \"Message\": \"\xED\xA0\x80\", \"Data\": []}", false},
    };
    for (const auto& c : cases) {
        // A new tree for each text, so that the flag checked below cannot be left over from the
        // text before.
        AnswerTree tree;
        try {
            tree.read(c.first);
        } catch (const std::exception&) {
            // The property tree refuses some of them; how it was read stays.
        }
        // This stands after the try block so that it also runs for a text that was refused; inside
        // the block, an exception would skip it.
        EXPECT_EQ(c.second, tree.readInPlace()) << c.first;
    }
}

}  // namespace
