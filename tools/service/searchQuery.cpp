/*
 * Reads a posted JSON body through Boost's property tree, either into a SearchQuery or back out as
 * a single log line. The two entry points share no state and each parses the body for itself, so a
 * body that parseSearchQuery rejects can still be logged by compactQuery. Neither lets a parse
 * error escape: one returns false, the other wraps the raw body in a small JSON object.
 */
#include "searchQuery.hpp"

#include "jsonOutput.hpp"

// The property-tree parser still pulls in the old global bind placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zvservice {
namespace {

namespace pt = boost::property_tree;

// A missing key and a key with an empty value both come back as "", so callers cannot tell them
// apart.
std::string text(const pt::ptree& tree, const char* key)
{
    return tree.get<std::string>(key, "");
}

}  // namespace

bool equalNoCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool parseSearchQuery(const std::string& body, SearchQuery& query)
{
    pt::ptree tree;
    try {
        std::istringstream in(body);
        pt::read_json(in, tree);
    } catch (const pt::ptree_error&) {
        return false;
    }
    // Reset only after the parse has succeeded: a bad body leaves the caller's query as it was,
    // and a reused one keeps no old entries.
    query = SearchQuery();
    query.queryType = text(tree, "QueryType");
    query.category = text(tree, "Category");
    query.country = text(tree, "Country");
    query.restriction = text(tree, "Restriction");
    // An absent list stays empty; a target lacking some fields is kept with those fields empty.
    if (auto targets = tree.get_child_optional("TargetInfos")) {
        for (const auto& child : *targets)
            query.targets.push_back({text(child.second, "SerialNumber"),
                                     text(child.second, "MachineType"),
                                     text(child.second, "OperatingSystem")});
    }
    // Array elements are children whose text is in data(); empty IDs are dropped.
    if (auto fixIds = tree.get_child_optional("FixIds")) {
        for (const auto& child : *fixIds)
            if (!child.second.data().empty()) query.fixIds.push_back(child.second.data());
    }
    return true;
}

std::string compactQuery(const std::string& body)
{
    try {
        pt::ptree tree;
        std::istringstream in(body);
        pt::read_json(in, tree);
        std::ostringstream out;
        // The false turns off pretty printing. Property trees hold text only, so a posted 1 is
        // logged as "1".
        pt::write_json(out, tree, false);
        return out.str();
    } catch (const pt::ptree_error&) {
        // Whatever was posted, the log line stays one valid JSON document.
        zvtools::JsonBuffer buffer;
        zvtools::CompactJsonWriter json(buffer);
        json.StartObject();
        zvtools::member(json, "unreadable", body);
        json.EndObject();
        return zvtools::finishDocument(buffer, json);
    }
}

}  // namespace zvservice
