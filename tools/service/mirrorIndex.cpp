#include "mirrorIndex.hpp"

#include "jsonOutput.hpp"
#include "jsonRead.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace zvservice {
namespace {

using zvtools::member;
using zvtools::stringArray;

// ------------------------------------------------------------ reading

class Reader {
public:
    // The prefix put before the key in messages: with "queries[3]." a bad kind is reported as
    // "queries[3].kind: expected target or fixIds".
    explicit Reader(std::string where) : where_(std::move(where)) {}

    // The object has to be a JSON object already, as rapidjson's FindMember asserts on anything
    // else; the read functions check that first. The reference points into the parsed document and
    // is good only as long as that lives.
    const rapidjson::Value& at(const rapidjson::Value& object, const char* key) const
    {
        auto found = object.FindMember(key);
        if (found == object.MemberEnd()) fail(key, "missing");
        return found->value;
    }
    std::string text(const rapidjson::Value& object, const char* key) const
    {
        const rapidjson::Value& v = at(object, key);
        if (!v.IsString()) fail(key, "expected a string");
        // Built with the length, so that a string holding an escaped NUL is not cut short there.
        return std::string(v.GetString(), v.GetStringLength());
    }
    std::vector<std::string> texts(const rapidjson::Value& object, const char* key) const
    {
        const rapidjson::Value& v = at(object, key);
        if (!v.IsArray()) fail(key, "expected an array of strings");
        std::vector<std::string> items;
        for (const auto& item : v.GetArray()) {
            if (!item.IsString()) fail(key, "expected an array of strings");
            items.emplace_back(item.GetString(), item.GetStringLength());
        }
        return items;
    }
    // Being noreturn, it lets callers use a value right after its check without an else branch.
    [[noreturn]] void fail(const char* key, const char* what) const
    {
        throw MirrorIndexError(where_ + key + ": " + what);
    }

private:
    std::string where_;
};

// Serialises the value again instead of cutting it from the input, so the whitespace of the source
// is gone and the result stands on its own once the document is destroyed.
std::string compact(const rapidjson::Value& value)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    value.Accept(json);
    return std::string(buffer.GetString(), buffer.GetSize());
}

MirrorQuery readQuery(const rapidjson::Value& v, std::size_t i)
{
    const Reader r("queries[" + std::to_string(i) + "].");
    if (!v.IsObject()) r.fail("", "expected an object");
    MirrorQuery q;
    q.service = r.text(v, "service");
    q.kind = r.text(v, "kind");
    q.machineType = r.text(v, "machineType");
    q.operatingSystem = r.text(v, "operatingSystem");
    q.fixIds = r.texts(v, "fixIds");
    if (!r.at(v, "flags").IsObject()) r.fail("flags", "expected an object");
    q.flags = compact(r.at(v, "flags"));
    q.recorded = r.text(v, "recorded");
    // Unlike flags, request and answer may be any JSON value, null included; only a missing member
    // is refused.
    q.request = compact(r.at(v, "request"));
    q.answer = compact(r.at(v, "answer"));
    q.files = r.texts(v, "files");
    if (q.service != "quillon" && q.service != "orv") r.fail("service", "expected quillon or orv");
    if (q.kind != "target" && q.kind != "fixIds") r.fail("kind", "expected target or fixIds");
    return q;
}

// Only lower-case digits pass because MirrorService::holds compares this text exactly with a
// lower-cased hash. Empty stands for a file without a recorded hash.
bool isSha1Text(const std::string& text)
{
    return text.empty() || (text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            }));
}

MirrorFile readFile(const rapidjson::Value& v, std::size_t i)
{
    const Reader r("files[" + std::to_string(i) + "].");
    if (!v.IsObject()) r.fail("", "expected an object");
    MirrorFile f;
    f.name = r.text(v, "name");
    const rapidjson::Value& size = r.at(v, "size");
    // IsInt64 is also false for numbers written as 12.0 and for those above the signed 64-bit
    // range, so the read below cannot lose anything.
    if (!size.IsInt64() || size.GetInt64() < 0) r.fail("size", "expected a whole number of bytes");
    f.size = size.GetInt64();
    f.sha1 = r.text(v, "sha1");
    if (!isSha1Text(f.sha1)) r.fail("sha1", "expected 40 lower-case hexadecimal digits or nothing");
    f.type = r.text(v, "type");
    f.fixIds = r.texts(v, "fixIds");
    return f;
}

// ------------------------------------------------------------ writing

using Json = zvtools::PrettyJsonWriter;

// The text is copied into the output as it is, neither checked nor indented: it has to be exactly
// one complete JSON value, or the whole document is broken.
void raw(Json& json, const char* key, const std::string& value, rapidjson::Type type)
{
    json.Key(key);
    json.RawValue(value.data(), value.size(), type);
}

