/*
 * Turns the text of index.json into a MirrorIndex and back, and works out how a run's answers and
 * files change it. parseMirrorIndex takes the fields through Reader and throws MirrorIndexError at
 * the first that does not fit; mirrorIndexText writes the same layout. Between the two,
 * mergeIntoIndex folds in queries and files, dropMissingFiles removes entries whose file is gone,
 * and pruneFiles unlinks package files that no query lists. File entries stay in name order
 * throughout, while flags, request and answer are carried as JSON text without being interpreted.
 * Only pruneFiles touches the file system itself.
 */
#include "mirrorIndex.hpp"

#include "jsonOutput.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace zvcli {
namespace {

using zvtools::member;
using zvtools::stringArray;

// ------------------------------------------------------------ reading

class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    // The value must already be known to be an object, as FindMember requires; the callers test
    // IsObject first. The reference points into the parsed document and lives no longer than it.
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
        return std::string(v.GetString(), v.GetStringLength());
    }
    // One item that is not a string fails the whole array; an empty array is accepted.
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
    // Puts the place before the key: a bad kind in the third query reads "queries[2].kind:
    // expected a string". As it does not return, the checks above need no else branch.
    [[noreturn]] void fail(const char* key, const char* what) const
    {
        throw MirrorIndexError(where_ + key + ": " + what);
    }

private:
    std::string where_;
};

// Writes the value anew without the file's indentation, so { "latest": true } becomes
// {"latest":true}. The result is one complete JSON value, as raw needs it.
std::string compact(const rapidjson::Value& value)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    value.Accept(json);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The index i, counted from 0, serves only to name the entry in error messages.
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
    // Unlike flags, request and answer may be JSON of another type, null included; only the key
    // has to be present.
    q.request = compact(r.at(v, "request"));
    q.answer = compact(r.at(v, "answer"));
    q.files = r.texts(v, "files");
    // Other values are refused here, so code working on a parsed index has just two services and
    // two kinds to deal with.
    if (q.service != "quillon" && q.service != "orv") r.fail("service", "expected quillon or orv");
    if (q.kind != "target" && q.kind != "fixIds") r.fail("kind", "expected target or fixIds");
    return q;
}

MirrorFile readFile(const rapidjson::Value& v, std::size_t i)
{
    const Reader r("files[" + std::to_string(i) + "].");
    if (!v.IsObject()) r.fail("", "expected an object");
    MirrorFile f;
    f.name = r.text(v, "name");
    const rapidjson::Value& size = r.at(v, "size");
    // Refuses -1 as well as 5.0, which RapidJSON holds as a double and not as an integer.
    if (!size.IsInt64() || size.GetInt64() < 0) r.fail("size", "expected a whole number of bytes");
    f.size = size.GetInt64();
    f.sha1 = r.text(v, "sha1");
    f.type = r.text(v, "type");
    f.fixIds = r.texts(v, "fixIds");
    return f;
}

// ------------------------------------------------------------ writing

using Json = zvtools::PrettyJsonWriter;

// RawValue copies the text in without checking it, so it must be one complete JSON value; anything
// else would spoil the whole document.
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
    // An empty text would leave the key without a value. The stand-by is {} because readQuery
    // insists on an object for flags.
    raw(json, "flags", q.flags.empty() ? std::string("{}") : q.flags, rapidjson::kObjectType);
    member(json, "recorded", q.recorded);
    // null is accepted when read back, but then comes as the text "null", no longer as an empty
    // one.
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

