/*
 * Runs one acquisition into a repository directory and folds what the service answered into that
 * directory's index.json. runMirrorCommand parses the options and hands a MirrorSteps to
 * runAcquisition, which works through its virtual methods. prepare locks the repository and loads
 * the index, callback and facts hand out one shared recorder, and finish merges what it recorded
 * and replaces the index on disk. finish relies on the descriptors and index that prepare sets and
 * on a recorder that exists by then. Errors in usage or setup travel as exceptions and become exit
 * codes at the end.
 */
#include "mirrorCommand.hpp"

#include "acquireCommand.hpp"
#include "descriptor.hpp"
#include "fdWrite.hpp"
#include "jsonReport.hpp"
#include "mirrorMerge.hpp"
#include "mirrorOptions.hpp"
#include "mirrorRecorder.hpp"
#include "osTable.hpp"
#include "progressSession.hpp"
#include "terminal.hpp"
#include "versionText.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace zvcli {
namespace {

constexpr const char* kIndexName = "index.json";

using zvtools::Descriptor;

// Reads errno, so call it straight after the system call that failed. It only builds the error;
// the caller throws it.
SetupError failure(const std::string& what, const std::string& path)
{
    return SetupError{kExitCannotCreate, "--repo: cannot " + what + " " + path + ": " + std::strerror(errno)};
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
// report file not yet written can be compared too. In /srv/repo, "../repo/index.json" gives
// /srv/repo/index.json. If it reports an error, the path comes back as given.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : absolute.string();
}

// The index as it is, or a fresh one when there is none yet.
MirrorIndex readIndex(int repository, const std::string& shown)
{
    // With O_NOFOLLOW an index that is a symbolic link fails to open and ends as an error below,
    // not as a fresh index.
    Descriptor fd(::openat(repository, kIndexName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file counts as an empty index. Treating other failures the same way would
        // let finish replace an index that merely could not be read.
        if (errno == ENOENT) return MirrorIndex();
        throw SetupError{kExitBadData, shown + ": cannot be read: " + std::strerror(errno)};
    }
    struct stat info{};
    // Checked on the open descriptor, so it is the very file read below. A directory can be opened
    // read-only and is caught here.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw SetupError{kExitBadData, shown + ": not a regular file"};
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before it got data; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SetupError{kExitBadData, shown + ": cannot be read: " + std::strerror(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        return parseMirrorIndex(text);
    } catch (const MirrorIndexError& e) {
        throw SetupError{kExitBadData, shown + ": " + e.what() + "; it is left as it is"};
    }
}

// plural(1, "file", "files") gives "1 file"; 0 takes the plural form, "0 files".
std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class MirrorSteps : public AcquisitionSteps {
public:
    explicit MirrorSteps(const MirrorOptions& options) : options_(options) {}

    // The order matters: a --json path that names the index is refused before anything is created,
    // and the index is read only under the lock. Read earlier, it could miss what another mirror
    // wrote while this one waited, and finish would then overwrite that.
    void prepare() override
    {
        refuseReportOnIndex();
        const std::string& repo = options_.repository;
        std::error_code error;
        // The error is not looked at: if the directory is not there afterwards, the open below
        // fails and gives the reason.
        std::filesystem::create_directories(repo, error);
        repository_ = Descriptor(::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (repository_.get() < 0) throw failure("open", repo);
        lock();
        // EEXIST is the usual case from the second run on; the open that follows decides whether
        // what exists is a real directory.
        if (::mkdirat(repository_.get(), "files", 0777) != 0 && errno != EEXIST) throw failure("create", repo + "/files");
        // files/ itself is never a link to somewhere else.
        files_ = Descriptor(::openat(repository_.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (files_.get() < 0) throw failure("open", repo + "/files");
        index_ = readIndex(repository_.get(), repo + "/" + kIndexName);
        report_.repository = absolutePath(repo);
        report_.pruneAsked = options_.prune;
    }

    Korvex::AcquireCallbackIfc& callback(ProgressSession& session) override
    {
        return recorder(session);
    }
    Korvex::AcquireFactsIfc& facts(ProgressSession& session) override
    {
        return recorder(session);
    }

    // A run that already failed keeps its own code; kExitCannotCreate is returned only when
    // runCode was 0 and pruning or writing the index failed.
    int finish(const RunModel&, int runCode) override
    {
        const AcquireOptions& a = options_.acquire;
        report_.merge = mergeIntoIndex(index_, recorder_->answeredQueries(a), recorder_->heldFiles(files_.get()));
        report_.queriesNotRecorded = recorder_->unrecordedQueries();
        const int files = files_.get();
        // Takes out entries without a regular file in files/, such as one deleted by hand since
        // the last run. Links are not followed, so a link does not count as the file.
        dropMissingFiles(index_, [files](const std::string& name) {
            struct stat info{};
            return ::fstatat(files, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
        });
        if (options_.prune) {
            try {
                report_.pruned = pruneFiles(index_, files, Korvex::AcquireManager::IsPackageFileName);
            } catch (const std::runtime_error& e) {
                std::cerr << "zevavoruri mirror: --prune: " << printable(e.what()) << '\n';
                // Returns before the index is replaced, so the one on disk is still the earlier
                // one.
                return runCode == 0 ? kExitCannotCreate : runCode;
            }
        }
        index_.generator = toolNameAndVersion();
        index_.updated = isoUtcTime(std::chrono::system_clock::now());
        // Counted after merging, dropping and pruning, so the summary tells what the index holds,
        // not what this run fetched. Being set before the write, the counts are there for the
        // "(not written)" case too.
        report_.queries = static_cast<int>(index_.queries.size());
        report_.files = static_cast<int>(index_.files.size());
        const std::string path = options_.repository + "/" + kIndexName;
        report_.indexWritten = zvtools::replaceFile(path, mirrorIndexText(index_));
        if (report_.indexWritten) return runCode;
        std::cerr << "zevavoruri mirror: " << printable(path) << " could not be written; the earlier index is left as it was\n";
        return runCode == 0 ? kExitCannotCreate : runCode;
    }

    // Reads only report_, so it has something to tell once finish has run. Two new queries and one
    // replaced give "3 queries recorded (2 new, 1 replaced)".
    std::string summary() const override
    {
        const MirrorMerge& m = report_.merge;
        std::ostringstream out;
        out << "Mirror " << printable(report_.repository) << ": "
            << plural(m.queriesAdded + m.queriesReplaced, "query", "queries") << " recorded (" << m.queriesAdded
            << " new, " << m.queriesReplaced << " replaced), " << m.queriesKept << " kept from before, "
            << plural(m.filesAdded.size(), "file", "files") << " added";
        if (options_.prune) out << ", " << plural(report_.pruned.size(), "file", "files") << " pruned";
        out << ".\n";
        if (report_.queriesNotRecorded > 0)
            out << "  " << plural(report_.queriesNotRecorded, "query", "queries")
                << (report_.queriesNotRecorded == 1 ? " failed and was" : " failed and were")
                << " not recorded; what was recorded before stays.\n";
        for (const std::string& name : report_.pruned) out << "  pruned " << printable(name) << '\n';
        out << "  The index holds " << plural(report_.queries, "query", "queries") << " and "
            << plural(report_.files, "file", "files") << (report_.indexWritten ? "" : " (not written)") << ".\n";
        return out.str();
    }

    std::string reportTool() const override { return "zevavoruri mirror"; }
    // Points into this object, so it is valid only as long as the steps live.
    const MirrorReport* mirrorReport() const override { return &report_; }

private:
    // The first call builds the recorder on its session; later calls return the same one and
    // ignore their argument. callback and facts therefore have to be given the same session.
    MirrorRecorder& recorder(ProgressSession& session)
    {
        if (!recorder_) recorder_.emplace(session, session);
        return *recorder_;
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

    // Both paths go through absolutePath, so a relative path or a link does not hide that they
    // name one file. An empty name or "-" names no file to compare.
    void refuseReportOnIndex() const
    {
        const std::string& json = options_.acquire.jsonFile;
        if (json.empty() || json == "-") return;
        if (absolutePath(json) == absolutePath(options_.repository + "/" + kIndexName))
            throw UsageError("--json", json + " is the repository's index; write the report elsewhere");
    }

    // Only a reference: the options must outlive the steps, as they do in runMirrorCommand, where
    // they are declared first.
    const MirrorOptions& options_;
    Descriptor repository_;  // holds the lock while open
    Descriptor files_;
    MirrorIndex index_;
    std::optional<MirrorRecorder> recorder_;
    MirrorReport report_;
};

}  // namespace

// The try block covers the run as well as the parsing, since prepare throws both kinds of error.
int runMirrorCommand(const std::vector<std::string>& args)
{
    try {
        MirrorOptions options = parseMirrorOptions(args);
        if (options.acquire.help) {
            std::cout << mirrorHelpText();
            return 0;
        }
        if (options.acquire.listOs) {
            std::cout << osTableText();
            return 0;
        }
        // The lock lives in this object, so it is held until runAcquisition has returned.
        MirrorSteps steps(options);
        return runAcquisition(options.acquire, steps);
    } catch (const UsageError& e) {
        return reportUsageError(e.what(), "mirror");
    } catch (const SetupError& e) {
        std::cerr << "zevavoruri mirror: " << printable(e.message) << '\n';
        return e.exitCode;
    }
}

}  // namespace zvcli
