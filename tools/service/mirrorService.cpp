/*
 * Answers HTTP requests from an unchanging snapshot of a repository, made of a parsed index and an
 * open descriptor on its files directory. Searches are matched against recorded queries by fix ID
 * or by target, the catalog is rebuilt from recorded updates, and downloads are looked up in the
 * index before a file is opened. Each of these takes a shared_ptr to the snapshot first and works
 * from it, so a concurrent replace cannot free what it is reading. The replaced snapshot is
 * consulted for downloads alone. The routes hold the service by reference, so it must outlive the
 * server's handlers.
 */
#include "mirrorService.hpp"

#include "httpsServer.hpp"

#include "jsonOutput.hpp"
#include "jsonRead.hpp"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zvservice {
namespace {

bool sameTarget(const QueryTarget& asked, const RecordedQuery& recorded)
{
    return equalNoCase(asked.machineType, recorded.machineType) &&
           equalNoCase(asked.operatingSystem, recorded.operatingSystem);
}

// The path must stay in step with the /files/ route registered in addMirrorRoutes, since clients
// fetch what this returns.
std::string fileUrl(const std::string& base, const std::string& name)
{
    return base + "/files/" + name;
}

std::string rfc3339(std::time_t when)
{
    // A four-digit year gives 20 characters plus the terminator, so 32 leaves room.
    char stamp[32];
    // gmtime_r fills this local instead of the static storage that gmtime shares between threads.
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

// The held package as it goes out: its files at base.
AnswerPackage sentPackage(const HeldPackage& held, const std::string& base)
{
    // A copy, because the snapshot is shared between requests while the URLs depend on the base of
    // this one.
    AnswerPackage package = held.package;
    // fileNames runs parallel to the package's files: entry i must name the file at position i.
    for (std::size_t i = 0; i < package.files.size(); ++i) package.files[i].url = fileUrl(base, held.fileNames[i]);
    return package;
}

// Unknown IDs do not fail the search: they are gathered and reported beside the packages that were
// found, with status 200.
SearchReply byFixIds(const ServedIndex& index, const SearchQuery& query, const std::string& base)
{
    std::vector<AnswerPackage> found;
    std::vector<std::string> notFound;
    std::set<std::string> answered;
    for (const std::string& id : query.fixIds) {
        // The index is searched by the lower-case form, while id keeps the request's spelling for
        // the not-found list. The cast to unsigned char matters because tolower is undefined for
        // negative values.
        std::string key = id;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Asking for Ab1 and then aB1 yields one result, or one not-found entry, because both
        // share the key ab1.
        if (!answered.insert(key).second) continue;
        auto at = index.byFixId.find(key);
        if (at == index.byFixId.end()) {
            notFound.push_back(id);
            continue;
        }
        // The map's value is a pair of positions: the query's in held, then the package's within
        // that query.
        found.push_back(sentPackage(index.held[at->second.first][at->second.second], base));
    }
    return {200, answerDocument(found, notFound)};
}

// One target that is unmatched, or whose recorded answer was an error, turns the whole reply into
// an error document, still with status 200.
SearchReply byTargets(const ServedIndex& index, const SearchQuery& query, const std::string& base)
{
    // Every target is matched before anything is copied: an error answer
    // sends none of it.
    std::vector<std::size_t> matched;
    for (const QueryTarget& target : query.targets) {
        // The size of the list stands for no match. The loop condition tests it too, so the first
        // recorded query that fits wins and the search stops there.
        std::size_t match = index.queries.size();
        for (std::size_t i = 0; i < index.queries.size() && match == index.queries.size(); ++i) {
            const RecordedQuery& recorded = index.queries[i];
            if (recorded.service == "quillon" && recorded.kind == "target" && sameTarget(target, recorded)) match = i;
        }
        if (match == index.queries.size())
            return {200, errorAnswer(1, "this mirror holds nothing for machine type '" + target.machineType +
                                            "' and operating system '" + target.operatingSystem + "'; " +
                                            index.holdings)};
        // Two asked targets can fit the same recorded query; its packages are then sent once.
        if (std::find(matched.begin(), matched.end(), match) != matched.end()) continue;
        const RecordedQuery& recorded = index.queries[match];
        if (recorded.resultCode != 0) return {200, errorAnswer(recorded.resultCode, recorded.message)};
        matched.push_back(match);
    }
    std::vector<AnswerPackage> found;
    // Positions in held correspond to those in queries, so a match found in one indexes the other.
    // Packages follow the order in which targets were asked for.
    for (std::size_t q : matched)
        for (const HeldPackage& held : index.held[q]) found.push_back(sentPackage(held, base));
    return {200, answerDocument(found, {})};
}

std::string readIndexText(const std::string& path, const std::string& repository)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because building the string below may allocate and change errno.
        const int error = errno;
        std::string text = "cannot read " + path + ": " + std::strerror(error);
        if (error == ENOENT)
            text += "; the repository holds no index yet: fill it with `zevavoruri mirror --repo " + repository +
                    "` first";
        throw RepositoryError(RepositoryError::Kind::Unreadable, text);
    }
    std::ostringstream text;
    // An empty file sets the fail bit on text rather than on in, so it comes back as an empty
    // string for the parser to judge.
    text << in.rdbuf();
    if (in.bad())
        throw RepositoryError(RepositoryError::Kind::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

}  // namespace

DirectoryFd::DirectoryFd(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    // Throwing here means the destructor does not run, so close is never given the failed
    // descriptor.
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

DirectoryFd::~DirectoryFd()
{
    ::close(fd_);
}

// Holding the directory by descriptor keeps later lookups in the directory opened here, even if
// its path is renamed or replaced meanwhile. Failure to open it leaves the constructor as
// std::runtime_error.
MirrorSnapshot::MirrorSnapshot(ServedIndex index, const std::string& filesDir, std::time_t loaded)
    : index(std::move(index)), files(filesDir), loaded(loaded)
{
}

// The caller gets a complete snapshot or an exception. Nothing already being served is touched, so
// a failed reload can leave the current snapshot in place.
std::shared_ptr<const MirrorSnapshot> readRepository(const std::string& repository,
                                                     const std::function<bool(const std::string&)>& isFileName,
                                                     std::time_t now)
{
    const std::string path = repository + "/index.json";
    ServedIndex index;
    try {
        index = servedIndex(parseMirrorIndex(readIndexText(path, repository)), isFileName);
    } catch (const MirrorIndexError& e) {
        throw RepositoryError(RepositoryError::Kind::BadIndex, path + ": " + e.what());
    } catch (const IndexError& e) {
        throw RepositoryError(RepositoryError::Kind::BadIndex, path + ": " + e.what());
    }
    try {
        return std::make_shared<const MirrorSnapshot>(std::move(index), repository + "/files", now);
    } catch (const RepositoryError&) {
        // RepositoryError is itself a std::runtime_error, so this clause must come first or the
        // next one would replace its kind.
        throw;
    } catch (const std::runtime_error& e) {
        throw RepositoryError(RepositoryError::Kind::Unreadable, e.what());
    }
}

MirrorService::MirrorService(std::shared_ptr<const MirrorSnapshot> snapshot) : snapshot_(std::move(snapshot)) {}

// The snapshot must not be null, since requests dereference current() without a check. After A is
// replaced by B and B by C, C is current and B previous; A is freed, closing its directory, once
// the last request holding it ends.
void MirrorService::replace(std::shared_ptr<const MirrorSnapshot> snapshot)
{
    std::atomic_store(&previous_, std::atomic_exchange(&snapshot_, std::move(snapshot)));
}

std::shared_ptr<const MirrorSnapshot> MirrorService::current() const
{
    // A plain copy of the pointer would race with replace running on another thread.
    return std::atomic_load(&snapshot_);
}

SearchReply MirrorService::search(const std::string& body, const std::string& base) const
{
    const std::shared_ptr<const MirrorSnapshot> snapshot = current();
    // A reference into the snapshot, valid because the local shared_ptr keeps it alive until the
    // return.
    const ServedIndex& index = snapshot->index;
    SearchQuery query;
    if (!parseSearchQuery(body, query))
        return {400, errorAnswer(1, "the query is not a JSON document; " + index.holdings)};
    // Fix IDs take precedence: when a query carries both, its targets are ignored.
    if (!query.fixIds.empty()) return byFixIds(index, query, base);
    if (!query.targets.empty()) return byTargets(index, query, base);
    return {200, errorAnswer(1, "the query names neither a target nor fix IDs; " + index.holdings)};
}

std::string MirrorService::health() const
{
    // Taken once, so the times and counts below describe the same reading even if a reload happens
    // in between.
    const std::shared_ptr<const MirrorSnapshot> snapshot = current();
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "status", "ok");
    json.Key("index");
    json.StartObject();
    zvtools::member(json, "updated", snapshot->index.updated);
    zvtools::member(json, "loaded", rfc3339(snapshot->loaded));
    zvtools::member(json, "queries", static_cast<long long>(snapshot->index.queries.size()));
    zvtools::member(json, "files", static_cast<long long>(snapshot->index.files.size()));
    json.EndObject();
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

std::string MirrorService::orvCatalog(const std::string& base) const
{
    const std::shared_ptr<const MirrorSnapshot> snapshot = current();
    const ServedIndex& index = snapshot->index;
    rapidjson::Document catalog(rapidjson::kObjectType);
    // Every value below is allocated from the catalog's own pool, which lets finished values be
    // moved into it rather than copied between documents.
    auto& alloc = catalog.GetAllocator();
    rapidjson::Value updates(rapidjson::kArrayType);
    std::set<std::string> ids;
    for (const RecordedQuery& q : index.queries) {
        if (q.service != "orv") continue;
        for (const std::string& text : q.orvUpdates) {
            rapidjson::Document update(&alloc);
            // Read back from the index, which held it as an object with an id.
            if (!zvtools::readJson(text, update) || !update.IsObject() || !update.HasMember("id") ||
                !update["id"].IsString())
                continue;
            const std::string id = update["id"].GetString();
            if (ids.count(id) != 0) continue;
            rapidjson::Value files(rapidjson::kArrayType);
            auto listed = update.FindMember("files");
            if (listed != update.MemberEnd() && listed->value.IsArray()) {
                for (auto& f : listed->value.GetArray()) {
                    if (!f.IsObject() || !f.HasMember("name") || !f["name"].IsString()) continue;
                    const std::string name = f["name"].GetString();
                    const std::string sha1 = f.HasMember("sha1") && f["sha1"].IsString() ? f["sha1"].GetString() : "";
                    // An update may list files that were not mirrored; those are dropped one by
                    // one, and the rest of the update stays.
                    if (!index.holds(name, sha1)) continue;
                    rapidjson::Value file(f, alloc);
                    const std::string url = fileUrl(base, name);
                    // AddMember does not replace an existing member, so the recorded source has to
                    // go first or the object would carry two.
                    file.RemoveMember("source");
                    // Passing the allocator copies the text; without it the value would point into
                    // url, which ends with this iteration.
                    file.AddMember("source", rapidjson::Value(url.c_str(), alloc), alloc);
                    files.PushBack(file, alloc);
                }
            }
            // With three files listed and one held, the update is kept with that one; with none
            // held it is left out.
            if (files.Empty()) continue;
            // Recorded only once the update is kept, so a later update with the same id still gets
            // its chance if this one had no held files.
            ids.insert(id);
            rapidjson::Value kept(update, alloc);
            kept.RemoveMember("files");
            kept.AddMember("files", files, alloc);
            updates.PushBack(kept, alloc);
        }
    }
    catalog.AddMember("updates", updates, alloc);
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    catalog.Accept(json);
    return zvtools::finishDocument(buffer, json);
}

FileReply MirrorService::file(const std::string& name) const
{
    // Only names of an index, which holds none that break the file-name rule.
    std::shared_ptr<const MirrorSnapshot> snapshot = current();
    auto listed = snapshot->index.files.find(name);
    if (listed == snapshot->index.files.end()) {
        // Both the iterator and the directory used below must come from the same snapshot, so the
        // local pointer is switched along with the lookup. It is null before the first replace.
        snapshot = std::atomic_load(&previous_);
        if (!snapshot) return {};
        listed = snapshot->index.files.find(name);
        if (listed == snapshot->index.files.end()) return {};
    }
    // The body owns its own descriptor, so sending can go on after this snapshot is released.
    std::shared_ptr<const ResponseBody> body = regularFileAt(snapshot->files.get(), name);
    if (!body) return {};
    // The size is what can be checked without reading the file; a new
    // version of the same size reaches the host, whose SHA-1 check refuses it.
    if (body->size() != static_cast<std::uint64_t>(listed->second.size)) return {503, nullptr};
    return {200, std::move(body)};
}

std::string requestBaseUrl(const httplib::Request& req, const std::string& fixedBase, const std::string& fallback)
{
    if (!fixedBase.empty()) return fixedBase;
    const std::string host = req.get_header_value("Host");
    // The client's Host value ends up in the URLs of the answer, so its length and characters are
    // limited; brackets and colons admit IPv6 literals and ports. For example, m:8443 is used,
    // while m/x gives the fallback.
    const bool plain = !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("-.:[]", c) != nullptr;
    });
    return plain ? "https://" + host : fallback;
}

