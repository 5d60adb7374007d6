#include "runModel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zvcli {
namespace {

using namespace Korvex;

std::string counts(std::int64_t n, std::int64_t k)
{
    return " [" + std::to_string(k) + "/" + std::to_string(n) + " fix IDs done]";
}

// A text the library did not write as documented: shown, never guessed at.
ModelEvent unreadable(StateType state, const std::string& text)
{
    return ModelEvent{ModelEvent::Detail,
                      "message " + std::to_string(static_cast<int>(state)) + " not understood: " + text};
}

ModelEvent event(ModelEvent::Level level, std::string text)
{
    return ModelEvent{level, std::move(text)};
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// What the library wrote, whatever the service declared.
std::int64_t bytesOnDisk(const std::string& path)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::int64_t addSizes(std::int64_t a, std::int64_t b)
{
    a = std::max<std::int64_t>(a, 0);
    b = std::max<std::int64_t>(b, 0);
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

int shareOf(std::int64_t have, std::int64_t total, int scale)
{
    if (total <= 0 || have <= 0) return 0;
    if (have >= total) return scale;
    // have * scale can exceed int64 for declared sizes near its end.
    return static_cast<int>(static_cast<__int128>(have) * scale / total);
}

const char* fixIdOutcomeName(FixIdOutcome outcome)
{
    switch (outcome) {
    case FixIdOutcome::Pending: return "not started";
    case FixIdOutcome::Started: return "not finished";
    case FixIdOutcome::Succeeded: return "succeeded";
    case FixIdOutcome::Failed: return "failed";
    case FixIdOutcome::Present: return "already present";
    case FixIdOutcome::WouldFetch: return "would fetch";
    }
    return "unknown";
}

const char* fileOutcomeName(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::Pending: return "not started";
    case FileOutcome::Downloading: return "not finished";
    case FileOutcome::Fetched: return "fetched";
    case FileOutcome::Failed: return "failed";
    case FileOutcome::Present: return "already present";
    case FileOutcome::WouldFetch: return "would fetch";
    }
    return "unknown";
}

std::string fixIdCount(long long n)
{
    return std::to_string(n) + (n == 1 ? " fix ID" : " fix IDs");
}

std::string formatKiB(std::int64_t kib)
{
    char buf[32];
    if (kib < 1024) {
        std::snprintf(buf, sizeof buf, "%lld KiB", static_cast<long long>(kib));
    } else if (kib < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f GiB", kib / (1024.0 * 1024.0));
    }
    return buf;
}

std::string formatBytes(std::int64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return formatKiB(bytes / 1024);
}

std::string targetDescription(const ContentNode& node)
{
    // The library names an empty operating system "NONE".
    bool anyOs = node.operatingSystem.empty() || node.operatingSystem == "NONE";
    return (node.machineType.empty() ? "any machine type" : node.machineType) + " / " +
           (anyOs ? "any operating system" : node.operatingSystem);
}

bool FixIdRecord::finished() const
{
    return outcome == FixIdOutcome::Succeeded || outcome == FixIdOutcome::Failed ||
           outcome == FixIdOutcome::Present;
}

std::int64_t FixIdRecord::knownSizeKiB() const
{
    std::int64_t files = 0;
    for (const auto& f : this->files) files = addSizes(files, f.sizeKiB);
    return std::max<std::int64_t>(std::max<std::int64_t>(package.sizeKiB, 0), files);
}

std::int64_t FixIdRecord::doneKiB() const
{
    if (finished()) return knownSizeKiB();
    std::int64_t have = 0;
    for (const auto& f : files) {
        bool whole = f.outcome == FileOutcome::Fetched || f.outcome == FileOutcome::Present;
        have = addSizes(have, whole ? f.sizeKiB : f.haveKiB);
    }
    return std::min(std::max(have, haveKiB), knownSizeKiB());
}

FixIdRecord* RunRecord::find(const std::string& id)
{
    for (auto& fix : fixIds)
        if (fix.package.fixId == id) return &fix;
    return nullptr;
}

RunModel::RunModel(std::string downloadDirectory) : downloadDirectory_(std::move(downloadDirectory)) {}

RunRecord& RunModel::openRun()
{
    if (runs_.empty() || runs_.back().closed) runs_.emplace_back();
    return runs_.back();
}

RunRecord& RunModel::runForNode()
{
    if (runs_.empty() || runs_.back().closed || runs_.back().hasNode) runs_.emplace_back();
    return runs_.back();
}

FixIdRecord& RunModel::fixId(const std::string& id)
{
    RunRecord& run = openRun();
    if (FixIdRecord* found = run.find(id)) return *found;
    run.fixIds.emplace_back();
    run.fixIds.back().package.fixId = id;
    return run.fixIds.back();
}

FileRecord& RunModel::file(FixIdRecord& fix, const std::string& name)
{
    const auto now = std::chrono::system_clock::now();
    for (auto& f : fix.files)
        if (f.name == name) {
            f.lastMessage = now;
            return f;
        }
    fix.files.emplace_back();
    fix.files.back().name = name;
    fix.files.back().firstMessage = now;
    fix.files.back().lastMessage = now;
    return fix.files.back();
}

std::vector<std::string> RunModel::knownFixIds() const
{
    std::vector<std::string> ids;
    if (!runs_.empty()) {
        for (const auto& fix : runs_.back().fixIds) ids.push_back(fix.package.fixId);
    }
    return ids;
}

std::pair<std::string, std::string> RunModel::splitIdAndFile(const std::string& text) const
{
    FileText parsed;
    if (!callback_text::parseFile(text, knownFixIds(), parsed)) return {text, std::string()};
    return {parsed.fixId, parsed.file};
}

ModelEvent RunModel::onContentNode(const ContentNode& node, bool flag)
{
    RunRecord& run = runForNode();
    run.hasNode = true;
    run.node = node;
    run.nodeFlag = flag;
    run.fixIds.clear();
    std::int64_t total = 0;
    for (const auto& package : node.packages) {
        run.fixIds.emplace_back();
        run.fixIds.back().package = package;
        total = addSizes(total, package.sizeKiB);
    }
    std::string where = targetDescription(node);
    return event(ModelEvent::Notable, "found " + fixIdCount(node.fixIdCount) + " (" +
                                          formatKiB(total) + ") for " + where);
}

ModelEvent RunModel::onStateMessage(StateType state, const std::string& text, int value)
{
    switch (state) {
    case STATE_FIXID_BEGIN:
    case STATE_FIXID_PRESENT:
    case STATE_REPORT_FIXID_PRESENT:
        return onFixIdMessage(state, text);
    case STATE_FIXID_SUCCESS:
    case STATE_FIXID_FAILURE:
        return onFixIdResult(state, text);
    case STATE_FILE_DOWNLOAD_BEGIN:
    case STATE_FILE_DONE:
    case STATE_FILE_PRESENT:
    case STATE_FILE_NEEDED:
    case STATE_FILE_SUCCESS:
    case STATE_FILE_FAILURE:
    case STATE_REPORT_FILE_NEEDED:
        return onFileMessage(state, text);
    case STATE_FILE_SIZE:
        return onFileSize(text);
    case STATE_FILE_PROGRESS:
        return onFileProgress(text);
    case STATE_FIXID_PROGRESS:
        return onFixIdProgress(text);
    default:
        return onRunMessage(state, text, value);
    }
}

ModelEvent RunModel::onFixIdMessage(StateType state, const std::string& text)
{
    FixIdText parsed;
    if (!callback_text::parseFixIdCounts(text, parsed)) return unreadable(state, text);
    FixIdRecord& fix = fixId(parsed.fixId);
    const std::string done = counts(parsed.fixIdCount, parsed.finishedCount);
    if (state == STATE_FIXID_BEGIN) {
        if (fix.outcome == FixIdOutcome::Pending) fix.outcome = FixIdOutcome::Started;
        return event(ModelEvent::Detail, "fix ID " + parsed.fixId + ": started" + done);
    }
    fix.outcome = FixIdOutcome::Present;
    for (auto& f : fix.files) f.outcome = FileOutcome::Present;
    return event(ModelEvent::Notable, "fix ID " + parsed.fixId + ": already present" + done);
}

ModelEvent RunModel::onFixIdResult(StateType state, const std::string& text)
{
    FixIdText parsed;
    if (!callback_text::parseFixIdResult(text, knownFixIds(), parsed)) return unreadable(state, text);
    FixIdRecord& fix = fixId(parsed.fixId);
    fix.message = parsed.result;
    const std::string done = counts(parsed.fixIdCount, parsed.finishedCount);
    if (state == STATE_FIXID_SUCCESS) {
        fix.outcome = FixIdOutcome::Succeeded;
        return event(ModelEvent::Notable, "fix ID " + parsed.fixId + ": succeeded" + done);
    }
    fix.outcome = FixIdOutcome::Failed;
    return event(ModelEvent::Error, "fix ID " + parsed.fixId + ": failed" +
                                        (parsed.hasResult ? ": " + parsed.result : std::string()) + done);
}

ModelEvent RunModel::onFileMessage(StateType state, const std::string& text)
{
    auto [id, name] = splitIdAndFile(text);
    FixIdRecord& fix = fixId(id);
    std::string why;
    if (state == STATE_FILE_FAILURE) {
        // orv: id:file:why; the file is one the run already knows.
        auto colon = name.find(':');
        if (colon != std::string::npos) {
            const std::string known = name.substr(0, colon);
            for (const auto& f : fix.files)
                if (f.name == known) {
                    why = name.substr(colon + 1);
                    name = known;
                }
        }
    }
    FileRecord& f = file(fix, name);
    const std::string label = "file " + name;
    switch (state) {
    case STATE_FILE_DOWNLOAD_BEGIN:
        f.outcome = FileOutcome::Downloading;
        f.inFlight = true;
        return {};
    case STATE_FILE_DONE:
        f.inFlight = false;
        return {};
    case STATE_FILE_PRESENT:
        f.outcome = FileOutcome::Present;
        return event(ModelEvent::Detail, label + ": already present");
    case STATE_FILE_SUCCESS:
        f.outcome = FileOutcome::Fetched;
        f.haveKiB = f.sizeKiB;
        // Now, before a later pass or another process changes the file.
        f.fetchedBytes = bytesOnDisk(downloadDirectory_ + "/" + name);
        return event(ModelEvent::Detail, label + ": done");
    case STATE_FILE_FAILURE:
        f.outcome = FileOutcome::Failed;
        f.reason = why;
        return event(ModelEvent::Error, label + " of fix ID " + id + ": failed");
    case STATE_REPORT_FILE_NEEDED:
        f.outcome = FileOutcome::WouldFetch;
        fix.outcome = FixIdOutcome::WouldFetch;
        return event(ModelEvent::Detail, label + " of fix ID " + id + ": would fetch");
    default:  // STATE_FILE_NEEDED: the library clears the path and the download starts next
        f.outcome = FileOutcome::Downloading;
        return {};
    }
}

ModelEvent RunModel::onFileSize(const std::string& text)
{
    FileText parsed;
    std::int64_t sizeKiB = 0;
    if (!callback_text::parseFileSize(text, knownFixIds(), parsed, sizeKiB)) {
        return unreadable(STATE_FILE_SIZE, text);
    }
    const std::string& name = parsed.file;
    FileRecord& f = file(fixId(parsed.fixId), name);
    f.sizeKiB = sizeKiB;
    f.sizeKnown = true;
    f.haveKiB = 0;
    f.lastReportedTenth = 0;
    f.outcome = FileOutcome::Downloading;
    f.inFlight = true;
    return event(ModelEvent::Detail, "file " + name + ": downloading " + formatKiB(f.sizeKiB));
}

ModelEvent RunModel::onFileProgress(const std::string& text)
{
    FileProgressText parsed;
    if (!callback_text::parseFileProgress(text, knownFixIds(), parsed)) return unreadable(STATE_FILE_PROGRESS, text);
    const std::string& name = parsed.file;
    FileRecord& f = file(fixId(parsed.fixId), name);
    f.haveKiB = parsed.haveKiB;
    f.sizeKiB = parsed.sizeKiB;
    if (f.sizeKiB <= 0) return {};
    int tenth = shareOf(f.haveKiB, f.sizeKiB, 10);
    if (tenth <= f.lastReportedTenth) return {};
    f.lastReportedTenth = tenth;
    return event(ModelEvent::Detail, "file " + name + ": " + std::to_string(tenth * 10) + "% (" +
                                         formatKiB(f.haveKiB) + " of " + formatKiB(f.sizeKiB) + ")");
}

ModelEvent RunModel::onFixIdProgress(const std::string& text)
{
    std::string id;
    std::int64_t haveKiB = 0;
    if (!callback_text::parseFixIdProgress(text, id, haveKiB)) return unreadable(STATE_FIXID_PROGRESS, text);
    fixId(id).haveKiB = haveKiB;
    return {};
}

ModelEvent RunModel::onRunMessage(StateType state, const std::string& text, int value)
{
    switch (state) {
    case STATE_TARGET_BEGIN:
    case STATE_REPORT_TARGET_BEGIN: {
        runs_.emplace_back();
        runs_.back().target = text;
        runs_.back().report = state == STATE_REPORT_TARGET_BEGIN;
        return event(ModelEvent::Notable, "target " + text + (runs_.back().report ? " (report)" : ""));
    }
    case STATE_TARGET_COUNT:
    case STATE_REPORT_TARGET_COUNT: {
        std::string target;
        std::int64_t count = 0;
        if (!callback_text::parseTargetCount(text, target, count)) return unreadable(state, text);
        return event(ModelEvent::Detail, "target " + target + ": " + fixIdCount(count));
    }
    case STATE_ACQUIRE_COMPLETE:
    case STATE_REPORT_COMPLETE: {
        RunRecord& run = openRun();
        run.complete = true;
        run.closed = true;
        return event(ModelEvent::Notable, state == STATE_REPORT_COMPLETE ? "report complete"
                                                                         : "all downloads succeeded");
    }
    case STATE_ERROR: {
        RunRecord& run = openRun();
        run.errors.push_back({state, text, value});
        run.closed = true;
        return event(ModelEvent::Error, "error: " + text + " (run result " + std::to_string(value) + ")");
    }
    case STATE_ACQUIRE_PASS:
    case STATE_UPDATES_KIND:
    case STATE_UPDATES_KIND_COUNT:
    case STATE_SLOT_WITHDRAWN:
        return event(ModelEvent::Detail, text);
    default:
        return event(ModelEvent::Detail, "state " + std::to_string(state) + ": " + text);
    }
}

std::vector<const FileRecord*> RunModel::filesInFlight() const
{
    std::vector<const FileRecord*> files;
    if (runs_.empty()) return files;
    for (const auto& fix : runs_.back().fixIds)
        for (const auto& f : fix.files)
            if (f.inFlight) files.push_back(&f);
    return files;
}

Totals RunModel::totals() const
{
    Totals t;
    for (const auto& run : runs_) {
        for (const auto& fix : run.fixIds) {
            ++t.fixIds;
            t.files += static_cast<int>(fix.files.size());
            t.totalKiB = addSizes(t.totalKiB, fix.knownSizeKiB());
            t.doneKiB = addSizes(t.doneKiB, fix.doneKiB());
            switch (fix.outcome) {
            case FixIdOutcome::Succeeded: ++t.succeeded; break;
            case FixIdOutcome::Failed: ++t.failed; break;
            case FixIdOutcome::Present: ++t.present; break;
            case FixIdOutcome::WouldFetch: ++t.wouldFetch; break;
            default: ++t.unfinished; break;
            }
            for (const auto& f : fix.files) {
                if (f.outcome == FileOutcome::Fetched) t.fetchedBytes = addSizes(t.fetchedBytes, f.fetchedBytes);
                else if (f.outcome == FileOutcome::Downloading || f.outcome == FileOutcome::Failed)
                    t.transferredKiB = addSizes(t.transferredKiB, f.haveKiB);
            }
        }
    }
    t.transferredKiB = addSizes(t.transferredKiB, t.fetchedBytes / 1024);
    t.fixIdsDone = t.succeeded + t.failed + t.present + t.wouldFetch;
    return t;
}

std::vector<std::string> RunModel::unfinishedFiles() const
{
    std::vector<std::string> names;
    if (runs_.empty()) return names;
    const auto& fixIds = runs_.back().fixIds;
    auto held = [&](const std::string& name) {
        for (const auto& fix : fixIds)
            for (const auto& f : fix.files)
                if (f.name == name && (f.outcome == FileOutcome::Fetched || f.outcome == FileOutcome::Present))
                    return true;
        return false;
    };
    for (const auto& fix : fixIds)
        for (const auto& f : fix.files) {
            bool unfinished = f.outcome == FileOutcome::Downloading || f.outcome == FileOutcome::Failed;
            if (unfinished && !held(f.name) && std::find(names.begin(), names.end(), f.name) == names.end())
                names.push_back(f.name);
        }
    return names;
}

int RunModel::fetchedFiles() const
{
    int n = 0;
    for (const auto& run : runs_)
        for (const auto& fix : run.fixIds)
            for (const auto& f : fix.files) n += f.outcome == FileOutcome::Fetched ? 1 : 0;
    return n;
}

void RunModel::setWouldFetchSizes(const std::map<std::string, std::int64_t>& bytes)
{
    for (auto& run : runs_)
        for (auto& fix : run.fixIds)
            for (auto& f : fix.files) {
                auto found = bytes.find(f.name);
                if (f.outcome != FileOutcome::WouldFetch || found == bytes.end()) continue;
                f.sizeKnown = true;
                // The workers' rounding: any byte makes at least 1 KiB.
                f.sizeKiB = found->second < 1 ? 0 : std::max<std::int64_t>(1, found->second / 1024);
            }
}

std::vector<std::string> RunModel::missingFixIds(const std::vector<std::string>& requested) const
{
    std::vector<std::string> missing;
    for (const auto& id : requested) {
        bool seen = false;
        for (const auto& run : runs_)
            for (const auto& fix : run.fixIds)
                seen = seen || equalNoCase(fix.package.fixId, id);
        if (!seen) missing.push_back(id);
    }
    return missing;
}

}  // namespace zvcli
