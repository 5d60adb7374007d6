#include "runModel.hpp"

#include <chrono>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "connectionDiagnosis.hpp"
#include "failureWords.hpp"

namespace zvcli {
namespace {

using namespace Korvex;

// The total comes first in the arguments but second in the text: counts(5, 2) gives " [2/5 fix IDs
// done]".
std::string counts(std::int64_t n, std::int64_t k)
{
    return " [" + std::to_string(k) + "/" + std::to_string(n) + " fix IDs done]";
}

// Sums are kept in 128 bits so that a contribution added and later taken out cancels exactly,
// however large the declared sizes are. They are narrowed only when read, here: below zero becomes
// 0, above the int64 range becomes its maximum.
std::int64_t clamp64(__int128 value)
{
    if (value < 0) return 0;
    const __int128 most = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value > most ? most : value);
}

std::string lower(const std::string& text)
{
    std::string out = text;
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127; hence the cast to unsigned char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool whole(const FileRecord& f)
{
    return f.outcome == FileOutcome::Fetched || f.outcome == FileOutcome::Present ||
           f.outcome == FileOutcome::FetchedEarlier;
}

FileSums sumsOf(const FileRecord& f)
{
    FileSums s;
    const std::int64_t size = std::max<std::int64_t>(f.sizeKiB, 0);
    const std::int64_t have = std::max<std::int64_t>(f.haveKiB, 0);
    s.sizeKiB = size;
    s.haveKiB = whole(f) ? size : have;
    if (!f.counted) {
        s.uncountedSizeKiB = s.sizeKiB;
        s.uncountedHaveKiB = s.haveKiB;
    } else {
        s.counted = 1;
        s.countedFetched = f.outcome == FileOutcome::Fetched ? 1 : 0;
        if (f.outcome == FileOutcome::Fetched) s.fetchedBytes = std::max<std::int64_t>(f.fetchedBytes, 0);
        if (f.outcome == FileOutcome::Downloading || f.outcome == FileOutcome::Failed) s.transferredKiB = have;
    }
    s.fetched = f.outcome == FileOutcome::Fetched ? 1 : 0;
    s.wouldFetch = f.outcome == FileOutcome::WouldFetch ? 1 : 0;
    s.earlier = f.outcome == FileOutcome::FetchedEarlier || f.outcome == FileOutcome::WouldFetchEarlier ? 1 : 0;
    return s;
}

void add(FileSums& into, const FileSums& plus, int sign)
{
    into.sizeKiB += sign * plus.sizeKiB;
    into.haveKiB += sign * plus.haveKiB;
    into.uncountedSizeKiB += sign * plus.uncountedSizeKiB;
    into.uncountedHaveKiB += sign * plus.uncountedHaveKiB;
    into.fetchedBytes += sign * plus.fetchedBytes;
    into.transferredKiB += sign * plus.transferredKiB;
    into.counted += sign * plus.counted;
    into.countedFetched += sign * plus.countedFetched;
    into.fetched += sign * plus.fetched;
    into.wouldFetch += sign * plus.wouldFetch;
    into.earlier += sign * plus.earlier;
}

// Declared bytes as the workers round them: any byte makes at least 1 KiB.
std::int64_t declaredKiB(std::int64_t bytes)
{
    // Above 1 KiB the division rounds down: 5000 bytes give 4, 500 bytes give 1, and zero or a
    // negative size gives 0.
    return bytes < 1 ? 0 : std::max<std::int64_t>(1, bytes / 1024);
}

// A pass of the run in words; a text that is no pass message as it came.
std::string passText(const std::string& text)
{
    callback_text::PassText pass;
    if (!callback_text::parsePass(text, pass)) return text;
    const bool country = pass.kind == callback_text::PASS_COUNTRY_CODE;
    const std::string words = pass.value.empty()
                                  ? (country ? "pass without a country code" : "pass for any machine type")
                                  : (country ? "pass for country code " : "pass for machine type ") + pass.value;
    return words + (pass.end ? " done" : "");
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

// What the library wrote, whatever the service declared.
std::int64_t bytesOnDisk(const std::string& path)
{
    struct stat info{};
    // lstat does not follow a symbolic link, so a link counts as 0 bytes, as do a directory and a
    // path that cannot be read.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// Adds sizes without overflow: a negative one counts as 0, and a sum beyond int64 stays at the
// maximum. The test subtracts b from the maximum because a + b itself could overflow.
std::int64_t addSizes(std::int64_t a, std::int64_t b)
{
    a = std::max<std::int64_t>(a, 0);
    b = std::max<std::int64_t>(b, 0);
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The share of total in steps of scale, from 0 to scale, rounded down. The full scale is reached
// only when have reaches total: 999 of 1000 at scale 10 gives 9, not 10. An unknown total (0 or
// less) gives 0, which also keeps the division from zero.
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
    case FixIdOutcome::FetchedEarlier: return "fetched earlier in this run";
    case FixIdOutcome::WouldFetchEarlier: return "would fetch earlier in this run";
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
    case FileOutcome::FetchedEarlier: return "fetched earlier in this run";
    case FileOutcome::WouldFetchEarlier: return "would fetch earlier in this run";
    }
    return "unknown";
}

std::string fixIdCount(long long n)
{
    return std::to_string(n) + (n == 1 ? " fix ID" : " fix IDs");
}

std::string formatKiB(std::int64_t kib)
{
    // The unit changes at 1024 of the smaller one: 1023 gives "1023 KiB", 1536 gives "1.5 MiB" and
    // 1048576 gives "1.00 GiB". GiB is the largest unit.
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
    // The remainder is dropped before formatting, so 2047 bytes show as "1 KiB".
    return formatKiB(bytes / 1024);
}

std::string targetDescription(const ContentNode& node)
{
    // The library names an empty operating system "NONE".
    bool anyOs = node.operatingSystem.empty() || node.operatingSystem == "NONE";
    return (node.machineType.empty() ? "any machine type" : node.machineType) + " / " +
           (anyOs ? "any operating system" : node.operatingSystem);
}

std::string targetLabel(const std::string& target)
{
    // The library's text is MT:OS, either part empty when it is any.
    const std::size_t colon = target.find(':');
    const std::string machineType = target.substr(0, colon);
    const std::string os = colon == std::string::npos ? std::string() : target.substr(colon + 1);
    const bool anyOs = os.empty() || os == "NONE";
    return (machineType.empty() ? std::string("any machine type") : machineType) + " / " +
           (anyOs ? std::string("any operating system") : os);
}

const char* const kTlsHint =
    "check the CA with --ca-file, or run 'zevavoruri test-connection' to see what the connection needs";

std::string connectionAdvice(const Korvex::TransferFailureFacts& facts, bool proxyUserGiven)
{
    const Diagnosis d = diagnoseTransfer(facts, proxyUserGiven);
    if (d.ok) return std::string();
    return d.layer + ": " + d.advice;
}

std::string fileFailureText(const FileFailure& f)
{
    std::string text = f.reason.empty() ? std::string(f.conflict ? "File name conflict" : "failed") : f.reason;
    std::vector<std::string> facts;
    // The library's reason may already name them; each fact is said once.
    if (f.httpStatus != 0 && text.find(std::to_string(f.httpStatus)) == std::string::npos)
        facts.push_back("HTTP status " + std::to_string(f.httpStatus));
    if (!f.url.empty() && text.find(f.url) == std::string::npos) facts.push_back("from " + f.url);
    if (!f.actualSha1.empty() && !f.expectedSha1.empty() && f.actualSha1 != f.expectedSha1 &&
        text.find(f.actualSha1) == std::string::npos)
        facts.push_back("SHA-1 " + f.actualSha1 + ", expected " + f.expectedSha1);
    if (!facts.empty()) {
        text += " (";
        for (std::size_t i = 0; i < facts.size(); ++i) text += (i ? ", " : "") + facts[i];
        text += ")";
    }
    // A file's own status (404, 410) is the service's business; what the
    // person running the tool can mend is the way there and the account.
    const long status = f.facts.httpStatus;
    const bool ownStatus = f.facts.kind == Korvex::FAILURE_HTTP_STATUS && status != 401 && status != 403 &&
                           status != 407;
    const std::string advice = ownStatus ? std::string() : connectionAdvice(f.facts, f.proxyUserGiven);
    if (!advice.empty()) text += "; " + advice;
    return text;
}

// WouldFetch is not finished here, so a report run does not raise finishedFixIds for it, although
// RunModel::totals counts it as done.
bool FixIdRecord::finished() const
{
    return outcome == FixIdOutcome::Succeeded || outcome == FixIdOutcome::Failed ||
           outcome == FixIdOutcome::Present;
}

FixIdOutcome FixIdRecord::shownOutcome() const
{
    const bool nothingOfItsOwn = sums.earlier > 0;
    if ((outcome == FixIdOutcome::Present || outcome == FixIdOutcome::Succeeded) && nothingOfItsOwn &&
        sums.fetched == 0)
        return FixIdOutcome::FetchedEarlier;
    if (outcome == FixIdOutcome::WouldFetch && nothingOfItsOwn && sums.wouldFetch == 0)
        return FixIdOutcome::WouldFetchEarlier;
    return outcome;
}

std::int64_t FixIdRecord::knownSizeKiB() const
{
    // The package's declared size and the sum of its files can differ, and files become known one
    // by one. The larger holds: a package of 5000 KiB with files of 3000 so far gives 5000; once
    // the files add up to 6000, it is 6000.
    return std::max<std::int64_t>(std::max<std::int64_t>(package.sizeKiB, 0), clamp64(sums.sizeKiB));
}

std::int64_t FixIdRecord::doneKiB() const
{
    // A failed fix ID counts as all done too, so that the overall progress can reach its end
    // although some fix IDs failed.
    if (finished()) return knownSizeKiB();
    // Progress comes from two sources, the files' sums and the fix ID's own progress message. The
    // larger is taken, then capped at the known size, so that the share done never passes the
    // whole.
    return std::min(std::max(clamp64(sums.haveKiB), haveKiB), knownSizeKiB());
}

// Compares the exact name, one file after another. The pointer holds only until the fix ID's files
// change.
const FileRecord* FixIdRecord::findFile(const std::string& name) const
{
    for (const auto& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

std::size_t RunRecord::FileKeyHash::operator()(const std::pair<std::size_t, std::string>& key) const
{
    // The large odd factor spreads small positions over the high bits, so that the same file name
    // under neighbouring fix IDs gets different hashes.
    return std::hash<std::string>()(key.second) ^ (key.first * 0x9e3779b97f4a7c15ull);
}

// Matches the ID exactly, case included, and gives null for an unknown one. The pointer is lost
// when the run gains a fix ID or is reordered, so it should not be kept across messages.
FixIdRecord* RunRecord::find(const std::string& id)
{
    auto found = byFixId.find(id);
    return found == byFixId.end() ? nullptr : &fixIds[found->second];
}

const FixIdRecord* RunRecord::find(const std::string& id) const
{
    auto found = byFixId.find(id);
    return found == byFixId.end() ? nullptr : &fixIds[found->second];
}

// What one fix ID adds to the totals: its files counted here, and its own
// size less the files counted elsewhere.
struct RunModel::Contribution {
    FixIdOutcome outcome;
    int files;
    int fetched;
    std::int64_t knownKiB;
    std::int64_t doneKiB;
    __int128 fetchedBytes;
    __int128 transferredKiB;

    explicit Contribution(const FixIdRecord& fix)
        : outcome(fix.shownOutcome()), files(fix.sums.counted), fetched(fix.sums.countedFetched),
          knownKiB(clamp64(fix.knownSizeKiB() - fix.sums.uncountedSizeKiB)),
          doneKiB(std::min(knownKiB, clamp64(fix.doneKiB() - fix.sums.uncountedHaveKiB))),
          fetchedBytes(fix.sums.fetchedBytes), transferredKiB(fix.sums.transferredKiB)
    {
    }

    void apply(Sums& s, int sign) const
    {
        s.fixIds += sign;
        s.files += sign * files;
        s.filesFetched += sign * fetched;
        s.totalKiB += sign * static_cast<__int128>(knownKiB);
        s.doneKiB += sign * static_cast<__int128>(doneKiB);
        s.fetchedBytes += sign * fetchedBytes;
        s.transferredKiB += sign * transferredKiB;
        switch (outcome) {
        case FixIdOutcome::Succeeded: s.succeeded += sign; break;
        case FixIdOutcome::Failed: s.failed += sign; break;
        case FixIdOutcome::Present: s.present += sign; break;
        case FixIdOutcome::WouldFetch: s.wouldFetch += sign; break;
        case FixIdOutcome::FetchedEarlier: s.fetchedEarlier += sign; break;
        case FixIdOutcome::WouldFetchEarlier: s.wouldFetchEarlier += sign; break;
        default: s.unfinished += sign; break;
        }
    }
};

RunModel::RunModel(std::string downloadDirectory) : downloadDirectory_(std::move(downloadDirectory)) {}

// Replaces the fix ID's old contribution by its new one. A change from Started to Failed lowers
// unfinished by 1, raises failed by 1 and raises the run's finishedFixIds by 1. The change works
// on a reference into the run's vector, so it must not add fix IDs or runs.
template <class Change> void RunModel::changeFix(const FixSlot& slot, Change&& change)
{
    FixIdRecord& fix = at(slot);
    const bool wasFinished = fix.finished();
    const Contribution before(fix);
    change(fix);
    before.apply(sums_, -1);
    Contribution(fix).apply(sums_, 1);
    if (wasFinished != fix.finished()) runs_[slot.run].finishedFixIds += fix.finished() ? 1 : -1;
}

template <class Change> void RunModel::changeFile(const FixSlot& slot, std::size_t index, Change&& change)
{
    changeFix(slot, [&](FixIdRecord& fix) {
        FileRecord& f = fix.files[index];
        const FileSums before = sumsOf(f);
        change(f);
        if (!f.counted) settleUncounted(f);
        add(fix.sums, before, -1);
        add(fix.sums, sumsOf(f), 1);
    });
}

// The flag in the record and the entry in the set must agree: onContentNode rebuilds the entries
// from the flags after moving the records.
void RunModel::setInFlight(const FixSlot& slot, std::size_t file, bool inFlight)
{
    at(slot).files[file].inFlight = inFlight;
    const auto key = std::make_tuple(slot.run, slot.fix, file);
    if (inFlight) inFlight_.insert(key);
    else inFlight_.erase(key);
}

// A file the run met before under another fix ID or target: found present
// after that one fetched it, or wanted by a report run that wants it there
// already, it is that one's.
void RunModel::settleUncounted(FileRecord& f)
{
    const FileRecord* first = countedRecord(f.name);
    if (first == nullptr || first == &f) return;
    if (f.outcome == FileOutcome::Present && first->outcome == FileOutcome::Fetched)
        f.outcome = FileOutcome::FetchedEarlier;
    else if (f.outcome == FileOutcome::WouldFetch && first->outcome == FileOutcome::WouldFetch)
        f.outcome = FileOutcome::WouldFetchEarlier;
}

// A name fetched by a record that does not count it, where the one that
// does has no fetched copy (it failed, say): the fetched one counts now,
// so that the totals say what lies in the directory.
void RunModel::countFetched(const FixSlot& slot, std::size_t file)
{
    const FileRecord& f = at(slot).files[file];
    if (f.counted || f.outcome != FileOutcome::Fetched) return;
    auto found = countedAt_.find(f.name);
    if (found == countedAt_.end()) return;
    CountedAt& where = found->second;
    const auto earlierRun = runs_[where.run].byFixId.find(where.fixId);
    if (earlierRun != runs_[where.run].byFixId.end()) {
        const FixSlot earlier{where.run, earlierRun->second};
        if (at(earlier).files[where.file].outcome == FileOutcome::Fetched) return;
        changeFile(earlier, where.file, [](FileRecord& r) { r.counted = false; });
    }
    where = CountedAt{slot.run, at(slot).package.fixId, file};
    changeFile(slot, file, [](FileRecord& r) { r.counted = true; });
}

void RunModel::setFixOutcome(const FixSlot& slot, FixIdOutcome outcome)
{
    changeFix(slot, [&](FixIdRecord& fix) { fix.outcome = outcome; });
}

void RunModel::startRun(std::string target, bool report)
{
    runs_.emplace_back();
    runs_.back().target = std::move(target);
    runs_.back().report = report;
    queryFailureTold_ = false;
}

RunRecord& RunModel::openRun()
{
    // A closed run takes no new fix IDs, so the first one after its end opens the next run.
    if (runs_.empty() || runs_.back().closed) runs_.emplace_back();
    return runs_.back();
}

RunRecord& RunModel::runForNode()
{
    // A run holds one content node, so a second node opens a new run. An open run without a node
    // is used as it is: its target or file facts may have come first.
    if (runs_.empty() || runs_.back().closed || runs_.back().hasNode) runs_.emplace_back();
    return runs_.back();
}

// A fix ID of the last run stays in it after the run's error: the orv back
// end reports a failed file of a by-fix-ID run as an error of the run and
// goes on with the others.
RunModel::FixSlot RunModel::fixId(const std::string& id)
{
    if (!runs_.empty()) {
        auto found = runs_.back().byFixId.find(id);
        if (found != runs_.back().byFixId.end()) return FixSlot{runs_.size() - 1, found->second};
    }
    // openRun may append a run, so it has to come before runs_.size() is read for the slot. The
    // result is a pair of positions rather than a pointer, because both vectors grow.
    RunRecord& run = openRun();
    const FixSlot slot{runs_.size() - 1, run.fixIds.size()};
    run.fixIds.emplace_back();
    run.fixIds.back().package.fixId = id;
    run.byFixId.emplace(id, slot.fix);
    // The new record has no old contribution to take out, so it is added directly instead of
    // through changeFix.
    Contribution(run.fixIds.back()).apply(sums_, 1);
    return slot;
}

std::size_t RunModel::file(const FixSlot& slot, const std::string& name)
{
    RunRecord& run = runs_[slot.run];
    auto key = std::make_pair(slot.fix, name);
    const auto now = std::chrono::system_clock::now();
    auto found = run.byFile.find(key);
    if (found != run.byFile.end()) {
        run.fixIds[slot.fix].files[found->second].lastMessage = now;
        return found->second;
    }
    std::size_t index = run.fixIds[slot.fix].files.size();
    const bool first =
        countedAt_.try_emplace(name, CountedAt{slot.run, run.fixIds[slot.fix].package.fixId, index}).second;
    changeFix(slot, [&](FixIdRecord& fix) {
        fix.files.emplace_back();
        fix.files.back().counted = first;
        fix.files.back().name = name;
        fix.files.back().firstMessage = now;
        fix.files.back().lastMessage = now;
        add(fix.sums, sumsOf(fix.files.back()), 1);
    });
    run.byFile.emplace(std::move(key), index);
    return index;
}

// Stores the URL in two parts: everything up to the last slash, kept once in urlBases_ and shared
// by number, and the rest. For a URL ending in "/dir/a.bin" and the file name "a.bin", the rest is
// not stored at all but flagged as the name. So the record's name must be set before this call.
void RunModel::setUrl(FileRecord& f, const std::string& url)
{
    f.url = FileUrl();
    if (url.empty()) return;
    const std::size_t slash = url.rfind('/');
    // Without a slash the base is the empty string, which is stored and numbered like any other,
    // and the whole URL is the rest.
    const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = url.substr(0, split);
    auto known = urlBaseIndex_.find(base);
    if (known == urlBaseIndex_.end()) {
        urlBases_.push_back(base);
        // The size after push_back is the position plus 1, so that 0 stays free to mean that the
        // file has no URL.
        known = urlBaseIndex_.emplace(base, static_cast<std::uint32_t>(urlBases_.size())).first;
    }
    f.url.base = known->second;
    f.url.restIsName = url.compare(split, std::string::npos, f.name) == 0;
    if (!f.url.restIsName) f.url.rest = url.substr(split);
}

std::string RunModel::url(const FileRecord& f) const
{
    std::string scratch;
    url(f, scratch);
    return scratch;
}

// The view points into scratch and holds until scratch is changed or destroyed. A caller that
// lists many files can pass the same string again and save allocations.
std::string_view RunModel::url(const FileRecord& f, std::string& scratch) const
{
    scratch.clear();
    if (f.url.base == 0) return scratch;
    scratch += urlBases_[f.url.base - 1];
    scratch += f.url.restIsName ? f.name : f.url.rest;
    return scratch;
}

// Needed after each reorder, since both tables hold positions. If a fix ID stands in the run
// twice, the later position replaces the earlier one.
void RunModel::reindex(RunRecord& run)
{
    run.byFixId.clear();
    run.byFile.clear();
    for (std::size_t i = 0; i < run.fixIds.size(); ++i) {
        run.byFixId[run.fixIds[i].package.fixId] = i;
        for (std::size_t j = 0; j < run.fixIds[i].files.size(); ++j)
            run.byFile[std::make_pair(i, run.fixIds[i].files[j].name)] = j;
    }
}

// A fix ID may itself contain colons, so the first colon need not end it. Each part of the text
// before a colon is looked up in the last run, shortest first: for "a:b:c" these are "a" and
// "a:b". The parsers get the known ones as candidates.
std::vector<std::string> RunModel::fixIdsStarting(const std::string& text) const
{
    std::vector<std::string> ids;
    if (runs_.empty()) return ids;
    const auto& index = runs_.back().byFixId;
    for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        std::string candidate = text.substr(0, colon);
        if (index.count(candidate) != 0) ids.push_back(std::move(candidate));
    }
    return ids;
}

std::pair<std::string, std::string> RunModel::splitIdAndFile(const std::string& text) const
{
    FileText parsed;
    // A text that cannot be split comes back whole as the ID, with an empty file name.
    if (!callback_text::parseFile(text, fixIdsStarting(text), parsed)) return {text, std::string()};
    return {parsed.fixId, parsed.file};
}

// The tool counts the fix IDs finished itself, under its own lock, as their
// results arrive: the counts in the library's texts are taken after its
// workers let go of the fix-ID table, so that two results finished at once
// can carry the same count.
std::string RunModel::fixIdCounts(const FixSlot& slot, std::int64_t fixIdCount) const
{
    const RunRecord& run = runs_[slot.run];
    // The count in the message may be lower than the number of records the run already has. Taking
    // the larger keeps the first number from passing the second, as in "[6/5 ...]".
    const std::int64_t n = std::max<std::int64_t>(fixIdCount, static_cast<std::int64_t>(run.fixIds.size()));
    return counts(n, run.finishedFixIds);
}

ModelEvent RunModel::onContentNode(ContentNode node, bool flag)
{
    RunRecord& run = runForNode();
    const std::size_t runIndex = runs_.size() - 1;
    run.hasNode = true;
    // Copied, not moved: targetDescription reads both strings from the node at the end.
    run.node.machineType = node.machineType;
    run.node.operatingSystem = node.operatingSystem;
    run.node.fixIdCount = node.fixIdCount;
    run.node.extraPackage = std::move(node.extraPackage);
    run.nodeFlag = flag;
    // Records made before the node (from the run's file facts) keep their
    // files; the order becomes the node's.
    std::vector<FixIdRecord> earlier = std::move(run.fixIds);
    // The old records leave the sums before any is moved or gets a new package; afterwards their
    // old contributions could not be worked out. All records are added again below, once the list
    // is complete.
    for (const auto& fix : earlier) Contribution(fix).apply(sums_, -1);
    std::unordered_map<std::string, std::size_t> earlierIndex;
    for (std::size_t i = 0; i < earlier.size(); ++i) earlierIndex.emplace(earlier[i].package.fixId, i);
    // Marks records already moved, so that a package listed twice does not take the same record a
    // second time; the second gets a fresh one.
    std::vector<bool> taken(earlier.size(), false);
    run.fixIds.clear();
    run.fixIds.reserve(node.packages.size());
    run.finishedFixIds = 0;
    std::int64_t total = 0;
    for (auto& package : node.packages) {
        auto found = earlierIndex.find(package.fixId);
        if (found != earlierIndex.end() && !taken[found->second]) {
            taken[found->second] = true;
            run.fixIds.push_back(std::move(earlier[found->second]));
        } else {
            run.fixIds.emplace_back();
        }
        total = addSizes(total, package.sizeKiB);
        // The record keeps its outcome and files and takes over only the node's package. This
        // comes last because the move empties the package whose ID and size are read above.
        run.fixIds.back().package = std::move(package);
    }
    // Fix IDs that the node does not list go to the end and are not lost.
    for (std::size_t i = 0; i < earlier.size(); ++i)
        if (!taken[i]) run.fixIds.push_back(std::move(earlier[i]));
    for (const auto& fix : run.fixIds) {
        Contribution(fix).apply(sums_, 1);
        run.finishedFixIds += fix.finished() ? 1 : 0;
    }
    reindex(run);
    // In-flight entries name fix IDs by position, which may have changed.
    for (auto it = inFlight_.begin(); it != inFlight_.end();)
        it = std::get<0>(*it) == runIndex ? inFlight_.erase(it) : std::next(it);
    // Collects the entries again at the new positions, from the flags that moved along with the
    // files.
    for (std::size_t i = 0; i < run.fixIds.size(); ++i)
        for (std::size_t j = 0; j < run.fixIds[i].files.size(); ++j)
            if (run.fixIds[i].files[j].inFlight) inFlight_.emplace(runIndex, i, j);
    std::string where = targetDescription(node);
    return event(ModelEvent::Notable, "found " + fixIdCount(node.fixIdCount) + " (" +
                                          formatKiB(total) + ") for " + where);
}

ModelEvent RunModel::onQuery(const QueryFacts& facts)
{
    queries_.push_back(QueryRecord{facts.endpoint, facts.reason, facts.serviceMessage, facts.result,
                                   facts.fixIdsNotFound, facts.failure, proxyUserGiven_});
    const QueryRecord& q = queries_.back();
    if (q.failed()) {
        std::string text = "query to " + (q.endpoint.empty() ? std::string("the service") : q.endpoint) +
                           " failed: " + q.failure;
        if (!q.serviceMessage.empty()) text += " (the service said: " + q.serviceMessage + ")";
        const std::string advice = connectionAdvice(q.facts, q.proxyUserGiven);
        if (!advice.empty()) text += "; " + advice;
        queryFailureTold_ = true;
        return event(ModelEvent::Error, text);
    }
    if (q.fixIdsNotFound.empty()) return event(ModelEvent::Detail, "query to " + q.endpoint + " answered");
    std::string text = "not found: ";
    for (std::size_t i = 0; i < q.fixIdsNotFound.size(); ++i) text += (i ? ", " : "") + q.fixIdsNotFound[i];
    return event(ModelEvent::Notable, text);
}

ModelEvent RunModel::onRunFiles(const std::vector<FileFacts>& files)
{
    toldFiles_ = true;
    for (const auto& facts : files) {
        const FixSlot slot = fixId(facts.fixId);
        const std::size_t index = file(slot, facts.fileName);
        changeFile(slot, index, [&](FileRecord& f) {
            setUrl(f, facts.url);
            f.expectedSha1 = Sha1Digest::fromText(facts.expectedSha1);
            f.declaredBytes = facts.declaredBytes;
            if (!f.sizeKnown && facts.declaredBytes > 0) {
                f.sizeKiB = declaredKiB(facts.declaredBytes);
                f.sizeKnown = true;
            }
        });
    }
    return event(ModelEvent::Detail, std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
                                         " in this run after filtering");
}

ModelEvent RunModel::onFileOutcome(const Korvex::FileOutcome& outcome)
{
    const FixSlot slot = fixId(outcome.fixId);
    const std::size_t index = file(slot, outcome.fileName);
    const bool failed = outcome.status == FILE_OUTCOME_FAILED || outcome.status == FILE_OUTCOME_CONFLICT;
    std::shared_ptr<FileFailure> failure;
    if (failed) {
        failure = std::make_shared<FileFailure>();
        failure->conflict = outcome.status == FILE_OUTCOME_CONFLICT;
        failure->reason = outcome.reason;
        failure->errorCode = outcome.errorCode;
        failure->httpStatus = outcome.httpStatus;
        failure->url = outcome.url;
        failure->expectedSha1 = outcome.expectedSha1;
        failure->actualSha1 = outcome.actualSha1;
        failure->declaredBytes = outcome.declaredBytes;
        failure->facts = outcome.failure;
        failure->proxyUserGiven = proxyUserGiven_;
        failure->transferMilliseconds = outcome.transferMilliseconds;
        failure->keptBytes = outcome.keptBytes;
        failure->arrivedBytes = outcome.arrivedBytes;
        failure->directory = downloadDirectory_;
    }
    changeFile(slot, index, [&](FileRecord& f) {
        if (!outcome.url.empty()) setUrl(f, outcome.url);
        if (!outcome.expectedSha1.empty()) f.expectedSha1 = Sha1Digest::fromText(outcome.expectedSha1);
        if (outcome.declaredBytes > 0) f.declaredBytes = outcome.declaredBytes;
        f.transferMilliseconds = outcome.transferMilliseconds;
        switch (outcome.status) {
        case FILE_OUTCOME_FETCHED:
            f.outcome = FileOutcome::Fetched;
            f.haveKiB = f.sizeKiB;
            f.fetchedBytes = outcome.bytesWritten;
            f.actualSha1 = Sha1Digest::fromText(outcome.actualSha1);
            break;
        case FILE_OUTCOME_PRESENT:
            f.outcome = FileOutcome::Present;
            f.actualSha1 = Sha1Digest::fromText(outcome.actualSha1);
            break;
        case FILE_OUTCOME_WOULD_FETCH: f.outcome = FileOutcome::WouldFetch; break;
        default:
            f.outcome = FileOutcome::Failed;
            f.failure = failure;
            break;
        }
    });
    countFetched(slot, index);
    const RunRecord& run = runs_[slot.run];
    const std::string& name = outcome.fileName;
    if (!failed) return verifiedStep(outcome);
    // A report run ends a conflicting fix ID as the real run would.
    if (failure->conflict && run.report) {
        changeFix(slot, [](FixIdRecord& fix) {
            fix.outcome = FixIdOutcome::Failed;
            fix.message = "File name conflict";
        });
    }
    return event(ModelEvent::Error, "file " + name + " of fix ID " + outcome.fixId + " failed: " +
                                        fileFailureText(*failure));
}

// What -v says of a file that arrived or was there: whether its SHA-1 was
// checked against the service's.
ModelEvent RunModel::verifiedStep(const Korvex::FileOutcome& outcome)
{
    const bool checked = !outcome.expectedSha1.empty() && outcome.actualSha1 == outcome.expectedSha1;
    const std::string sha1 = checked ? ", SHA-1 verified" : ", no SHA-1 to verify";
    switch (outcome.status) {
    case FILE_OUTCOME_FETCHED:
        return event(ModelEvent::Step, "file " + outcome.fileName + ": fetched " + formatBytes(outcome.bytesWritten) +
                                           sha1);
    case FILE_OUTCOME_PRESENT: return event(ModelEvent::Step, "file " + outcome.fileName + ": already present" + sha1);
    default: return {};
    }
}

// Sorts the states by the form of their text, since each handler knows one parser or one family of
// messages. The value matters only for messages about the run.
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
    case STATE_SLOT_WITHDRAWN:
        return onSlotWithdrawn(text);
    default:
        return onRunMessage(state, text, value);
    }
}

ModelEvent RunModel::onFixIdMessage(StateType state, const std::string& text)
{
    FixIdText parsed;
    if (!callback_text::parseFixIdCounts(text, parsed)) return unreadable(state, text);
    const FixSlot slot = fixId(parsed.fixId);
    if (state == STATE_FIXID_BEGIN) {
        if (at(slot).outcome == FixIdOutcome::Pending) setFixOutcome(slot, FixIdOutcome::Started);
        // A report run starts no download: it looks the fix ID's files up.
        const bool report = !runs_.empty() && runs_[slot.run].report;
        return event(ModelEvent::Detail, "fix ID " + parsed.fixId + (report ? ": looking at its files" : ": started") +
                                             fixIdCounts(slot, parsed.fixIdCount));
    }
    for (std::size_t i = 0; i < at(slot).files.size(); ++i)
        changeFile(slot, i, [](FileRecord& f) { f.outcome = FileOutcome::Present; });
    setFixOutcome(slot, FixIdOutcome::Present);
    // Its files may be there because this run fetched them for another
    // target: said so, not as if found before the run.
    return event(ModelEvent::Notable, "fix ID " + parsed.fixId + ": " + fixIdOutcomeName(at(slot).shownOutcome()) +
                                          fixIdCounts(slot, parsed.fixIdCount));
}

ModelEvent RunModel::onFixIdResult(StateType state, const std::string& text)
{
    FixIdText parsed;
    if (!callback_text::parseFixIdResult(text, fixIdsStarting(text), parsed)) return unreadable(state, text);
    const FixSlot slot = fixId(parsed.fixId);
    changeFix(slot, [&](FixIdRecord& fix) {
        fix.message = parsed.result;
        fix.outcome = state == STATE_FIXID_SUCCESS ? FixIdOutcome::Succeeded : FixIdOutcome::Failed;
    });
    const std::string done = fixIdCounts(slot, parsed.fixIdCount);
    if (state == STATE_FIXID_SUCCESS) return event(ModelEvent::Notable, "fix ID " + parsed.fixId + ": succeeded" + done);
    // Its files' facts in words; the library's fixed text for the code
    // ("Generate file error") only when no file told.
    std::string why = fixIdFailureWords(at(slot));
    if (why.empty() && parsed.hasResult) why = parsed.result;
    return event(ModelEvent::Error, "fix ID " + parsed.fixId + ": failed" + (why.empty() ? std::string() : ": " + why) +
                                        done);
}

ModelEvent RunModel::onFileMessage(StateType state, const std::string& text)
{
    auto [id, name] = splitIdAndFile(text);
    const FixSlot slot = fixId(id);
    if (state == STATE_FILE_FAILURE) {
        // orv: id:file:why; the file is one the run already knows.
        const RunRecord& run = runs_[slot.run];
        for (auto colon = name.rfind(':'); colon != std::string::npos && colon > 0; colon = name.rfind(':', colon - 1)) {
            if (run.byFile.count(std::make_pair(slot.fix, name.substr(0, colon))) != 0) {
                name.erase(colon);
                break;
            }
        }
    }
    const std::size_t index = file(slot, name);
    const std::string label = "file " + name;
    switch (state) {
    case STATE_FILE_DOWNLOAD_BEGIN:
        changeFile(slot, index, [](FileRecord& f) { f.outcome = FileOutcome::Downloading; });
        setInFlight(slot, index, true);
        return {};
    case STATE_FILE_DONE:
        setInFlight(slot, index, false);
        return {};
    case STATE_FILE_PRESENT:
        changeFile(slot, index, [](FileRecord& f) { f.outcome = FileOutcome::Present; });
        return event(ModelEvent::Detail, label + ": " + fileOutcomeName(at(slot).files[index].outcome));
    case STATE_FILE_SUCCESS:
        changeFile(slot, index, [&](FileRecord& f) {
            // The library's facts may have told the bytes written already.
            if (f.outcome == FileOutcome::Fetched) return;
            f.outcome = FileOutcome::Fetched;
            f.haveKiB = f.sizeKiB;
            // The file's outcome, told next, carries the bytes written;
            // without facts, now, before a later pass or another process
            // changes the file.
            if (!toldFiles_) f.fetchedBytes = bytesOnDisk(downloadDirectory_ + "/" + name);
        });
        countFetched(slot, index);
        return event(ModelEvent::Detail, label + ": done");
    case STATE_FILE_FAILURE:
        // The file's outcome (onFileOutcome) says why, in a line of its own.
        changeFile(slot, index, [](FileRecord& f) { f.outcome = FileOutcome::Failed; });
        return {};
    case STATE_REPORT_FILE_NEEDED:
        changeFile(slot, index, [](FileRecord& f) {
            if (f.outcome != FileOutcome::Failed) f.outcome = FileOutcome::WouldFetch;
        });
        if (at(slot).outcome != FixIdOutcome::Failed) setFixOutcome(slot, FixIdOutcome::WouldFetch);
        return event(ModelEvent::Detail,
                     label + " of fix ID " + id + ": " + fileOutcomeName(at(slot).files[index].outcome));
    default:  // STATE_FILE_NEEDED: the library clears the path and the download starts next
        changeFile(slot, index, [](FileRecord& f) { f.outcome = FileOutcome::Downloading; });
        return {};
    }
}

ModelEvent RunModel::onFileSize(const std::string& text)
{
    FileText parsed;
    std::int64_t sizeKiB = 0;
    if (!callback_text::parseFileSize(text, fixIdsStarting(text), parsed, sizeKiB)) {
        return unreadable(STATE_FILE_SIZE, text);
    }
    const FixSlot slot = fixId(parsed.fixId);
    const std::size_t index = file(slot, parsed.file);
    changeFile(slot, index, [&](FileRecord& f) {
        f.sizeKiB = sizeKiB;
        f.sizeKnown = true;
        // A size message starts a transfer, perhaps a second try, so progress begins again at
        // zero. Without resetting the tenth, the new try would stay silent until it passed the old
        // one.
        f.haveKiB = 0;
        f.lastReportedTenth = 0;
        f.outcome = FileOutcome::Downloading;
    });
    setInFlight(slot, index, true);
    return event(ModelEvent::Detail, "file " + parsed.file + ": downloading " + formatKiB(sizeKiB));
}

ModelEvent RunModel::onFileProgress(const std::string& text)
{
    FileProgressText parsed;
    if (!callback_text::parseFileProgress(text, fixIdsStarting(text), parsed))
        return unreadable(STATE_FILE_PROGRESS, text);
    const FixSlot slot = fixId(parsed.fixId);
    const std::size_t index = file(slot, parsed.file);
    changeFile(slot, index, [&](FileRecord& f) {
        f.haveKiB = parsed.haveKiB;
        f.sizeKiB = parsed.sizeKiB;
    });
    FileRecord& f = at(slot).files[index];
    if (f.sizeKiB <= 0) return {};
    // Progress is told once per tenth: 350 of 1000 KiB gives 3 and the text "30%", 390 gives 3
    // again and no event, 400 gives 4. A jump over several tenths makes one event.
    int tenth = shareOf(f.haveKiB, f.sizeKiB, 10);
    if (tenth <= f.lastReportedTenth) return {};
    // Written without changeFile because this field is in no sum.
    f.lastReportedTenth = tenth;
    return event(ModelEvent::Detail, "file " + parsed.file + ": " + std::to_string(tenth * 10) + "% (" +
                                         formatKiB(f.haveKiB) + " of " + formatKiB(f.sizeKiB) + ")");
}

ModelEvent RunModel::onFixIdProgress(const std::string& text)
{
    std::string id;
    std::int64_t haveKiB = 0;
    if (!callback_text::parseFixIdProgress(text, id, haveKiB)) return unreadable(STATE_FIXID_PROGRESS, text);
    // Kept apart from the files' sums; FixIdRecord::doneKiB takes the larger of the two.
    changeFix(fixId(id), [&](FixIdRecord& fix) { fix.haveKiB = haveKiB; });
    return {};
}

// The orv back end gives a failed transfer to another worker: "id:file:why",
// followed by two lines about its own slots, which say nothing to a user.
ModelEvent RunModel::onSlotWithdrawn(const std::string& text)
{
    if (callback_text::isSlotNote(text)) return {};
    auto [id, rest] = splitIdAndFile(text);
    return event(ModelEvent::Detail, "fix ID " + id + ": " + rest + "; trying again");
}

ModelEvent RunModel::onRunMessage(StateType state, const std::string& text, int value)
{
    switch (state) {
    case STATE_TARGET_BEGIN:
    case STATE_REPORT_TARGET_BEGIN: {
        startRun(text, state == STATE_REPORT_TARGET_BEGIN);
        return event(ModelEvent::Notable,
                     "target " + targetLabel(text) + (runs_.back().report ? " (report)" : ""));
    }
    case STATE_TARGET_COUNT:
    case STATE_REPORT_TARGET_COUNT: {
        std::string target;
        std::int64_t count = 0;
        if (!callback_text::parseTargetCount(text, target, count)) return unreadable(state, text);
        return event(ModelEvent::Detail, "target " + targetLabel(target) + ": " + fixIdCount(count));
    }
    case STATE_ACQUIRE_COMPLETE:
    case STATE_REPORT_COMPLETE: {
        // The end of the last run, even after an error of one of its files.
        RunRecord& run = !runs_.empty() && !runs_.back().complete ? runs_.back() : openRun();
        run.complete = true;
        run.closed = true;
        return event(ModelEvent::Notable, state == STATE_REPORT_COMPLETE ? "report complete"
                                                                         : "all downloads succeeded");
    }
    case STATE_ERROR: {
        // An error ends the run, but a fix ID of it may still report.
        RunRecord& run = runs_.empty() ? openRun() : runs_.back();
        run.errors.push_back({state, text, value});
        run.closed = true;
        const bool toldAlready = value == Korvex::RUN_QUERY_FAILED && queryFailureTold_;
        return event(toldAlready ? ModelEvent::Detail : ModelEvent::Error,
                     "error: " + text + " (run result " + std::to_string(value) + ")");
    }
    case STATE_ACQUIRE_PASS:
        return event(ModelEvent::Detail, passText(text));
    case STATE_UPDATES_KIND:
    case STATE_UPDATES_KIND_COUNT:
        return event(ModelEvent::Detail, text);
    default:
        return event(ModelEvent::Detail, "state " + std::to_string(state) + ": " + text);
    }
}

// Only the last run is looked at; entries of an earlier run may remain if it ended during a
// transfer. The pointers hold until the model takes its next message.
std::vector<const FileRecord*> RunModel::filesInFlight() const
{
    std::vector<const FileRecord*> files;
    if (runs_.empty()) return files;
    const std::size_t last = runs_.size() - 1;
    for (const auto& [run, fix, file] : inFlight_)
        if (run == last) files.push_back(&runs_[run].fixIds[fix].files[file]);
    return files;
}

Totals RunModel::totals() const
{
    Totals t;
    t.fixIds = sums_.fixIds;
    t.succeeded = sums_.succeeded;
    t.failed = sums_.failed;
    t.present = sums_.present;
    t.wouldFetch = sums_.wouldFetch;
    t.unfinished = sums_.unfinished;
    t.fetchedEarlier = sums_.fetchedEarlier;
    t.wouldFetchEarlier = sums_.wouldFetchEarlier;
    t.files = sums_.files;
    t.filesFetched = sums_.filesFetched;
    t.totalKiB = clamp64(sums_.totalKiB);
    t.doneKiB = clamp64(sums_.doneKiB);
    t.fetchedBytes = clamp64(sums_.fetchedBytes);
    t.transferredKiB = clamp64(sums_.transferredKiB + sums_.fetchedBytes / 1024);
    t.fixIdsDone = t.succeeded + t.failed + t.present + t.wouldFetch + t.fetchedEarlier + t.wouldFetchEarlier;
    return t;
}

WouldFetchTotals RunModel::wouldFetch() const
{
    WouldFetchTotals w;
    __int128 bytes = 0;
    for (const auto& run : runs_)
        for (const auto& fix : run.fixIds)
            for (const auto& f : fix.files) {
                if (f.outcome != FileOutcome::WouldFetch || !f.counted) continue;
                ++w.files;
                if (f.declaredBytes > 0) bytes += f.declaredBytes;
                else ++w.filesOfUnknownSize;
            }
    w.bytes = clamp64(bytes);
    return w;
}

std::vector<std::string> RunModel::unfinishedFiles() const
{
    std::vector<std::string> names;
    if (runs_.empty()) return names;
    const auto& fixIds = runs_.back().fixIds;
    // File names held whole under some fix ID of the run. They are collected in a first pass
    // because the same name can stand under several fix IDs, and the whole copy may come after the
    // failed one.
    std::unordered_set<std::string> held;
    for (const auto& fix : fixIds)
        for (const auto& f : fix.files)
            if (whole(f)) held.insert(f.name);
    std::unordered_set<std::string> listed;
    for (const auto& fix : fixIds)
        for (const auto& f : fix.files) {
            // Pending and WouldFetch files are left out, as no transfer of them began. The insert
            // into listed names each file once, in the order of the fix IDs.
            bool unfinished = f.outcome == FileOutcome::Downloading || f.outcome == FileOutcome::Failed;
            if (unfinished && held.count(f.name) == 0 && listed.insert(f.name).second) names.push_back(f.name);
        }
    return names;
}

std::vector<KeptFile> RunModel::keptFiles() const
{
    std::vector<KeptFile> kept;
    for (const auto& run : runs_)
        for (const auto& fix : run.fixIds)
            for (const auto& f : fix.files)
                if (f.failure && f.failure->keptBytes > 0)
                    kept.push_back(KeptFile{f.name, f.failure->keptBytes, f.failure->declaredBytes});
    return kept;
}

const FileRecord* RunModel::countedRecord(const std::string& name, std::size_t* run, std::string* fixId) const
{
    auto found = countedAt_.find(name);
    if (found == countedAt_.end()) return nullptr;
    const FixIdRecord* fix = runs_[found->second.run].find(found->second.fixId);
    if (fix == nullptr) return nullptr;
    if (run != nullptr) *run = found->second.run;
    if (fixId != nullptr) *fixId = found->second.fixId;
    return &fix->files[found->second.file];
}

// Gives the requested IDs that no run knows, in the caller's order and spelling. IDs are compared
// in lower case because the service may write them differently from the request.
std::vector<std::string> RunModel::missingFixIds(const std::vector<std::string>& requested) const
{
    std::unordered_set<std::string> seen;
    for (const auto& run : runs_)
        for (const auto& fix : run.fixIds) seen.insert(lower(fix.package.fixId));
    bool anyFailed = false;
    std::unordered_set<std::string> named;
    for (const auto& q : queries_) {
        anyFailed = anyFailed || q.failed();
        for (const auto& id : q.fixIdsNotFound) named.insert(lower(id));
    }
    std::vector<std::string> missing;
    for (const auto& id : requested) {
        const std::string key = lower(id);
        if (seen.count(key) != 0) continue;
        // After a failed query, an ID that is absent may merely not have been answered, so it is
        // missing only if some answer named it as not found. With "a" and "b" both absent, one
        // failed query and "b" named, only "b" is returned; had no query failed, both would be.
        if (anyFailed && named.count(key) == 0) continue;
        missing.push_back(id);
    }
    return missing;
}

}  // namespace zvcli
