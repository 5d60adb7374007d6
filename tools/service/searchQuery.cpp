/*
 * Turns a posted JSON search document into a SearchQuery and renders such a document compactly for
 * a log. Parsing refuses only a body that is not a JSON object; members that are missing or of
 * another type end up as empty fields or lists.
 */
#include "searchQuery.hpp"

#include "jsonOutput.hpp"
#include "jsonRead.hpp"

#include <algorithm>
#include <cctype>

namespace zvservice {
namespace {

using Value = rapidjson::Value;

// A member's text: a string as it is, a number or a boolean as written;
// anything else (or nothing) is empty.
std::string text(const Value& object, const char* key)
{
    // Entries of TargetInfos can be any JSON value, and FindMember may only be called on an
    // object.
    if (!object.IsObject()) return std::string();
    auto found = object.FindMember(key);
    if (found == object.MemberEnd()) return std::string();
    const Value& v = found->value;
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    // The writer gives the JSON spelling, so 10 becomes "10" and true becomes "true".
    if (v.IsBool() || v.IsNumber()) {
        zvtools::JsonBuffer buffer;
        zvtools::CompactJsonWriter json(buffer);
        v.Accept(json);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    return std::string();
}

const Value* array(const Value& object, const char* key)
{
    auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsArray() ? &found->value : nullptr;
}

}  // namespace

// Compares byte by byte. The sizes come first because std::equal reads as many bytes of b as a
// has, and the unsigned char parameters keep tolower defined for bytes above 127.
bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool parseSearchQuery(const std::string& body, SearchQuery& query)
{
    rapidjson::Document document;
    if (!zvtools::readJson(body, document) || !document.IsObject()) return false;
    // Cleared only once the body has parsed, so a refused body leaves the caller's query as it
    // was.
    query = SearchQuery();
    query.queryType = text(document, "QueryType");
    query.category = text(document, "Category");
    query.country = text(document, "Country");
    query.restriction = text(document, "Restriction");
    if (const Value* targets = array(document, "TargetInfos")) {
        for (const Value& target : targets->GetArray())
            query.targets.push_back(
                {text(target, "SerialNumber"), text(target, "MachineType"), text(target, "OperatingSystem")});
    }
    // Unlike text(), this takes strings only: of ["a", 7, ""] just "a" is kept.
    if (const Value* fixIds = array(document, "FixIds")) {
        for (const Value& id : fixIds->GetArray())
            if (id.IsString() && id.GetStringLength() > 0) query.fixIds.emplace_back(id.GetString(), id.GetStringLength());
    }
    return true;
}

std::string compactQuery(const std::string& body)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    rapidjson::Document document;
    if (zvtools::readJson(body, document)) {
        document.Accept(json);
    } else {
        // Whatever was posted, the log line stays one valid JSON document.
        json.StartObject();
        zvtools::member(json, "unreadable", body);
        json.EndObject();
    }
    return zvtools::finishDocument(buffer, json);
}

}  // namespace zvservice
