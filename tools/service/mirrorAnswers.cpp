#include "mirrorAnswers.hpp"

#include "jsonRead.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace zvservice {
namespace {

using Value = rapidjson::Value;

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw IndexError(where + ": " + what);
}

// The object must already be known to be a JSON object, as FindMember requires. The reference
// returned points into the parsed document and is valid only as long as that is.
const Value& required(const Value& object, const char* key, const std::string& where)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) fail(where, std::string("\"") + key + "\" is missing");
    return it->value;
}

// A member of a recorded answer as the library reads it: the text of a
// string or of a number; absent or of another form, empty.
std::string answerText(const Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return std::string();
    const Value& v = it->value;
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    // Unsigned is tried first and signed then covers the negative numbers: 2048 gives "2048" and
    // -1 gives "-1". Fractions and booleans fall through to the empty text.
    if (v.IsUint64()) return std::to_string(v.GetUint64());
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    return std::string();
}

// An item that is not a string becomes an empty one instead of being dropped, so the count and
// positions match the recording. An absent member or one that is not an array gives an empty list.
std::vector<std::string> answerTexts(const Value& object, const char* key)
{
    std::vector<std::string> out;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsArray()) return out;
    for (const Value& item : it->value.GetArray())
        out.push_back(item.IsString() ? std::string(item.GetString(), item.GetStringLength()) : std::string());
    return out;
}

// Accepts a JSON boolean, the texts "true" and "1", and the number 1, which answerText turns into
// "1". Everything else, "True" included, is false.
bool answerFlag(const Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return false;
    if (it->value.IsBool()) return it->value.GetBool();
    const std::string text = answerText(object, key);
    return text == "true" || text == "1";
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
    // Has to be read before the files, because their names depend on it.
    p.protect = answerFlag(node, "Protect");
    auto files = node.FindMember("Files");
    // A package without a file list is kept, with no files.
    if (files == node.MemberEnd() || !files->value.IsArray()) return recorded;
    for (const Value& f : files->value.GetArray()) {
        if (!f.IsObject()) fail(where + ".Files", "a file that is not an object");
        AnswerFile file{answerText(f, "Type"), answerText(f, "Description"), answerText(f, "URL"),
                        answerText(f, "FileHash"), answerText(f, "Size")};
        // Taken before the next line moves file away, since its url may be empty afterwards.
        const std::string name = quillonFileName(file.url, p.protect);
        recorded.files.push_back({std::move(file), name});
    }
    return recorded;
}

void readQuillonAnswer(const Value& answer, RecordedQuery& query, const std::string& where)
{
    if (!answer.IsObject()) fail(where, "a Quillon answer that is not an object");
    const std::string code = answerText(answer, "ResultCode");
    // An absent code counts as 0, as does text that does not start with a number.
    query.resultCode = code.empty() ? 0 : std::atoi(code.c_str());
    query.message = answerText(answer, "Message");
    auto data = answer.FindMember("Data");
    // No "Data" array is not an error: the query keeps its code and message and has no packages.
    if (data == answer.MemberEnd() || !data->value.IsArray()) return;
    int i = 0;
    for (const Value& package : data->value.GetArray())
        query.packages.push_back(recordedPackage(package, where + ".Data[" + std::to_string(i++) + "]"));
}

// Gives the value as text of its own, which stays usable after the document it came from is gone.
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
        // The order of the tests matters: HasMember needs an object, and the index operator needs
        // the member to exist. Only the id is checked; the rest of the update is passed on as
        // recorded.
        if (!update.IsObject() || !update.HasMember("id") || !update["id"].IsString())
            fail(where + ".updates", "an update without a string id");
        query.orvUpdates.push_back(compact(update));
    }
}

// The answer of a recorded query, from its compact JSON.
void readAnswer(const MirrorQuery& recorded, RecordedQuery& query, const std::string& where)
{
    rapidjson::Document answer;
    if (!zvtools::readJson(recorded.answer, answer)) fail(where, "not JSON");
    if (recorded.service == "quillon") {
        readQuillonAnswer(answer, query, where);
    } else {
        readOrvAnswer(answer, query, where);
    }
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<HeldPackage> heldPackages(const ServedIndex& served, const RecordedQuery& query)
{
    std::vector<HeldPackage> out;
    if (query.service != "quillon") return out;
    for (const RecordedPackage& recorded : query.packages) {
        HeldPackage held{recorded.package, {}};
        for (const RecordedFile& f : recorded.files) {
            if (!served.holds(f.name, f.file.fileHash)) continue;
            held.package.files.push_back(f.file);
            held.package.files.back().url.clear();
            held.fileNames.push_back(f.name);
        }
        if (!held.package.files.empty()) out.push_back(std::move(held));
    }
    return out;
}

std::string holdingsText(const ServedIndex& served)
{
    std::string targets;
    for (const RecordedQuery& q : served.queries)
        if (q.service == "quillon" && q.kind == "target")
            targets += (targets.empty() ? "" : ", ") + q.machineType + " (" + q.operatingSystem + ")";
    return "the mirror holds " + (targets.empty() ? std::string("no targets") : "the targets " + targets) + " and " +
           std::to_string(served.byFixId.size()) + " fix IDs";
}

RecordedQuery recordedQuery(const MirrorQuery& recorded, const std::string& where)
{
    RecordedQuery query;
    query.service = recorded.service;
    query.kind = recorded.kind;
    query.machineType = recorded.machineType;
    query.operatingSystem = recorded.operatingSystem;
    query.fixIds = recorded.fixIds;
    readAnswer(recorded, query, where + ".answer");
    return query;
}

}  // namespace

// Takes the part after the last slash. Without protect, the token is cut first, because it may
// contain slashes: "host/fw.bin?__token__=a/b" gives "fw.bin", where the uncut text would give
// "b". With protect, the token stays in the text. A URL without a slash is returned whole, and one
// ending in a slash gives an empty name.
std::string quillonFileName(const std::string& url, bool protect)
{
    std::string rest = url;
    const std::string::size_type token = url.find("?__token__");
    if (!protect && token != std::string::npos) rest = url.substr(0, token);
    const std::string::size_type slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

ServedIndex servedIndex(const MirrorIndex& index, const std::function<bool(const std::string&)>& isFileName)
{
    ServedIndex served;
    served.updated = index.updated;
    for (std::size_t i = 0; i < index.queries.size(); ++i) {
        served.queries.push_back(recordedQuery(index.queries[i], "queries[" + std::to_string(i) + "]"));
    }
    for (const MirrorFile& file : index.files) {
        if (!isFileName(file.name)) {
            served.refusedNames.push_back(file.name);
            continue;
        }
        served.files.emplace(file.name, file);
    }
    for (const RecordedQuery& query : served.queries) {
        served.held.push_back(heldPackages(served, query));
        const std::size_t q = served.held.size() - 1;
        for (std::size_t p = 0; p < served.held[q].size(); ++p)
            served.byFixId.emplace(lower(served.held[q][p].package.fixId), std::make_pair(q, p));
    }
    served.holdings = holdingsText(served);
    return served;
}

bool ServedIndex::holds(const std::string& name, const std::string& sha1) const
{
    // The library takes a file's name from its URL as it stands, without
    // decoding: a name is offered only when it needs no escaping in a path.
    if (!isUrlPathSafeName(name)) return false;
    auto it = files.find(name);
    return it != files.end() && it->second.sha1 == lower(sha1);
}

}  // namespace zvservice
