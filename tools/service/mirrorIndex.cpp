#include "mirrorIndex.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace zvservice {
namespace {

using Value = rapidjson::Value;

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw IndexError(where + ": " + what);
}

const Value& required(const Value& object, const char* key, const std::string& where)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) fail(where, std::string("\"") + key + "\" is missing");
    return it->value;
}

std::string stringAt(const Value& object, const char* key, const std::string& where)
{
    const Value& v = required(object, key, where);
    if (!v.IsString()) fail(where + "." + key, "not a string");
    return std::string(v.GetString(), v.GetStringLength());
}

std::vector<std::string> stringsAt(const Value& object, const char* key, const std::string& where)
{
    const Value& v = required(object, key, where);
    if (!v.IsArray()) fail(where + "." + key, "not an array");
    std::vector<std::string> out;
    for (const Value& item : v.GetArray()) {
        if (!item.IsString()) fail(where + "." + key, "holds something other than strings");
        out.emplace_back(item.GetString(), item.GetStringLength());
    }
    return out;
}

// A member of a recorded answer as the library reads it: the text of a
// string or of a number; absent or of another form, empty.
std::string answerText(const Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return std::string();
    const Value& v = it->value;
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (v.IsUint64()) return std::to_string(v.GetUint64());
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    return std::string();
}

std::vector<std::string> answerTexts(const Value& object, const char* key)
{
    std::vector<std::string> out;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsArray()) return out;
    for (const Value& item : it->value.GetArray())
        out.push_back(item.IsString() ? std::string(item.GetString(), item.GetStringLength()) : std::string());
    return out;
}

bool answerFlag(const Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return false;
    if (it->value.IsBool()) return it->value.GetBool();
    const std::string text = answerText(object, key);
    return text == "true" || text == "1";
}

bool isSha1Text(const std::string& text)
{
    return text.empty() || (text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            }));
}

RecordedPackage recordedPackage(const Value& node, const std::string& where)
{
    if (!node.IsObject()) fail(where, "a package that is not an object");
    RecordedPackage recorded;
    AnswerPackage& p = recorded.package;
    p.type = answerText(node, "Type");
    p.fixId = answerText(node, "FixID");
    p.supersedes = answerTexts(node, "SupersedesFixIDs");
    p.requisites = answerTexts(node, "RequisitesFixIDs");
    p.component = answerText(node, "ComponentID");
    p.submitter = answerText(node, "Submitter");
    p.submitterVersion = answerText(node, "SubmitterVersion");
    p.fixIdGroup = answerTexts(node, "FixIdGroup");
    p.protect = answerFlag(node, "Protect");
    auto files = node.FindMember("Files");
    if (files == node.MemberEnd() || !files->value.IsArray()) return recorded;
    for (const Value& f : files->value.GetArray()) {
        if (!f.IsObject()) fail(where + ".Files", "a file that is not an object");
        AnswerFile file{answerText(f, "Type"), answerText(f, "Description"), answerText(f, "URL"),
                        answerText(f, "FileHash"), answerText(f, "Size")};
        const std::string name = quillonFileName(file.url, p.protect);
        recorded.files.push_back({std::move(file), name});
    }
    return recorded;
}

void readQuillonAnswer(const Value& answer, RecordedQuery& query, const std::string& where)
{
    if (!answer.IsObject()) fail(where, "a Quillon answer that is not an object");
    const std::string code = answerText(answer, "ResultCode");
    query.resultCode = code.empty() ? 0 : std::atoi(code.c_str());
    query.message = answerText(answer, "Message");
    auto data = answer.FindMember("Data");
    if (data == answer.MemberEnd() || !data->value.IsArray()) return;
    int i = 0;
    for (const Value& package : data->value.GetArray())
        query.packages.push_back(recordedPackage(package, where + ".Data[" + std::to_string(i++) + "]"));
}

