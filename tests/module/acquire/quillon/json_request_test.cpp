// The request document written from a QueryParameter: members, order,
// layout and escaping, checked byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "JsonInterface.hpp"

namespace {

namespace pt = boost::property_tree;

// Fills a QueryParameter through its setters, has JsonInterface::GenerateJsonStr write it and
// compares the text with an expected document. A document starts with ten members in fixed order,
// all written as strings. Then come Country, Restriction and TargetInfos, each only when set, and
// FixIds closes it. Most expectations are put together from head or defaultHead plus literal
// lines; the last test instead builds the same tree for Boost's writer and adapts its layout with
// boostText.
std::string generate(const QueryParameter& query)
{
    // Starts out non-empty so that a writer which appended to the string instead of replacing it
    // would fail the comparisons.
    std::string text = "left over from before";
    EXPECT_TRUE(JsonInterface::GenerateJsonStr(query, text));
    return text;
}

// The ten members every request carries, for a query with the given flags.
std::string head(const char* latest, const char* queryType, const char* name, const char* version,
                 const char* data, const char* meta, const char* requisites, const char* supersedes,
                 const char* category, const char* xmlType)
{
    // The values are inserted as they are, without escaping, so only text that needs none may be
    // passed.
    std::ostringstream text;
    text << "{\n"
         << "    \"IsLatest\": \"" << latest << "\",\n"
         << "    \"QueryType\": \"" << queryType << "\",\n"
         << "    \"SubmitterName\": \"" << name << "\",\n"
         << "    \"SubmitterVersion\": \"" << version << "\",\n"
         << "    \"IsIncludeData\": \"" << data << "\",\n"
         << "    \"IsIncludeMetaData\": \"" << meta << "\",\n"
         << "    \"IsIncludeRequisites\": \"" << requisites << "\",\n"
         << "    \"SelectSupersedes\": \"" << supersedes << "\",\n"
         << "    \"Category\": \"" << category << "\",\n"
         << "    \"XmlUpdateType\": \"" << xmlType << "\",\n";
    // The text stops after the comma of the tenth member. A test has to append the optional
    // members, FixIds and the closing brace itself.
    return text.str();
}

std::string defaultHead() { return head("false", "", "", "", "false", "false", "false", "0", "", ""); }

TEST(QueryParameterFields, DefaultsAndOddlyNamedGetters)
{
    QueryParameter query;
    EXPECT_TRUE(query.getTargetInfo().empty());
    EXPECT_TRUE(query.getFixIds().empty());
    EXPECT_FALSE(query.getIsLatest());
    EXPECT_FALSE(query.getIsIncludeSupersedes());
    EXPECT_FALSE(query.getIsIncludeData());
    EXPECT_FALSE(query.getIsIncludeMetaData());
    EXPECT_FALSE(query.getIsIncludeRequisites());
    EXPECT_EQ(0, query.getSelectSupersedes());
    // The joined text is empty only if all seven strings are, so one comparison covers them.
    EXPECT_EQ("", query.getQueryType() + query.getSubmitterName() + query.getSubmitterVersioin() +
                      query.getCountryCode() + query.getCategory() + query.getRestrction() +
                      query.getXmlUpdateType());

    query.setSubmitterVersion("5.20");
    query.setRestriction("R1");
    // The setter and the getter are spelled differently; this pins both to the same field, as the
    // next line does for the restriction.
    EXPECT_EQ("5.20", query.getSubmitterVersioin());
    EXPECT_EQ("R1", query.getRestrction());
}

TEST(RequestDocument, DefaultQueryHasTheTenMembersAndEmptyFixIds)
{
    // FixIds is written even without any IDs, and then as an empty string rather than an empty
    // array.
    EXPECT_EQ(defaultHead() + "    \"FixIds\": \"\"\n}\n", generate(QueryParameter()));
}

TEST(RequestDocument, FlagsAndNumbersAreStrings)
{
    QueryParameter query;
    query.setIsLatest(true);
    query.setQueryType("Target");
    query.setSubmitterName("tool");
    query.setSubmitterVersion("5.20");
    query.setIsIncludeData(true);
    query.setIsIncludeMetaData(true);
    query.setIsIncludeRequisites(true);
    query.setIsIncludeSupersedes(true);  // never sent
    // A negative number goes out unchanged as "-1"; the setter and the writer put no lower limit
    // on it.
    query.setSelectSupersedes(-1);
    query.setCategory("Firmware");
    query.setXmlUpdateType("All");
    EXPECT_EQ(head("true", "Target", "tool", "5.20", "true", "true", "true", "-1", "Firmware", "All") +
                  "    \"FixIds\": \"\"\n}\n",
              generate(query));
}

TEST(RequestDocument, CountryAndRestrictionOnlyWhenGiven)
{
    struct Case {
        const char* country;
        const char* restriction;
        // The lines expected between the ten members and FixIds. An empty value leaves its member
        // out altogether, whereas an empty Category is still written as "".
        std::string middle;
    } cases[] = {
        {"", "", ""},
        {"US", "", "    \"Country\": \"US\",\n"},
        {"", "R", "    \"Restriction\": \"R\",\n"},
        {"US", "R", "    \"Country\": \"US\",\n    \"Restriction\": \"R\",\n"},
    };
    for (const Case& c : cases) {
        QueryParameter query;
        query.setCountryCode(c.country);
        query.setRestriction(c.restriction);
        EXPECT_EQ(defaultHead() + c.middle + "    \"FixIds\": \"\"\n}\n", generate(query))
            << "country '" << c.country << "' restriction '" << c.restriction << "'";
    }
}

TEST(RequestDocument, FixIdsAsArrayInListOrder)
{
    QueryParameter query;
    query.setFixIds({"fix-b"});
    EXPECT_EQ(defaultHead() +
                  "    \"FixIds\":\n"
                  "    [\n"
                  "        \"fix-b\"\n"
                  "    ]\n"
                  "}\n",
              generate(query));

    // Setting the list again replaces it: two entries are expected, not three. With "fix-b" ahead
    // of "fix-a", a writer that sorted the IDs would be caught.
    query.setFixIds({"fix-b", "fix-a"});
    EXPECT_EQ(defaultHead() +
                  "    \"FixIds\":\n"
                  "    [\n"
                  "        \"fix-b\",\n"
                  "        \"fix-a\"\n"
                  "    ]\n"
                  "}\n",
              generate(query));
}

TEST(RequestDocument, TargetsBeforeFixIdsWithAllThreeMembers)
{
    QueryParameter query;
    query.setCountryCode("DE");
    // The initializer order is machine type, operating system, serial number, but the document
    // puts the serial number first. Empty members of a target are written as "" and not left out.
    query.setTargetInfo({{"7X06", "RHEL 8 x64", ""}, {"7Z70", "", "SN1"}});
    query.setFixIds({"f1"});
    EXPECT_EQ(defaultHead() +
                  "    \"Country\": \"DE\",\n"
                  "    \"TargetInfos\":\n"
                  "    [\n"
                  "        {\n"
                  "            \"SerialNumber\": \"\",\n"
                  "            \"MachineType\": \"7X06\",\n"
                  "            \"OperatingSystem\": \"RHEL 8 x64\"\n"
                  "        },\n"
                  "        {\n"
                  "            \"SerialNumber\": \"SN1\",\n"
                  "            \"MachineType\": \"7Z70\",\n"
                  "            \"OperatingSystem\": \"\"\n"
                  "        }\n"
                  "    ],\n"
                  "    \"FixIds\":\n"
                  "    [\n"
                  "        \"f1\"\n"
                  "    ]\n"
                  "}\n",
              generate(query));
}

TEST(RequestDocument, EscapesSlashQuoteBackslashAndControlCharacters)
{
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"a/b", "a\\/b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"tab\there", "tab\\u0009here"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x01\x1f", "\\u0001\\u001F"},
        {"~ !#$%&'()*+,-.:;<=>?@[]^_`{|}", "~ !#$%&'()*+,-.:;<=>?@[]^_`{|}"},
        {"\x7f\xc3\xa9", "\x7f\xc3\xa9"},
    };
    for (const Case& c : cases) {
        QueryParameter query;
        query.setCategory(c.value);
        // The same value is used as a member and as an array element, so both places are seen to
        // escape alike. As the only element, it has no comma after it.
        query.setFixIds({c.value});
        const std::string text = generate(query);
        EXPECT_NE(std::string::npos, text.find("    \"Category\": \"" + c.written + "\",\n")) << text;
        EXPECT_NE(std::string::npos, text.find("        \"" + c.written + "\"\n")) << text;
    }
}

