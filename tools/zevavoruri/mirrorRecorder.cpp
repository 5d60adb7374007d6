#include "mirrorRecorder.hpp"

#include "jsonOutput.hpp"
#include "jsonRead.hpp"
#include "jsonReport.hpp"
#include "sha1Text.hpp"

#include <rapidjson/document.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace zvcli {
namespace {

using zvtools::member;

std::string compact(const rapidjson::Value& value)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    value.Accept(json);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// "ptf/X1" and "X1" both give "X1", so IDs from different sources can be compared. An ID shorter
// than the prefix comes back as it is.
std::string withoutPtf(const std::string& id)
{
    return id.compare(0, 4, "ptf/") == 0 ? id.substr(4) : id;
}

// A missing member, a non-string value or a parent that is no object all read as empty text, so
// callers need no checks of their own.
std::string textMember(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject()) return std::string();
    auto found = object.FindMember(key);
    if (found == object.MemberEnd() || !found->value.IsString()) return std::string();
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

// What a Quillon query asked for, from the document it posted.
void keyFromRequest(const std::string& request, MirrorQuery& q)
{
    rapidjson::Document document;
    if (!zvtools::readJson(request, document) || !document.IsObject()) return;
    auto targets = document.FindMember("TargetInfos");
    if (targets != document.MemberEnd() && targets->value.IsArray() && !targets->value.Empty()) {
        q.machineType = textMember(targets->value[0], "MachineType");
        q.operatingSystem = textMember(targets->value[0], "OperatingSystem");
    }
    auto fixIds = document.FindMember("FixIds");
    if (fixIds != document.MemberEnd() && fixIds->value.IsArray()) {
        for (const auto& id : fixIds->value.GetArray())
            if (id.IsString() && id.GetStringLength() > 0) q.fixIds.emplace_back(id.GetString(), id.GetStringLength());
    }
    q.kind = q.fixIds.empty() ? "target" : "fixIds";
}

// What an orv query asked for: its run's target message, or the fix IDs.
void keyFromTarget(const std::string& target, const AcquireOptions& options, MirrorQuery& q)
{
    // Fix IDs given in the options win over the target message, and machine type and system then
    // stay empty.
    if (!options.fixIds.empty()) {
        q.kind = "fixIds";
        q.fixIds = options.fixIds;
        return;
    }
    q.kind = "target";
    const auto colon = target.find(':');
    // For "1234:linux:US:99" the first colon is at 4, leaving "linux:US:99", whose next colon at 5
    // yields "linux". Without a colon, substr takes the whole text as the machine type.
    q.machineType = target.substr(0, colon);
    if (colon == std::string::npos) return;
    // "MT:OS", or "MT:OS:CC:SN" with a country code or serial number.
    std::string rest = target.substr(colon + 1);
    const auto next = rest.find(':');
    q.operatingSystem = next == std::string::npos ? rest : rest.substr(0, next);
}

// A valid JSON document in compact form, or empty.
std::string compactDocument(const std::string& text)
{
    rapidjson::Document document;
    return zvtools::readJson(text, document) ? compact(document) : std::string();
}

// The set detects repeats while the vector keeps the order of first appearance.
std::vector<std::string> uniqueNames(const std::vector<Korvex::FileFacts>& files)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& f : files)
        if (seen.insert(f.fileName).second) names.push_back(f.fileName);
    return names;
}

}  // namespace

MirrorRecorder::MirrorRecorder(Korvex::AcquireCallbackIfc& callback, Korvex::AcquireFactsIfc& facts)
    : callback_(callback), facts_(facts)
{
}

void MirrorRecorder::onStateMessage(Korvex::StateType state, std::string text, int value)
{
    // The target is copied here because the text is moved away in the forwarding call below.
    if (state == Korvex::STATE_TARGET_BEGIN || state == Korvex::STATE_REPORT_TARGET_BEGIN) target_ = text;
    callback_.onStateMessage(state, std::move(text), value);
}

void MirrorRecorder::onContentNode(Korvex::ContentNode node, bool flag)
{
    callback_.onContentNode(std::move(node), flag);
}

void MirrorRecorder::onQuery(const Korvex::QueryFacts& facts)
{
    // The target is stored by value, since a later state message overwrites target_; the file list
    // starts empty until onRunFiles fills it.
    asked_.push_back({facts, target_, std::chrono::system_clock::now(), {}});
    facts_.onQuery(facts);
}

void MirrorRecorder::onRunFiles(std::vector<Korvex::FileFacts> files)
{
    // A run's files belong to the query just before them.
    if (!asked_.empty()) asked_.back().files = files;
    for (const auto& f : files)
        if (!f.fileType.empty()) types_[f.fileName] = f.fileType;
    // Forwarding comes last because the move empties the list that the steps above read.
    facts_.onRunFiles(std::move(files));
}