// Sorting comes first because std::unique removes only neighbouring duplicates: {b, a, b} becomes
// {a, b}. The order also makes the result fit for std::binary_search.
std::vector<std::string> sortedUnique(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

void sortFiles(std::vector<MirrorFile>& files)
{
    std::sort(files.begin(), files.end(), [](const MirrorFile& a, const MirrorFile& b) { return a.name < b.name; });
}

// Lets the unique_ptr in pruneFiles close the directory on each way out, exceptions included.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// Fix IDs are compared as sets, so {B, A, A} equals {A, B}. Flags are not part of the key: the
// same query asked again with other flags replaces the earlier one.
bool MirrorQuery::sameKey(const MirrorQuery& other) const
{
    return service == other.service && kind == other.kind && machineType == other.machineType &&
           operatingSystem == other.operatingSystem && sortedUnique(fixIds) == sortedUnique(other.fixIds);
}

MirrorIndex parseMirrorIndex(const std::string& text)
{
    rapidjson::Document document;
    // Without this flag RapidJSON would let malformed UTF-8 in strings pass.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (document.HasParseError())
        throw MirrorIndexError("not JSON: " + std::string(rapidjson::GetParseError_En(document.GetParseError())) +
                               " at byte " + std::to_string(document.GetErrorOffset()));
    if (!document.IsObject()) throw MirrorIndexError("not a JSON object");
    const Reader r("");
    // Checked before the other fields, so an index of another layout is reported by its version
    // and not by some field that it lacks.
    const rapidjson::Value& version = r.at(document, "schemaVersion");
    if (!version.IsInt() || version.GetInt() != kMirrorIndexSchemaVersion)
        throw MirrorIndexError("schemaVersion: this tool reads version " +
                               std::to_string(kMirrorIndexSchemaVersion) + " only");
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
    return index;
}

// Queries keep the order they have in the index, where mergeIntoIndex puts new ones at the end.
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

// Replaces a query with the same key as a whole and appends the others. If the index holds A, B
// and C and the run answers B, D and D again, one is added (D), one replaced (B) and two are kept
// (A and C).
MirrorMerge mergeIntoIndex(MirrorIndex& index, const std::vector<MirrorQuery>& queries,
                           const std::vector<MirrorFile>& files)
{
    MirrorMerge merge;
    // Runs parallel to index.queries, one flag for each, so it has to grow with every query
    // appended below.
    std::vector<bool> answered(index.queries.size(), false);
    for (const MirrorQuery& q : queries) {
        auto same = std::find_if(index.queries.begin(), index.queries.end(),
                                 [&](const MirrorQuery& old) { return old.sameKey(q); });
        if (same == index.queries.end()) {
            index.queries.push_back(q);
            answered.push_back(true);
            ++merge.queriesAdded;
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(same - index.queries.begin());
        // A key asked twice in one run was counted when first seen.
        if (!answered[at]) ++merge.queriesReplaced;
        answered[at] = true;
        *same = q;
    }
    merge.queriesKept = static_cast<int>(std::count(answered.begin(), answered.end(), false));

    std::map<std::string, MirrorFile> byName;
    // emplace ignores a name that is already there, so an index listing a file twice comes out
    // with one entry. The map also yields the names in order when index.files is refilled.
    for (MirrorFile& f : index.files) byName.emplace(f.name, std::move(f));
    for (const MirrorFile& f : files) {
        auto found = byName.find(f.name);
        if (found == byName.end()) {
            // A name that comes twice in files is counted once, as the second finds the entry just
            // made.
            merge.filesAdded.push_back(f.name);
            MirrorFile added = f;
            added.fixIds = sortedUnique(added.fixIds);
            byName.emplace(f.name, std::move(added));
            continue;
        }
        MirrorFile& held = found->second;
        std::vector<std::string> fixIds = f.fixIds;
        // The same sha1 means the same content, so the fix IDs are joined: held {F1} and new {F2}
        // give {F1, F2}. With another sha1 the old IDs belonged to the earlier content and are
        // dropped, leaving {F2}.
        if (held.sha1 == f.sha1) fixIds.insert(fixIds.end(), held.fixIds.begin(), held.fixIds.end());
        // Overwrites the held fix IDs too, which is why they were gathered beforehand.
        held = f;
        held.fixIds = sortedUnique(std::move(fixIds));
    }
    index.files.clear();
    for (auto& entry : byName) index.files.push_back(std::move(entry.second));
    merge.filesAdded = sortedUnique(std::move(merge.filesAdded));
    return merge;
}

// Only the file entries are trimmed; a query may go on naming a file that has no entry any more.
void dropMissingFiles(MirrorIndex& index, const std::function<bool(const std::string& name)>& exists)
{
    index.files.erase(std::remove_if(index.files.begin(), index.files.end(),
                                     [&](const MirrorFile& f) { return !exists(f.name); }),
                      index.files.end());
}

std::vector<std::string> listedFileNames(const MirrorIndex& index)
{
    std::vector<std::string> names;
    for (const MirrorQuery& q : index.queries) names.insert(names.end(), q.files.begin(), q.files.end());
    return sortedUnique(std::move(names));
}

// Collects the names first and unlinks afterwards, so the directory does not change while it is
// read and removal goes in name order. If the queries list a.rpm and the directory also holds
// b.rpm and notes.txt, only b.rpm goes, provided isPackageName accepts it and not the text file. A
// failed removal throws: files before it are gone by then, and the index is not yet trimmed.
std::vector<std::string> pruneFiles(MirrorIndex& index, int filesDir,
                                    const std::function<bool(const std::string& name)>& isPackageName)
{
    const std::vector<std::string> listed = listedFileNames(index);
    // Read through a descriptor of its own: closedir closes it.
    const int readFd = ::openat(filesDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readFd < 0) throw std::runtime_error(std::string("cannot read the files directory: ") + std::strerror(errno));
    // On success the DIR owns the descriptor and closes it; on failure it is still ours, hence the
    // close in the branch below.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(readFd));
    if (!dir) {
        ::close(readFd);
        throw std::runtime_error(std::string("cannot read the files directory: ") + std::strerror(errno));
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !isPackageName(name)) continue;
        if (std::binary_search(listed.begin(), listed.end(), name)) continue;
        candidates.push_back(name);
    }
    std::vector<std::string> removed;
    for (const std::string& name : sortedUnique(std::move(candidates))) {
        struct stat info{};
        // Passes over directories, links and names that have vanished since the listing.
        if (::fstatat(filesDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // ENOENT means the file went away after the check above; the outcome is the one wanted, so
        // the name counts as removed.
        if (::unlinkat(filesDir, name.c_str(), 0) != 0 && errno != ENOENT)
            throw std::runtime_error("cannot remove " + name + ": " + std::strerror(errno));
        removed.push_back(name);
    }
    // Drops entries that no query lists even if their file was left in place, for example because
    // isPackageName turned its name down.
    index.files.erase(std::remove_if(index.files.begin(), index.files.end(),
                                     [&](const MirrorFile& f) {
                                         return !std::binary_search(listed.begin(), listed.end(), f.name);
                                     }),
                      index.files.end());
    return removed;
}

}  // namespace zvcli