// The same tree written by Boost's own writer. Its pretty layout puts an
// array or object right after the key; the service's layout starts it on
// the next line, indented like the key, so that is the one difference
// undone here.
std::string boostText(const pt::ptree& tree)
{
    std::ostringstream stream;
    pt::write_json(stream, tree, true);
    // The groups are the indent, the quoted key and the bracket. A line of four spaces, "FixIds":
    // and [ becomes the key line ending in its colon, then four spaces and [ on a line of its own.
    // A bracket inside a string value does not match, because its quote stands in between.
    static const std::regex inlineOpen("\n( *)(\"[^\"]*\"): ([\\[{])\n");
    std::string text = stream.str();
    std::string previous;
    // A match uses up the newline at its end, which a match on the very next line would need as
    // its start. That line is left for another pass, and the loop ends once a pass changes
    // nothing.
    while (previous != text) {  // the pattern's matches may share a newline
        previous = text;
        text = std::regex_replace(previous, inlineOpen, "\n$1$2:\n$1$3\n");
    }
    return text;
}

pt::ptree leaves(const std::vector<std::pair<std::string, std::string> >& members)
{
    pt::ptree tree;
    for (const auto& member : members) {
        // push_back keeps the given order and accepts repeated or empty keys. Boost writes
        // children with empty keys as an array, which is how the list of IDs is made below.
        tree.push_back(std::make_pair(member.first, pt::ptree(member.second)));
    }
    return tree;
}

