/*
 * Runs an acquisition and keeps its result in a repository directory: packages in files/ and the
 * recorded answers in index.json. MirrorSteps supplies the steps that runLoggedAcquisition works
 * with: prepare opens and locks the repository and reads its index, the recorder behind callback
 * and facts notes what was answered and what arrived, and finish plans the new index and commits
 * it. prepare has to come before finish, and the recorder must exist by then. A report run shares
 * the planning but writes neither index nor packages. The outcome gathers in report_, which
 * summary and mirrorReport read.
 */
#include "mirrorCommand.hpp"

#include "acquireCommand.hpp"
#include "descriptor.hpp"
#include "fdWrite.hpp"
#include "interruptWatch.hpp"
#include "jsonReport.hpp"
#include "mirrorMerge.hpp"
#include "mirrorOptions.hpp"
#include "mirrorRecorder.hpp"
#include "mirrorRefresh.hpp"
#include "mirrorStaging.hpp"
#include "serveOptions.hpp"
#include "osTable.hpp"
#include "progressSession.hpp"
#include "terminal.hpp"
#include "versionText.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace zvcli {
namespace {

constexpr const char* kIndexName = "index.json";

using zvtools::Descriptor;

// Reads errno, so it has to be called straight after the call that failed, before anything else
// can change it.
SetupError failure(const std::string& what, const std::string& path)
{
    return SetupError{kExitCannotCreate, "--repo: cannot " + what + " " + path + ": " + std::strerror(errno)};
}

// Links and ".." are resolved as far as the path exists, so two spellings of one file compare
// equal even when the file itself is not there yet. If resolving fails, the path is returned as
// given.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : absolute.string();
}

