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
#include <set>
#include <stdexcept>

namespace zvservice {
namespace {

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The library takes a file's name from its URL as it stands, without
// decoding: a name is offered only when it needs no escaping in a path.
bool isUrlSafeName(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
    });
}

bool sameTarget(const QueryTarget& asked, const RecordedQuery& recorded)
{
    return equalNoCase(asked.machineType, recorded.machineType) &&
           equalNoCase(asked.operatingSystem, recorded.operatingSystem);
}

std::string fileUrl(const std::string& base, const std::string& name)
{
    return base + "/files/" + name;
}

}  // namespace

DirectoryFd::DirectoryFd(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

DirectoryFd::~DirectoryFd()
{
    ::close(fd_);
}

MirrorService::MirrorService(ServedIndex index, const std::string& filesDir,
                             std::function<bool(const std::string&)> isFileName)
    : index_(std::move(index)), files_(filesDir), isFileName_(std::move(isFileName))
{
}

bool MirrorService::holds(const std::string& name, const std::string& sha1) const
{
    if (!isFileName_(name) || !isUrlSafeName(name)) return false;
    auto it = index_.files.find(name);
    return it != index_.files.end() && it->second.sha1 == lower(sha1);
}

std::vector<AnswerPackage> MirrorService::heldPackages(const RecordedQuery& query, const std::string& base) const
{
    std::vector<AnswerPackage> out;
    for (const RecordedPackage& recorded : query.packages) {
        AnswerPackage package = recorded.package;
        for (const RecordedFile& f : recorded.files) {
            if (!holds(f.name, f.file.fileHash)) continue;
            AnswerFile file = f.file;
            file.url = fileUrl(base, f.name);
            package.files.push_back(std::move(file));
        }
        if (!package.files.empty()) out.push_back(std::move(package));
    }
    return out;
}

SearchReply MirrorService::byFixIds(const SearchQuery& query, const std::string& base) const
{
    std::vector<AnswerPackage> found;
    std::vector<std::string> notFound;
    std::set<std::string> answered;
    for (const std::string& id : query.fixIds) {
        if (!answered.insert(lower(id)).second) continue;
        bool hit = false;
        for (const RecordedQuery& recorded : index_.queries) {
            if (recorded.service != "quillon" || hit) continue;
            for (AnswerPackage& package : heldPackages(recorded, base)) {
                if (!equalNoCase(package.fixId, id)) continue;
                found.push_back(std::move(package));
                hit = true;
                break;
            }
        }
        if (!hit) notFound.push_back(id);
    }
    return {200, answerDocument(found, notFound)};
}

SearchReply MirrorService::byTargets(const SearchQuery& query, const std::string& base) const
{
    std::vector<AnswerPackage> found;
    std::set<const RecordedQuery*> used;
    for (const QueryTarget& target : query.targets) {
        const RecordedQuery* match = nullptr;
        for (const RecordedQuery& recorded : index_.queries)
            if (recorded.service == "quillon" && recorded.kind == "target" && sameTarget(target, recorded)) {
                match = &recorded;
                break;
            }
        if (match == nullptr)
            return {200, errorAnswer(1, "this mirror holds nothing for machine type '" + target.machineType +
                                            "' and operating system '" + target.operatingSystem + "'; " +
                                            holdings())};
        if (!used.insert(match).second) continue;
        if (match->resultCode != 0) return {200, errorAnswer(match->resultCode, match->message)};
        for (AnswerPackage& package : heldPackages(*match, base)) found.push_back(std::move(package));
    }
    return {200, answerDocument(found, {})};
}

SearchReply MirrorService::search(const std::string& body, const std::string& base) const
{
    SearchQuery query;
    if (!parseSearchQuery(body, query)) return {400, errorAnswer(1, "the query is not a JSON document; " + holdings())};
    if (!query.fixIds.empty()) return byFixIds(query, base);
    if (!query.targets.empty()) return byTargets(query, base);
    return {200, errorAnswer(1, "the query names neither a target nor fix IDs; " + holdings())};
}

std::string MirrorService::holdings() const
{
    std::vector<std::string> targets;
    std::set<std::string> fixIds;
    for (const RecordedQuery& q : index_.queries) {
        if (q.service != "quillon") continue;
        if (q.kind == "target") targets.push_back(q.machineType + " (" + q.operatingSystem + ")");
        for (const AnswerPackage& p : heldPackages(q, std::string())) fixIds.insert(lower(p.fixId));
    }
    std::string text = "the mirror holds ";
    if (targets.empty()) {
        text += "no targets";
    } else {
        text += "the targets ";
        for (std::size_t i = 0; i < targets.size(); ++i) text += (i ? ", " : "") + targets[i];
    }
    return text + " and " + std::to_string(fixIds.size()) + " fix IDs";
}

std::string MirrorService::orvCatalog(const std::string& base) const
{
    rapidjson::Document catalog(rapidjson::kObjectType);
    auto& alloc = catalog.GetAllocator();
    rapidjson::Value updates(rapidjson::kArrayType);
    std::set<std::string> ids;
    for (const RecordedQuery& q : index_.queries) {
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
                    if (!holds(name, sha1)) continue;
                    rapidjson::Value file(f, alloc);
                    const std::string url = fileUrl(base, name);
                    file.RemoveMember("source");
                    file.AddMember("source", rapidjson::Value(url.c_str(), alloc), alloc);
                    files.PushBack(file, alloc);
                }
            }
            if (files.Empty()) continue;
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

std::shared_ptr<const ResponseBody> MirrorService::file(const std::string& name) const
{
    if (!isFileName_(name) || index_.files.count(name) == 0) return nullptr;
    return regularFileAt(files_.get(), name);
}

std::string requestBaseUrl(const httplib::Request& req, const std::string& fixedBase, const std::string& fallback)
{
    if (!fixedBase.empty()) return fixedBase;
    const std::string host = req.get_header_value("Host");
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
        if (!readRequestBody(reader, res, body)) return;
        SearchReply reply = mirror.search(body, baseFor(req));
        res.status = reply.status;
        res.set_content(reply.document, "application/json");
    });
    server.Get(kMirrorOrvCatalogPath, [&mirror, baseFor](const httplib::Request& req, httplib::Response& res) {
        res.set_content(mirror.orvCatalog(baseFor(req)), "application/json");
    });
    server.Get(R"(/files/([^/]+))", [&mirror](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const ResponseBody> body = mirror.file(req.matches[1]);
        if (!body) {
            res.status = 404;
            res.set_content("no such file\n", "text/plain");
            return;
        }
        sendBody(req, res, std::move(body));
    });
}

std::string accessLogLine(const httplib::Request& req, const httplib::Response& res, std::time_t when)
{
    char stamp[32];
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string path;
    for (unsigned char c : req.path) {
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            path += hex;
        } else {
            path += static_cast<char>(c);
        }
    }
    std::string method;
    for (unsigned char c : req.method) method += std::isupper(c) ? static_cast<char>(c) : '?';
    return std::string(stamp) + " " + method + " " + path + " " + std::to_string(res.status) + " " +
           std::to_string(sentBodyBytes(req, res)) + "\n";
}

}  // namespace zvservice