TEST(RequestDocument, MatchesBoostWriterForTheSameTree)
{
    QueryParameter query;
    query.setIsLatest(true);
    query.setSubmitterName("tool/cli");
    query.setSelectSupersedes(2);
    query.setCountryCode("US");
    query.setRestriction("Preview \"A\"");
    // The order of the members matters here, since the written texts are compared and not the
    // trees.
    pt::ptree tree = leaves({{"IsLatest", "true"},
                             {"QueryType", ""},
                             {"SubmitterName", "tool/cli"},
                             {"SubmitterVersion", ""},
                             {"IsIncludeData", "false"},
                             {"IsIncludeMetaData", "false"},
                             {"IsIncludeRequisites", "false"},
                             {"SelectSupersedes", "2"},
                             {"Category", ""},
                             {"XmlUpdateType", ""},
                             {"Country", "US"},
                             {"Restriction", "Preview \"A\""},
                             {"FixIds", ""}});
    EXPECT_EQ(boostText(tree), generate(query));

    query.setTargetInfo({{"7X06", "SLES 15 x64", "S/N"}});
    query.setFixIds({"a", "b"});
    // Takes off the empty FixIds, the last child, because TargetInfos has to stand before it; the
    // filled list is added again afterwards.
    tree.pop_back();
    pt::ptree targets;
    targets.push_back(std::make_pair(
        "", leaves({{"SerialNumber", "S/N"}, {"MachineType", "7X06"}, {"OperatingSystem", "SLES 15 x64"}})));
    tree.push_back(std::make_pair("TargetInfos", targets));
    tree.push_back(std::make_pair("FixIds", leaves({{"", "a"}, {"", "b"}})));
    // The query is the one from the first half, so its flags, country and restriction are still
    // expected here.
    EXPECT_EQ(boostText(tree), generate(query));
}

}  // namespace