void addMirrorRoutes(httplib::Server& server, const MirrorService& mirror,
                     std::function<std::string(const httplib::Request&)> baseFor)
{
    server.Post(kSearchPath, [&mirror, baseFor](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        std::string body;
        // On false, res is left as the helper set it.
        if (!readRequestBody(reader, res, body)) return;
        SearchReply reply = mirror.search(body, baseFor(req));
        res.status = reply.status;
        res.set_content(reply.document, "application/json");
    });
    server.Get(kMirrorOrvCatalogPath, [&mirror, baseFor](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mirror.orvCatalog(baseFor(req)), "application/json");
    });
    server.Get(R"(/files/([^/]+))", [&mirror](const httplib::Request& req, httplib::Response& res) {
        FileReply reply = mirror.file(req.matches[1]);
        // Tested before the body, because a 503 reply has none either and would otherwise go out
        // as 404.
        if (reply.status == 503) {
            res.status = 503;
            res.set_header("Retry-After", std::to_string(kChangedFileRetryAfterSeconds));
            res.set_content("the file changed since this server read the index; try again shortly\n", "text/plain");
            return;
        }
        if (!reply.body) {
            res.status = 404;
            res.set_content("no such file\n", "text/plain");
            return;
        }
        // The status is settled in there: 200, 206 for a range, or 416.
        sendBody(req, res, std::move(reply.body));
    });
    server.Get(kHealthPath, [&mirror](const httplib::Request&, httplib::Response& res) {
        res.set_content(mirror.health(), "application/json");
    });
}

std::string accessLogLine(const std::string& client, const httplib::Request& req, const httplib::Response& res,
                          std::time_t when)
{
    std::string path;
    for (unsigned char c : req.path) {
        // Escaping the space keeps the fields of a line separable, and escaping the backslash
        // keeps a literal one distinct from an escape: "a b" is logged as a\x20b.
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '\\') {
            // Backslash, x, two hex digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            path += hex;
        } else {
            path += static_cast<char>(c);
        }
    }
    std::string method;
    for (unsigned char c : req.method) method += std::isupper(c) ? static_cast<char>(c) : '?';
    return rfc3339(when) + " " + client + " " + method + " " + path + " " + std::to_string(res.status) + " " +
           std::to_string(sentBodyBytes(req, res)) + "\n";
}

}  // namespace zvservice