std::string compact(const Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void readOrvAnswer(const Value& answer, RecordedQuery& query, const std::string& where)
{
    if (!answer.IsObject()) fail(where, "an orv answer that is not an object");
    const Value& updates = required(answer, "updates", where);
    if (!updates.IsArray()) fail(where + ".updates", "not an array");
    for (const Value& update : updates.GetArray()) {
        if (!update.IsObject() || !update.HasMember("id") || !update["id"].IsString())
            fail(where + ".updates", "an update without a string id");
        query.orvUpdates.push_back(compact(update));
    }
}

RecordedQuery recordedQuery(const Value& node, const std::string& where)
{
    if (!node.IsObject()) fail(where, "not an object");
    RecordedQuery query;
    query.service = stringAt(node, "service", where);
    query.kind = stringAt(node, "kind", where);
    if (query.service != "quillon" && query.service != "orv") fail(where + ".service", "not quillon or orv");
    if (query.kind != "target" && query.kind != "fixIds") fail(where + ".kind", "not target or fixIds");
    query.machineType = stringAt(node, "machineType", where);
    query.operatingSystem = stringAt(node, "operatingSystem", where);
    query.fixIds = stringsAt(node, "fixIds", where);
    stringsAt(node, "files", where);
    const Value& answer = required(node, "answer", where);
    if (query.service == "quillon") readQuillonAnswer(answer, query, where + ".answer");
    else readOrvAnswer(answer, query, where + ".answer");
    return query;
}

IndexFile indexFile(const Value& node, const std::string& where)
{
    if (!node.IsObject()) fail(where, "not an object");
    IndexFile file;
    file.name = stringAt(node, "name", where);
    const Value& size = required(node, "size", where);
    if (!size.IsUint64()) fail(where + ".size", "not a whole number of bytes");
    file.size = size.GetUint64();
    file.sha1 = stringAt(node, "sha1", where);
    if (!isSha1Text(file.sha1)) fail(where + ".sha1", "not 40 lower-case hexadecimal digits");
    file.type = stringAt(node, "type", where);
    file.fixIds = stringsAt(node, "fixIds", where);
    return file;
}

}  // namespace

std::string quillonFileName(const std::string& url, bool protect)
{
    std::string rest = url;
    const std::string::size_type token = url.find("?__token__");
    if (!protect && token != std::string::npos) rest = url.substr(0, token);
    const std::string::size_type slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

MirrorIndex parseMirrorIndex(const std::string& text, const std::function<bool(const std::string&)>& isFileName)
{
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError())
        fail("index.json", std::string("not JSON at offset ") + std::to_string(doc.GetErrorOffset()) + ": " +
                               rapidjson::GetParseError_En(doc.GetParseError()));
    if (!doc.IsObject()) fail("index.json", "not a JSON object");
    const Value& version = required(doc, "schemaVersion", "index.json");
    if (!version.IsInt()) fail("schemaVersion", "not a whole number");
    if (version.GetInt() != kMirrorSchemaVersion)
        fail("schemaVersion", std::to_string(version.GetInt()) + " is not a version this program knows (" +
                                  std::to_string(kMirrorSchemaVersion) + ")");

    MirrorIndex index;
    const Value& queries = required(doc, "queries", "index.json");
    if (!queries.IsArray()) fail("queries", "not an array");
    int i = 0;
    for (const Value& q : queries.GetArray())
        index.queries.push_back(recordedQuery(q, "queries[" + std::to_string(i++) + "]"));

    const Value& files = required(doc, "files", "index.json");
    if (!files.IsArray()) fail("files", "not an array");
    i = 0;
    for (const Value& f : files.GetArray()) {
        IndexFile file = indexFile(f, "files[" + std::to_string(i++) + "]");
        if (!isFileName(file.name)) {
            index.refusedNames.push_back(file.name);
            continue;
        }
        const std::string name = file.name;
        if (!index.files.emplace(name, std::move(file)).second) fail("files", "\"" + name + "\" is listed twice");
    }
    return index;
}

}  // namespace zvservice