// The index as it is, or a fresh one when there is none yet.
MirrorIndex readIndex(int repository, const std::string& shown)
{
    // With O_NOFOLLOW an index.json that is a symbolic link fails to open and ends the run as bad
    // data, rather than being read from elsewhere.
    Descriptor fd(::openat(repository, kIndexName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file means a new repository. Treating another error as empty would let
        // the commit replace an index that merely could not be read.
        if (errno == ENOENT) return MirrorIndex();
        throw SetupError{kExitBadData, shown + ": cannot be read: " + std::strerror(errno)};
    }
    struct stat info{};
    // A directory can be opened read-only as well, so the type is checked before reading.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw SetupError{kExitBadData, shown + ": not a regular file"};
    std::string text;
    char buffer[65536];
    for (;;) {
        // A read may return less than the buffer holds; only 0 marks the end of the file, and an
        // interrupted read is tried again.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SetupError{kExitBadData, shown + ": cannot be read: " + std::strerror(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        return parseMirrorIndex(text);
    } catch (const MirrorIndexError& e) {
        // An index that does not parse stops the run here, before anything is fetched or written,
        // so its content is kept for the user to look at.
        throw SetupError{kExitBadData, shown + ": " + e.what() + "; it is left as it is"};
    }
}

std::string plural(std::size_t n, const char* one, const char* many)
{
    // 1 gives "1 file"; 0 and 2 give "0 files" and "2 files".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* withoutWhat(std::size_t files)
{
    return files == 1 ? "it" : "them";
}

// File name, fix ID and reason are each made printable here, so callers can write the line to a
// terminal as it is.
std::string refusedLine(const RefusedFile& f)
{
    return printable(f.name) + " of " + printable(f.fixId) + ": " + printable(f.reason);
}

// The state built up in prepare is used by finish, so one object serves one run. Its descriptors
// and the repository lock last as long as the object does.
class MirrorSteps : public AcquisitionSteps {
public:
    explicit MirrorSteps(const MirrorOptions& options) : options_(options) {}

    void prepare() override
    {
        // Comes first so that a wrong --json path is refused before any directory is created.
        refuseReportOnIndex();
        const std::string& repo = options_.repository;
        const bool reportOnly = options_.acquire.report;
        if (!reportOnly) {
            std::error_code error;
            // The error is not looked at here: if the directory could not be made, the open below
            // fails and reports it.
            std::filesystem::create_directories(repo, error);
        }
        repository_ = Descriptor(::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (repository_.get() < 0) {
            if (reportOnly) throw SetupError{kExitNoRepository, "--repo: cannot open " + repo + ": " + std::strerror(errno)};
            throw failure("open", repo);
        }
        // Locked before the index is read. Otherwise another mirror could commit between the read
        // and this run's commit, and its queries would be lost when the index is replaced.
        lock();
        // An existing files is fine at this point; whether it is really a directory is settled by
        // the open that follows.
        if (!reportOnly && ::mkdirat(repository_.get(), "files", 0777) != 0 && errno != EEXIST)
            throw failure("create", repo + "/files");
        // files/ itself is never a link to somewhere else.
        files_ = Descriptor(::openat(repository_.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (files_.get() < 0) {
            // A report run creates nothing, so a repository without files/ is reported as no
            // repository, not as a failure to create one.
            if (reportOnly)
                throw SetupError{kExitNoRepository, "--repo: cannot open " + repo + "/files: " + std::strerror(errno)};
            throw failure("open", repo + "/files");
        }
        index_ = readIndex(repository_.get(), repo + "/" + kIndexName);
        report_.repository = absolutePath(repo);
        report_.pruneAsked = options_.prune;
        report_.reportOnly = reportOnly;
        // From here on only a writing run continues: a report run has no staging directory, and
        // finish must not reach for staging_ in that case.
        if (reportOnly) return;
        try {
            staging_.emplace(files_.get(), repo + "/files", Korvex::AcquireManager::IsPackageFileName);
        } catch (const std::runtime_error& e) {
            throw SetupError{kExitCannotCreate, std::string("--repo: ") + e.what()};
        }
    }

    // callback and facts return the same recorder, so the files that arrive and the facts about
    // the answers meet in one place for finish.
    Korvex::AcquireCallbackIfc& callback(ProgressSession& session) override
    {
        return recorder(session);
    }
    Korvex::AcquireFactsIfc& facts(ProgressSession& session) override
    {
        return recorder(session);
    }

    // Turns what the recorder heard into a plan and either previews or commits it. The arrivals
    // are corrected before planning, because planRefresh decides from them which files are listed
    // and which answers are incomplete.
    int finish(const RunModel&, int runCode) override
    {
        const AcquireOptions& a = options_.acquire;
        report_.queriesNotRecorded = recorder_->unrecordedQueries();
        const std::vector<AskedQuery> asked = recorder_->answeredQueries(a);
        std::map<std::string, FileArrival> arrivals = recorder_->arrivals();
        if (a.report)
            presentWhereUntold(asked, arrivals);
        else
            lostWhereGone(arrivals);
        const RefreshPlan plan = planRefresh(index_, asked, arrivals, unservableNameReason);
        tellProblems(plan);
        report_.filesReplaced = plan.replaced;
        report_.incomplete = plan.incomplete;
        report_.refused = plan.unservable;
        report_.refused.insert(report_.refused.end(), plan.conflicts.begin(), plan.conflicts.end());
        int status = runCode;
        // A run the library calls successful still fails as a mirror when an answer lacks files. A
        // run code that already tells of another failure is kept, since it says more.
        if (!plan.incomplete.empty() && (runCode == Korvex::RUN_SUCCESS || runCode == Korvex::RUN_SUCCESS_SOME_FIXIDS_MISSING))
            status = Korvex::RUN_DOWNLOAD_FAILED;
        if (a.report) {
            // Called for what it sets in report_: the counts and the files to prune. The index it
            // returns is dropped, as a report run writes none.
            nextIndex(plan, plannedFiles(plan, asked));
            return report_.pruneFailed ? kExitCannotCreate : status;
        }
        return commit(plan, status);
    }

    // The text follows report_ as finish left it. With 2 queries added and 1 replaced it reads "3
    // queries recorded (2 new, 1 replaced)", and a report run says "3 queries would be recorded"
    // instead.
    std::string summary() const override
    {
        const MirrorMerge& m = report_.merge;
        const bool would = report_.reportOnly;
        std::ostringstream out;
        out << "Mirror " << printable(report_.repository) << (would ? " (report only, nothing written): " : ": ")
            << plural(m.queriesAdded + m.queriesReplaced, "query", "queries") << (would ? " would be" : "")
            << " recorded (" << m.queriesAdded << " new, " << m.queriesReplaced << " replaced), " << m.queriesKept
            << " kept from before, " << plural(m.filesAdded.size(), "file", "files") << (would ? " to add, " : " added, ")
            << report_.filesReplaced.size() << (would ? " to replace" : " replaced");
        if (options_.prune) out << ", " << plural(report_.pruned.size(), "file", "files") << (would ? " to prune" : " pruned");
        out << ".\n";
        if (report_.queriesNotRecorded > 0)
            out << "  " << plural(report_.queriesNotRecorded, "query", "queries")
                << (report_.queriesNotRecorded == 1 ? " failed and was" : " failed and were")
                << " not recorded; what was recorded before stays.\n";
        for (const IncompleteQuery& q : report_.incomplete)
            out << "  " << printable(q.label) << ": " << plural(q.missing.size(), "file", "files")
                << (would ? " would not be stored; " : " not stored; ")
                << (q.recordedBefore ? "the answer recorded " + q.recordedAt + " stays"
                                     : std::string(would ? "it would be recorded without " : "recorded without ") +
                                           withoutWhat(q.missing.size()))
                << ".\n";
        const char* add = would ? "  would add " : "  added ";
        const char* replace = would ? "  would replace " : "  replaced ";
        const char* prune = would ? "  would prune " : "  pruned ";
        // Added files are named only in a report run; a writing run gives just their number.
        // Replaced and pruned files are named in both.
        if (would)
            for (const std::string& name : report_.merge.filesAdded) out << add << printable(name) << '\n';
        for (const std::string& name : report_.filesReplaced) out << replace << printable(name) << '\n';
        for (const std::string& name : report_.pruned) out << prune << printable(name) << '\n';
        out << "  The index " << (would ? "would hold " : "holds ") << plural(report_.queries, "query", "queries")
            << " and " << plural(report_.files, "file", "files")
            << (report_.indexWritten || would ? "" : " (not written)") << ".\n";
        return out.str();
    }

    std::string reportTool() const override { return "zevavoruri mirror"; }
    std::string filesDirectory(const AcquireOptions&) const override { return options_.repository + "/files"; }
    // Points into this object, so it must not be used after the steps are gone.
    const MirrorReport* mirrorReport() const override { return &report_; }

private:
    MirrorRecorder& recorder(ProgressSession& session)
    {
        // Made on the first request and bound to that session; later calls get the same recorder
        // whatever session they pass.
        if (!recorder_) recorder_.emplace(session, session);
        return *recorder_;
    }

    // A report run hears of no file found present by name: every file of
    // an answer that would not be fetched is there and verified.
    static void presentWhereUntold(const std::vector<AskedQuery>& asked, std::map<std::string, FileArrival>& arrivals)
    {
        // Only names without an arrival are filled in, so a file the recorder did hear of keeps
        // its own status.
        for (const AskedQuery& q : asked)
            for (const Korvex::FileFacts& f : q.files) {
                if (arrivals.count(f.fileName) != 0) continue;
                FileArrival& present = arrivals[f.fileName];
                present.status = Korvex::FILE_OUTCOME_PRESENT;
                present.sha1 = f.expectedSha1;
                present.fixIds.push_back(f.fixId);
            }
    }

    // A file fetched for a fix ID that then failed is removed by the library
    // with the fix ID's other files (on Quillon): it did not arrive.
    void lostWhereGone(std::map<std::string, FileArrival>& arrivals) const
    {
        for (auto& [name, arrival] : arrivals) {
            if (arrival.status != Korvex::FILE_OUTCOME_FETCHED) continue;
            struct stat info{};
            // Fetched files are still in staging at this time, so that is where they are looked
            // for. A link or a directory of that name does not count as the file.
            if (::fstatat(staging_->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                continue;
            arrival.status = Korvex::FILE_OUTCOME_FAILED;
            arrival.reason = "it was fetched, but its fix ID failed and the library removed the fix ID's files";
            // The reason is entered for each fix ID that wanted the file, as one file can belong
            // to several.
            for (const std::string& fixId : arrival.fixIds) arrival.failedFor[fixId] = arrival.reason;
        }
    }

    // The index entries a report run would list: as the answers declare them.
    std::vector<MirrorFile> plannedFiles(const RefreshPlan& plan, const std::vector<AskedQuery>& asked) const
    {
        // Keyed by name, so a file that several fix IDs share becomes one entry with their IDs
        // collected, and the result comes out sorted by name.
        std::map<std::string, MirrorFile> files;
        for (const AskedQuery& q : asked)
            for (const Korvex::FileFacts& f : q.files) {
                // The search needs plan.listed in sorted order. Files the plan does not list, such
                // as refused ones, get no entry.
                if (!std::binary_search(plan.listed.begin(), plan.listed.end(), f.fileName)) continue;
                MirrorFile& entry = files[f.fileName];
                entry.name = f.fileName;
                entry.size = f.declaredBytes;
                entry.sha1 = f.expectedSha1;
                entry.type = f.fileType;
                entry.fixIds.push_back(f.fixId);
            }
        std::vector<MirrorFile> out;
        for (auto& entry : files) out.push_back(std::move(entry.second));
        return out;
    }

    // The index after the plan, with the files given; sets the report's
    // counts and what --prune takes.
    MirrorIndex nextIndex(const RefreshPlan& plan, const std::vector<MirrorFile>& files)
    {
        // Works on a copy of the index as read. commit may call this a second time after a failed
        // move, and the second merge then starts from the same state instead of adding to the
        // first.
        MirrorIndex next = index_;
        report_.merge = mergeIntoIndex(next, plan.record, files);
        const int filesDir = files_.get();
        // These files are not in files/ yet: staged ones are moved after the index is built, and
        // those of a report run are never moved. Without this set the check on the directory would
        // drop them from the index as missing.
        std::set<std::string> arriving(plan.moveIn.begin(), plan.moveIn.end());
        if (report_.reportOnly) arriving.insert(plan.listed.begin(), plan.listed.end());
        dropMissingFiles(next, [filesDir, &arriving](const std::string& name) {
            if (arriving.count(name) != 0) return true;
            struct stat info{};
            return ::fstatat(filesDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
        });
        // Cleared for the second call from commit, so that names from the first do not remain.
        report_.pruned.clear();
        if (options_.prune) {
            try {
                report_.pruned = unlistedFiles(next, filesDir, Korvex::AcquireManager::IsPackageFileName);
            } catch (const std::runtime_error& e) {
                std::cerr << "zevavoruri mirror: --prune: " << printable(e.what()) << '\n';
                // The run goes on without pruning when files/ cannot be examined; the failure
                // shows in the exit code at the end.
                report_.pruneFailed = true;
            }
            dropUnlistedFiles(next);
        }
        next.generator = toolNameAndVersion();
        next.updated = isoUtcTime(std::chrono::system_clock::now());
        report_.queries = static_cast<int>(next.queries.size());
        report_.files = static_cast<int>(next.files.size());
        return next;
    }

    // The index entries of the listed files: those of moved in the
    // directory open at movedDir, the others in files/.
    std::vector<MirrorFile> indexFiles(int movedDir, const std::vector<std::string>& moved,
                                       const std::vector<std::string>& listed) const
    {
        std::vector<std::string> present;
        // Both lists must be sorted. With listed a, b, c and moved b, the files a and c are looked
        // up in files/ and b in movedDir.
        std::set_difference(listed.begin(), listed.end(), moved.begin(), moved.end(), std::back_inserter(present));
        std::vector<MirrorFile> files = recorder_->heldFiles(files_.get(), present);
        for (MirrorFile& f : recorder_->heldFiles(movedDir, moved)) files.push_back(std::move(f));
        return files;
    }

    // New files first, then the index, then what no query lists any more:
    // a serve that reads the index at any moment finds every file it lists.
    int commit(const RefreshPlan& plan, int status)
    {
        const std::string path = options_.repository + "/" + kIndexName;
        // Staged files are counted where they are now; they are moved only
        // once the index that lists them is written beside.
        MirrorIndex next = nextIndex(plan, indexFiles(staging_->fd(), plan.moveIn, plan.listed));
        // The new text is written before any package is moved, so a full disk or a missing
        // permission shows up while files/ is still untouched.
        zvtools::PendingReplacement pending(path);
        if (!pending.write(mirrorIndexText(next))) {
            std::cerr << "zevavoruri mirror: " << printable(path) << " could not be written (" << std::strerror(errno)
                      << "); the earlier index and every file of " << printable(options_.repository + "/files")
                      << " are left as they were\n";
            // Nothing was added, replaced or pruned, so the summary and the JSON report must not
            // claim it.
            report_.filesReplaced.clear();
            report_.merge = MirrorMerge();
            report_.pruned.clear();
            return kExitCannotCreate;
        }
        std::vector<std::string> moved;
        bool allMoved = true;
        for (const std::string& name : plan.moveIn) {
            std::string why;
            if (staging_->moveIntoFiles(name, why)) {
                moved.push_back(name);
                // One file that cannot be moved does not hold back the others; the index is then
                // rebuilt around those that did arrive.
                continue;
            }
            allMoved = false;
            std::cerr << "zevavoruri mirror: " << printable(name) << " could not be stored: " << printable(why) << '\n';
        }
        if (!allMoved) {
            std::vector<std::string> listed;
            // With listed a, b, c, of which b and c were to move and only b did, this leaves a,
            // and adding b gives a, b.
            std::set_difference(plan.listed.begin(), plan.listed.end(), plan.moveIn.begin(), plan.moveIn.end(),
                                std::back_inserter(listed));
            listed.insert(listed.end(), moved.begin(), moved.end());
            // The moved names were appended at the end, and indexFiles needs sorted input.
            std::sort(listed.begin(), listed.end());
            // The moved files are looked up in files/ this time, since they have left staging.
            next = nextIndex(plan, indexFiles(files_.get(), moved, listed));
            if (!pending.write(mirrorIndexText(next))) return indexNotWritten(path);
        }
        // The step that makes the new index visible. The additions are in place before it, and
        // removals wait until after it.
        if (!pending.commit()) return indexNotWritten(path);
        report_.indexWritten = true;
        staging_->remove();
        if (!report_.pruned.empty()) waitForFollowingServes();
        // Empty after a stop during the wait, so nothing is removed then. A file that is already
        // gone counts as pruned.
        for (const std::string& name : report_.pruned) {
            if (::unlinkat(files_.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
            std::cerr << "zevavoruri mirror: --prune: cannot remove " << printable(name) << ": " << std::strerror(errno)
                      << "; the index no longer lists it\n";
            report_.pruneFailed = true;
        }
        // The index is written by now, but a package that was not stored or not removed still
        // makes the run fail, whatever the acquisition returned.
        if (!allMoved || report_.pruneFailed) return kExitCannotCreate;
        return status;
    }

    // A serve following the repository still answers from the old index
    // until it has read the new one; what only the old one lists stays
    // until then. A stop asked before or during the wait keeps the files,
    // unlisted, for the next --prune: none is left to remove then.
    void waitForFollowingServes()
    {
        const std::string files = printable(options_.repository + "/files");
        const std::size_t count = report_.pruned.size();
        if (options_.pruneGraceSeconds > 0 && !options_.acquire.quiet)
            std::cerr << "zevavoruri mirror: --prune: " << plural(count, "file", "files") << " no query lists go in "
                      << options_.pruneGraceSeconds
                      << " s, once a serve following the repository has read the new index\n";
        // Number and path are captured by value, so the message stays right whatever later happens
        // to report_.
        const auto left = [count, files]() {
            return "zevavoruri mirror: --prune: the " + plural(count, "file", "files") + " no query lists stay in " +
                   files + "; the index no longer lists them, and the next --prune removes them\n";
        };
        ScopedInterruptAction leftOnExit([left](int) { return left(); });
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::seconds(options_.pruneGraceSeconds);
        // Slept in short steps so that a stop is noticed within about a tenth of a second. A grace
        // of 0 skips the loop, and so does a stop requested earlier in the run.
        while (requestedStopSignal() == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (requestedStopSignal() == 0) return;
        std::cerr << left();
        // commit removes what this list holds and the summary names it as pruned, so clearing it
        // keeps the files and the account in step.
        report_.pruned.clear();
    }

    int indexNotWritten(const std::string& path)
    {
        std::cerr << "zevavoruri mirror: " << printable(path) << " could not be written (" << std::strerror(errno)
                  << "); the earlier index is left as it was\n";
        return kExitCannotCreate;
    }

    // Says what of the answers is not stored, and why, on standard error.
    void tellProblems(const RefreshPlan& plan) const
    {
        const bool would = options_.acquire.report;
        for (const RefusedFile& f : plan.unservable)
            std::cerr << "zevavoruri mirror: " << (would ? "would refuse " : "refused ") << refusedLine(f) << '\n';
        for (const RefusedFile& f : plan.conflicts)
            std::cerr << "zevavoruri mirror: " << (would ? "would refuse " : "refused ") << refusedLine(f) << '\n';
        std::set<std::string> told;
        // The line break keeps name and fix ID apart: without it, "ab" with "c" and "a" with "bc"
        // would give the same key.
        for (const RefusedFile& f : plan.unservable) told.insert(f.name + '\n' + f.fixId);
        for (const RefusedFile& f : plan.conflicts) told.insert(f.name + '\n' + f.fixId);
        for (const IncompleteQuery& q : plan.incomplete) {
            std::cerr << "zevavoruri mirror: the answer to " << printable(q.label) << (would ? " would lack " : " lacks ")
                      << plural(q.missing.size(), "file", "files") << "; "
                      << (q.recordedBefore ? "the answer recorded " + q.recordedAt + " stays with its files"
                                           : std::string("it is recorded without ") + withoutWhat(q.missing.size()))
                      << '\n';
            // The refused ones were named above.
            for (const RefusedFile& f : q.missing)
                if (told.count(f.name + '\n' + f.fixId) == 0) std::cerr << "  " << refusedLine(f) << '\n';
        }
    }

    // One mirror at a time fills a repository; the next one waits.
    void lock()
    {
        const bool locked = zvtools::lockExclusive(repository_.get(), [this] {
            std::cerr << "zevavoruri mirror: the repository " << printable(options_.repository)
                      << " is in use by another mirror; waiting until it is free\n";
        });
        if (!locked) throw failure("lock", options_.repository);
    }

    void refuseReportOnIndex() const
    {
        const std::string& json = options_.acquire.jsonFile;
        if (json.empty() || json == "-") return;
        // Both sides are resolved first, so a path such as repo/files/../index.json is recognised
        // as well. Writing the report there would destroy the record of the repository.
        if (absolutePath(json) == absolutePath(options_.repository + "/" + kIndexName))
            throw UsageError("--json", json + " is the repository's index; write the report elsewhere");
    }

    // A reference: the options have to outlive the steps, as they do in runMirrorCommand.
    const MirrorOptions& options_;
    Descriptor repository_;  // holds the lock while open
    Descriptor files_;
    // As read in prepare; each new index starts from a copy of it.
    MirrorIndex index_;
    // Empty in a report run.
    std::optional<MirrorStaging> staging_;
    std::optional<MirrorRecorder> recorder_;
    MirrorReport report_;
};

}  // namespace

int runMirrorCommand(const std::vector<std::string>& args)
{
    try {
        // Loaded before the arguments are parsed, since parsing takes the settings into account; a
        // configuration error therefore ends even a --help.
        const ToolConfig config = loadToolConfig();
        MirrorOptions options = parseMirrorOptions(args, config);
        if (options.acquire.help) {
            std::cout << mirrorHelpText();
            return 0;
        }
        if (options.acquire.listOs) {
            std::cout << osTableText();
            return 0;
        }
        // Printed after the help and the list of systems, which stay free of warnings.
        std::cerr << warningLines(config, "mirror");
        return withRunRecord(
            options.acquire.log, "mirror", args,
            [&](RunLog& log, const LogSettings&) {
                // Lives inside the recorded run, so the repository lock is given up when the
                // acquisition returns, on an exception too.
                MirrorSteps steps(options);
                return runLoggedAcquisition(options.acquire, steps, log, "mirror");
            },
            acquisitionStatusMeaning);
    } catch (const UsageError& e) {
        return reportUsageError(e.what(), "mirror");
    } catch (const ConfigError& e) {
        std::cerr << "zevavoruri mirror: " << e.what() << '\n';
        return kExitConfig;
    } catch (const SetupError& e) {
        // Carries its own exit code, so prepare can tell bad data, a missing repository and a
        // failed creation apart for scripts.
        std::cerr << "zevavoruri mirror: " << printable(e.message) << '\n';
        return e.exitCode;
    }
}

}  // namespace zvcli