void writeQuery(Json& json, const MirrorQuery& q)
{
    json.StartObject();
    member(json, "service", q.service);
    member(json, "kind", q.kind);
    member(json, "machineType", q.machineType);
    member(json, "operatingSystem", q.operatingSystem);
    stringArray(json, "fixIds", q.fixIds);
    // An empty text would leave the key without a value. Flags fall back to {} rather than null
    // because readQuery demands an object there.
    raw(json, "flags", q.flags.empty() ? std::string("{}") : q.flags, rapidjson::kObjectType);
    member(json, "recorded", q.recorded);
    raw(json, "request", q.request.empty() ? std::string("null") : q.request, rapidjson::kObjectType);
    raw(json, "answer", q.answer.empty() ? std::string("null") : q.answer, rapidjson::kObjectType);
    stringArray(json, "files", q.files);
    json.EndObject();
}

void writeFile(Json& json, const MirrorFile& f)
{
    json.StartObject();
    member(json, "name", f.name);
    member(json, "size", f.size);
    member(json, "sha1", f.sha1);
    member(json, "type", f.type);
    stringArray(json, "fixIds", f.fixIds);
    json.EndObject();
}


void sortFiles(std::vector<MirrorFile>& files)
{
    std::sort(files.begin(), files.end(), [](const MirrorFile& a, const MirrorFile& b) { return a.name < b.name; });
}

}  // namespace

// Works on its own copy, so the caller's list keeps its order. The sort has to come first, since
// std::unique drops only neighbours: B, A, B becomes A, B, B and then A, B.
std::vector<std::string> sortedUnique(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

bool isUrlPathSafeName(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
    });
}

// Fix IDs match whatever their order or repetition: (a, b) equals (b, a, a). The comparison is
// case-sensitive, so (A, b) is another key. Flags, recording time, request, answer and files play
// no part.
bool MirrorQuery::sameKey(const MirrorQuery& other) const
{
    return service == other.service && kind == other.kind && machineType == other.machineType &&
           operatingSystem == other.operatingSystem && sortedUnique(fixIds) == sortedUnique(other.fixIds);
}

MirrorIndex parseMirrorIndex(const std::string& text)
{
    rapidjson::Document document;
    const zvtools::JsonReadResult read = zvtools::readJson(text, document);
    if (!read) throw MirrorIndexError(read.error);
    if (!document.IsObject()) throw MirrorIndexError("not a JSON object");
    const Reader r("");
    const rapidjson::Value& version = r.at(document, "schemaVersion");
    if (!version.IsInt()) r.fail("schemaVersion", "expected a whole number");
    if (version.GetInt() != kMirrorIndexSchemaVersion)
        throw MirrorIndexError("schemaVersion: " + std::to_string(version.GetInt()) +
                               " is not a version this tool reads (it reads " +
                               std::to_string(kMirrorIndexSchemaVersion) + ")");
    MirrorIndex index;
    index.generator = r.text(document, "generator");
    index.updated = r.text(document, "updated");
    const rapidjson::Value& queries = r.at(document, "queries");
    const rapidjson::Value& files = r.at(document, "files");
    if (!queries.IsArray()) r.fail("queries", "expected an array");
    if (!files.IsArray()) r.fail("files", "expected an array");
    for (rapidjson::SizeType i = 0; i < queries.Size(); ++i) index.queries.push_back(readQuery(queries[i], i));
    for (rapidjson::SizeType i = 0; i < files.Size(); ++i) index.files.push_back(readFile(files[i], i));
    sortFiles(index.files);
    const auto twice = std::adjacent_find(index.files.begin(), index.files.end(),
                                          [](const MirrorFile& a, const MirrorFile& b) { return a.name == b.name; });
    if (twice != index.files.end()) throw MirrorIndexError("files: \"" + twice->name + "\" is listed twice");
    return index;
}

// Sorts and checks nothing: queries and files go out in the order they have in the index, so a
// caller that changes the files keeps them sorted itself.
std::string mirrorIndexText(const MirrorIndex& index)
{
    zvtools::JsonBuffer buffer;
    Json json(buffer);
    zvtools::configure(json);
    json.StartObject();
    member(json, "schemaVersion", kMirrorIndexSchemaVersion);
    member(json, "generator", index.generator);
    member(json, "updated", index.updated);
    json.Key("queries");
    json.StartArray();
    for (const MirrorQuery& q : index.queries) writeQuery(json, q);
    json.EndArray();
    json.Key("files");
    json.StartArray();
    for (const MirrorFile& f : index.files) writeFile(json, f);
    json.EndArray();
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

}  // namespace zvservice
