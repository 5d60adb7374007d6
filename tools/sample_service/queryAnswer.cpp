#include "queryAnswer.hpp"

#include "catalogJson.hpp"

// The property-tree parser still pulls in the old global bind placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zvsample {
namespace {

namespace pt = boost::property_tree;

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool containsNoCase(const std::vector<std::string>& list, const std::string& item)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return equalNoCase(s, item); });
}

// An empty list in the catalog, or an empty field in the query, means any.
bool fieldMatches(const std::vector<std::string>& offered, const std::string& wanted)
{
    return wanted.empty() || offered.empty() || containsNoCase(offered, wanted);
}

bool fitsTargets(const CatalogEntry& entry, const std::vector<QueryTarget>& targets)
{
    if (targets.empty()) return true;
    return std::any_of(targets.begin(), targets.end(), [&](const QueryTarget& t) {
        return fieldMatches(entry.machineTypes, t.machineType) &&
               fieldMatches(entry.operatingSystems, t.operatingSystem);
    });
}

bool fitsQuery(const CatalogEntry& entry, const SearchQuery& query)
{
    if (!query.fixIds.empty() && !containsNoCase(query.fixIds, entry.fixId)) return false;
    if (!query.category.empty() && !equalNoCase(query.category, entry.packageType)) return false;
    return fitsTargets(entry, query.targets);
}

std::string text(const pt::ptree& tree, const char* key)
{
    return tree.get<std::string>(key, "");
}

void emptyArray(zvtools::PrettyJsonWriter& json, const char* key)
{
    json.Key(key);
    json.StartArray();
    json.EndArray();
}

void writeFile(zvtools::PrettyJsonWriter& json, const CatalogFile& file, const std::string& baseUrl)
{
    json.StartObject();
    catalogMember(json, "Type", file.type);
    catalogMember(json, "Description", file.description);
    catalogMember(json, "URL", fileUrl(file, baseUrl));
    catalogMember(json, "FileHash", file.sha1);
    catalogMember(json, "Size", file.sizeText.empty() ? std::to_string(file.size) : file.sizeText);
    json.EndObject();
}

void writePackage(zvtools::PrettyJsonWriter& json, const CatalogEntry& entry, const std::string& baseUrl)
{
    json.StartObject();
    catalogMember(json, "Type", entry.packageType);
    catalogMember(json, "FixID", entry.fixId);
    emptyArray(json, "SupersedesFixIDs");
    emptyArray(json, "RequisitesFixIDs");
    catalogMember(json, "ComponentID", entry.component);
    zvtools::member(json, "Submitter", "zevavoruri sample service");
    zvtools::member(json, "SubmitterVersion", "1.0");
    json.Key("Files");
    json.StartArray();
    for (const auto& file : entry.files) writeFile(json, file, baseUrl);
    json.EndArray();
    json.Key("FixIdGroup");
    json.StartArray();
    catalogText(json, entry.fixId);
    json.EndArray();
    zvtools::member(json, "Protect", entry.protect);
    json.EndObject();
}

}  // namespace

bool parseSearchQuery(const std::string& body, SearchQuery& query)
{
    pt::ptree tree;
    try {
        std::istringstream in(body);
        pt::read_json(in, tree);
    } catch (const pt::ptree_error&) {
        return false;
    }
    query = SearchQuery();
    query.queryType = text(tree, "QueryType");
    query.category = text(tree, "Category");
    query.country = text(tree, "Country");
    query.restriction = text(tree, "Restriction");
    if (auto targets = tree.get_child_optional("TargetInfos")) {
        for (const auto& child : *targets)
            query.targets.push_back({text(child.second, "SerialNumber"),
                                     text(child.second, "MachineType"),
                                     text(child.second, "OperatingSystem")});
    }
    if (auto fixIds = tree.get_child_optional("FixIds")) {
        for (const auto& child : *fixIds)
            if (!child.second.data().empty()) query.fixIds.push_back(child.second.data());
    }
    return true;
}

std::string searchAnswer(const Catalog& catalog, const SearchQuery& query, const std::string& baseUrl)
{
    std::vector<const CatalogEntry*> found;
    for (const auto& entry : catalog.entries())
        if (fitsQuery(entry, query)) found.push_back(&entry);

    std::vector<std::string> notFound;
    for (const auto& id : query.fixIds) {
        bool hit = std::any_of(found.begin(), found.end(),
                               [&](const CatalogEntry* e) { return equalNoCase(e->fixId, id); });
        if (!hit) notFound.push_back(id);
    }
    return answerDocument(found, notFound, baseUrl);
}

std::string answerDocument(const std::vector<const CatalogEntry*>& entries,
                           const std::vector<std::string>& notFound, const std::string& baseUrl)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "ResultCode", 0);
    zvtools::member(json, "Message", "Success");
    json.Key("Data");
    json.StartArray();
    for (const auto* entry : entries) writePackage(json, *entry, baseUrl);
    json.EndArray();
    if (!notFound.empty()) {
        // The client's own fix IDs, echoed: made valid, as they may be anything.
        zvtools::stringArray(json, "FixIdsNotFound", notFound);
    }
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

std::string errorAnswer(int resultCode, const std::string& message)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "ResultCode", resultCode);
    zvtools::member(json, "Message", message);
    emptyArray(json, "Data");
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

std::string compactQuery(const std::string& body)
{
    try {
        pt::ptree tree;
        std::istringstream in(body);
        pt::read_json(in, tree);
        std::ostringstream out;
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

}  // namespace zvsample