void MirrorRecorder::onFileOutcome(const Korvex::FileOutcome& outcome)
{
    FileArrival& arrival = arrivals_[outcome.fileName];
    const std::string fixId = withoutPtf(outcome.fixId);
    const bool good = outcome.status == Korvex::FILE_OUTCOME_FETCHED || outcome.status == Korvex::FILE_OUTCOME_PRESENT;
    const bool hadGood = arrival.status == Korvex::FILE_OUTCOME_FETCHED || arrival.status == Korvex::FILE_OUTCOME_PRESENT;
    if (good) {
        // A name fetched for one fix ID and found present for the next is fetched.
        if (!hadGood || outcome.status == Korvex::FILE_OUTCOME_FETCHED) {
            auto sha1 = normalSha1(outcome.actualSha1);
            arrival.sha1 = sha1 ? *sha1 : std::string();
            arrival.status = outcome.status;
        }
        arrival.fixIds.push_back(fixId);
    } else {
        if (!hadGood) {
            arrival.status = outcome.status;
            arrival.reason = outcome.reason;
        }
        if (outcome.status != Korvex::FILE_OUTCOME_WOULD_FETCH)
            arrival.failedFor[fixId] = outcome.reason.empty() ? std::string("it could not be fetched") : outcome.reason;
    }
    facts_.onFileOutcome(outcome);
}

// Both a zero result and a non-empty answer are required. answeredQueries and unrecordedQueries
// share this test.
bool MirrorRecorder::answered(const Asked& asked)
{
    return asked.facts.result == 0 && !asked.facts.answer.empty();
}

std::vector<AskedQuery> MirrorRecorder::answeredQueries(const AcquireOptions& options) const
{
    std::vector<AskedQuery> queries;
    const bool orv = options.service == Korvex::SERVER_ORV;
    const std::string flags = selectionFlagsJson(options);
    for (const Asked& asked : asked_) {
        if (!answered(asked)) continue;
        MirrorQuery q;
        q.service = serviceName(options.service);
        q.flags = flags;
        q.recorded = isoUtcTime(asked.when);
        q.files = uniqueNames(asked.files);
        if (orv) {
            keyFromTarget(asked.target, options, q);
            std::vector<std::string> fixIds;
            for (const auto& f : asked.files) fixIds.push_back(f.fixId);
            q.request = "null";
            q.answer = narrowedOrvCatalog(asked.facts.answer, fixIds);
        } else {
            keyFromRequest(asked.facts.request, q);
            q.request = compactDocument(asked.facts.request);
            q.answer = compactDocument(asked.facts.answer);
            if (q.request.empty()) q.request = "null";
        }
        if (q.answer.empty()) continue;  // an answer that is no JSON is none
        std::vector<Korvex::FileFacts> files = asked.files;
        for (auto& f : files) {
            f.fixId = withoutPtf(f.fixId);
            if (auto sha1 = normalSha1(f.expectedSha1)) f.expectedSha1 = *sha1;
        }
        queries.push_back({std::move(q), std::move(files)});
    }
    return queries;
}

int MirrorRecorder::unrecordedQueries() const
{
    return static_cast<int>(std::count_if(asked_.begin(), asked_.end(), [](const Asked& a) { return !answered(a); }));
}

std::vector<MirrorFile> MirrorRecorder::heldFiles(int filesDir, const std::vector<std::string>& names) const
{
    std::vector<MirrorFile> files;
    for (const std::string& name : names) {
        auto arrival = arrivals_.find(name);
        struct stat info{};
        if (arrival == arrivals_.end() || ::fstatat(filesDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        MirrorFile f;
        f.name = name;
        f.size = info.st_size;
        f.sha1 = arrival->second.sha1;
        auto type = types_.find(name);
        if (type != types_.end()) f.type = type->second;
        f.fixIds = arrival->second.fixIds;
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const MirrorFile& a, const MirrorFile& b) { return a.name < b.name; });
    return files;
}

// Records the selection options beside each query as one compact object; its members come out in
// the order written here.
std::string selectionFlagsJson(const AcquireOptions& o)
{
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    json.StartObject();
    member(json, "updateType", updateTypeName(o.updateType));
    member(json, "category", o.category);
    zvtools::stringArray(json, "countryCodes", o.countryCodes);
    zvtools::stringArray(json, "serialNumbers", o.serialNumbers);
    writeFilterFlags(json, o);
    member(json, "preview", o.preview);
    json.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string narrowedOrvCatalog(const std::string& catalog, const std::vector<std::string>& fixIds)
{
    rapidjson::Document document;
    if (!zvtools::readJson(catalog, document) || !document.IsObject()) return std::string();
    std::set<std::string> wanted;
    for (const auto& id : fixIds) wanted.insert(withoutPtf(id));
    zvtools::JsonBuffer buffer;
    zvtools::CompactJsonWriter json(buffer);
    json.StartObject();
    json.Key("updates");
    json.StartArray();
    auto updates = document.FindMember("updates");
    if (updates != document.MemberEnd() && updates->value.IsArray()) {
        std::set<std::string> written;
        for (const auto& update : updates->value.GetArray()) {
            const std::string id = withoutPtf(textMember(update, "id"));
            if (wanted.count(id) == 0 || !written.insert(id).second) continue;
            update.Accept(json);
        }
    }
    json.EndArray();
    json.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace zvcli
