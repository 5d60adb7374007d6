// What the tool knows about an acquisition, built from the callback's
// messages and content nodes and from the library's facts (acquireFacts.hpp).
// Not thread-safe: the caller serialises access (the library never calls
// back from two threads at once, but the redraw timer reads the model from a
// thread of its own).
//
// The library calls back under its engine's lock, so every worker waits for
// the tool: each message is handled in constant time (amortised), through
// indexes by fix ID and by file name, and the totals are kept as the
// messages arrive instead of being summed again for every redraw.
#pragma once

#include "sha1Text.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zvcli {

enum class FileOutcome {
    Pending,
    Downloading,
    Fetched,     // downloaded (and verified where the library checks)
    Failed,
    Present,     // already on disk with the right checksum
    WouldFetch,  // report mode
    // The name is another fix ID's or target's of this run, which fetched it
    // (would fetch it, in report mode) first: counted there, not here.
    FetchedEarlier,
    WouldFetchEarlier,
};

enum class FixIdOutcome {
    Pending,
    Started,
    Succeeded,
    Failed,
    Present,
    WouldFetch,  // report mode: at least one file is missing
    // Shown only (FixIdRecord::shownOutcome): every file it needed was
    // fetched (would be fetched) for an earlier fix ID or target of the run.
    FetchedEarlier,
    WouldFetchEarlier,
};

// Why a file failed, as the library's facts tell it.
struct FileFailure {
    bool conflict = false;  // another fix ID stores the name with another hash
    std::string reason;
    int errorCode = 0;
    long httpStatus = 0;
    std::string url;
    std::string expectedSha1;
    std::string actualSha1;
    std::int64_t declaredBytes = 0;
    Korvex::TransferFailureFacts facts;  // the kind and codes, as the library told them
    bool proxyUserGiven = false;         // it went through a proxy with the user of --proxy
    std::int64_t transferMilliseconds = 0;
    std::int64_t keptBytes = 0;  // kept by the library for the next run to go on from
    std::int64_t arrivedBytes = 0;  // had arrived when it failed
    std::string directory;       // where it was to be stored
};

// A failed file whose bytes the library kept for the next run.
struct KeptFile {
    std::string name;
    std::int64_t keptBytes = 0;
    std::int64_t declaredBytes = 0;
};

// Where a file comes from, as RunModel::url gives it back. The URLs of a
// run's files mostly differ only after their last slash: the text up to it
// is kept once by the model (base), what follows once per file (rest).
struct FileUrl {
    std::uint32_t base = 0;   // 1 + the model's index of the shared beginning; 0: no URL
    bool restIsName = false;  // the rest is the file's name, not kept twice
    std::string rest;
};

struct FileRecord {
    std::string name;
    std::int64_t sizeKiB = 0;
    std::int64_t haveKiB = 0;
    FileOutcome outcome = FileOutcome::Pending;
    int lastReportedTenth = 0;  // for plain progress lines at 10 % steps
    bool sizeKnown = false;  // sizeKiB came from the library
    bool inFlight = false;
    // Fetched: the bytes written, from the library's facts or else the size
    // of the file on disk when the library said so; never what the service
    // declared (0 when it is no regular file).
    std::int64_t fetchedBytes = 0;
    // When the first and the latest message about the file arrived.
    std::chrono::system_clock::time_point firstMessage;
    std::chrono::system_clock::time_point lastMessage;
    // Fetched or present: the SHA-1 the library knows the file has.
    Sha1Digest actualSha1;
    // As the service declared it (the run's file facts); empty or 0 when not.
    Sha1Digest expectedSha1;
    FileUrl url;
    std::int64_t declaredBytes = 0;
    // How long the library's transfer of the file took (fetched or failed).
    std::int64_t transferMilliseconds = 0;
    std::shared_ptr<const FileFailure> failure;  // set for a failed file the facts told of
    // A run counts each file name once, in the record that first met it
    // (or the one that fetched it, when the first did not): the others
    // leave the totals alone.
    bool counted = true;
};

// Sums over a fix ID's files, kept as the files change; wide enough that
// declared sizes near the end of int64 neither overflow nor saturate on the
// way, so that a change can be taken back out exactly.
struct FileSums {
    __int128 sizeKiB = 0;
    __int128 haveKiB = 0;        // whole files at their size, the others at what they have
    // Of the files counted elsewhere (FileRecord::counted): in the fix ID's
    // own size, out of the run's totals.
    __int128 uncountedSizeKiB = 0;
    __int128 uncountedHaveKiB = 0;
    __int128 fetchedBytes = 0;    // of the counted files
    __int128 transferredKiB = 0;  // of the counted files being fetched or failed
    int counted = 0;              // files
    int countedFetched = 0;
    int fetched = 0;
    int wouldFetch = 0;
    int earlier = 0;              // FetchedEarlier and WouldFetchEarlier
};

struct FixIdRecord {
    Korvex::_PACKAGEDATA package;  // as the content node gave it
    FixIdOutcome outcome = FixIdOutcome::Pending;
    std::string message;  // the library's text for the collected code ("Success", ...)
    std::int64_t haveKiB = 0;
    std::vector<FileRecord> files;
    FileSums sums;

    bool finished() const;
    // outcome, or what the run did for it earlier when it fetched nothing
    // of its own: the result people and the report are told.
    FixIdOutcome shownOutcome() const;
    std::int64_t knownSizeKiB() const;  // the larger of the node's and the files' sizes
    std::int64_t doneKiB() const;
    const FileRecord* findFile(const std::string& name) const;
};

struct RunMessage {
    int state;
    std::string text;
    int value;
};

// One acquisition of the library: one target and country code, or one
// by-fix-ID lookup.
struct RunRecord {
    std::string target;  // text of the target message, empty in by-fix-ID runs
    bool report = false;
    bool hasNode = false;
    Korvex::ContentNode node;  // without its packages: they live in fixIds
    bool nodeFlag = false;
    std::vector<FixIdRecord> fixIds;  // in the node's order
    std::vector<RunMessage> errors;   // STATE_ERROR messages
    bool complete = false;            // the closing message arrived
    bool closed = false;              // complete or ended by an error
    int finishedFixIds = 0;           // counted by the tool as the results arrive

    FixIdRecord* find(const std::string& id);
    const FixIdRecord* find(const std::string& id) const;

    // Indexes into fixIds and into their files.
    std::unordered_map<std::string, std::size_t> byFixId;
    struct FileKeyHash {
        std::size_t operator()(const std::pair<std::size_t, std::string>& key) const;
    };
    std::unordered_map<std::pair<std::size_t, std::string>, std::size_t, FileKeyHash> byFile;
};

// One query of the service, from the library's facts.
struct QueryRecord {
    std::string endpoint;        // where the query went (masked)
    std::string failure;         // why it failed, in words; empty when it was answered
    std::string serviceMessage;  // the service's own message, when it sent one
    int result = 0;
    std::vector<std::string> fixIdsNotFound;
    Korvex::TransferFailureFacts facts;
    bool proxyUserGiven = false;  // it went through a proxy with the user of --proxy
    bool failed() const { return !failure.empty(); }
};

struct ModelEvent {
    // Step: a step of the run only -v shows (a file verified, ...).
    enum Level { None, Detail, Notable, Error, Step };
    Level level = None;
    std::string text;
};

struct Totals {
    int fixIds = 0;
    int fixIdsDone = 0;
    int succeeded = 0, failed = 0, present = 0, wouldFetch = 0, unfinished = 0;
    int fetchedEarlier = 0, wouldFetchEarlier = 0;
    int files = 0;       // each name once
    int filesFetched = 0;
    std::int64_t totalKiB = 0;  // declared
    std::int64_t doneKiB = 0;
    std::int64_t fetchedBytes = 0;  // written, of the files fetched in this run
    // fetchedBytes and the progress of the files not fetched (yet): for the rate
    std::int64_t transferredKiB = 0;
};

// What a report run would fetch.
struct WouldFetchTotals {
    int files = 0;
    std::int64_t bytes = 0;  // declared
    int filesOfUnknownSize = 0;
};

class RunModel {
public:
    // The fetched files are looked at in downloadDirectory.
    explicit RunModel(std::string downloadDirectory);
    // Whether the run goes through a proxy with a user of --proxy: a refused
    // tunnel is then told as test-connection tells it. Set before the run.
    void setProxyUserGiven(bool given) { proxyUserGiven_ = given; }

    ModelEvent onStateMessage(Korvex::StateType state, const std::string& text, int value);
    // Takes the node's packages over.
    ModelEvent onContentNode(Korvex::ContentNode node, bool flag);
    ModelEvent onQuery(const Korvex::QueryFacts& facts);
    ModelEvent onRunFiles(const std::vector<Korvex::FileFacts>& files);
    ModelEvent onFileOutcome(const Korvex::FileOutcome& outcome);

    const std::vector<RunRecord>& runs() const { return runs_; }
    // Where the file comes from, as the facts told; empty when they did not.
    std::string url(const FileRecord& file) const;
    // The same put together in scratch, which keeps its room for the next.
    std::string_view url(const FileRecord& file, std::string& scratch) const;
    const std::vector<QueryRecord>& queries() const { return queries_; }
    std::vector<const FileRecord*> filesInFlight() const;
    Totals totals() const;
    WouldFetchTotals wouldFetch() const;
    // Names of the files of the last run that were being fetched or failed,
    // and of which no fix ID of that run holds a fetched or present copy:
    // what an interrupted run leaves half-written.
    std::vector<std::string> unfinishedFiles() const;
    // The files of all runs whose bytes the library kept for the next run.
    std::vector<KeptFile> keptFiles() const;
    // The record that counts the file name in the totals; nullptr for a
    // name no run met. run: the index of its run.
    const FileRecord* countedRecord(const std::string& name, std::size_t* run = nullptr,
                                    std::string* fixId = nullptr) const;
    // Requested fix IDs that no run's content node names. After a query
    // that failed only the ones a service named are missing: the others
    // were never asked about.
    std::vector<std::string> missingFixIds(const std::vector<std::string>& requested) const;

private:
    struct FixSlot {
        std::size_t run;
        std::size_t fix;
    };
    struct Contribution;

    RunRecord& openRun();
    RunRecord& runForNode();
    void startRun(std::string target, bool report);
    FixSlot fixId(const std::string& id);
    FixIdRecord& at(const FixSlot& slot) { return runs_[slot.run].fixIds[slot.fix]; }
    std::size_t file(const FixSlot& slot, const std::string& name);
    void setUrl(FileRecord& file, const std::string& url);
    void reindex(RunRecord& run);

    // Every change of a record goes through these, so that the totals and
    // the fix ID's sums follow it.
    template <class Change> void changeFix(const FixSlot& slot, Change&& change);
    template <class Change> void changeFile(const FixSlot& slot, std::size_t file, Change&& change);
    void setInFlight(const FixSlot& slot, std::size_t file, bool inFlight);
    void setFixOutcome(const FixSlot& slot, FixIdOutcome outcome);
    // Where a name is counted, and what a record that is not says.
    struct CountedAt {
        std::size_t run;
        std::string fixId;
        std::size_t file;
    };
    void settleUncounted(FileRecord& f);
    void countFetched(const FixSlot& slot, std::size_t file);

    // The fix IDs of the current run that start text and are followed by a
    // colon: the candidates for the fix ID of an "id:..." text.
    std::vector<std::string> fixIdsStarting(const std::string& text) const;
    std::pair<std::string, std::string> splitIdAndFile(const std::string& text) const;
    std::string fixIdCounts(const FixSlot& slot, std::int64_t fixIdCount) const;

    ModelEvent onFixIdMessage(Korvex::StateType state, const std::string& text);
    ModelEvent onFixIdResult(Korvex::StateType state, const std::string& text);
    ModelEvent onFileMessage(Korvex::StateType state, const std::string& text);
    ModelEvent onFileSize(const std::string& text);
    ModelEvent onFileProgress(const std::string& text);
    ModelEvent onFixIdProgress(const std::string& text);
    ModelEvent onSlotWithdrawn(const std::string& text);
    ModelEvent onRunMessage(Korvex::StateType state, const std::string& text, int value);
    ModelEvent verifiedStep(const Korvex::FileOutcome& outcome);

    std::string downloadDirectory_;
    bool proxyUserGiven_ = false;
    // The library tells the files of each run and their outcomes with the
    // bytes written: no look at the directory is needed for them.
    bool toldFiles_ = false;
    // The current run's query failure was said with its facts: the back end's
    // error message about it says nothing new.
    bool queryFailureTold_ = false;
    std::vector<RunRecord> runs_;
    std::vector<QueryRecord> queries_;
    // The shared beginnings of the files' URLs (FileUrl::base).
    std::vector<std::string> urlBases_;
    std::unordered_map<std::string, std::uint32_t> urlBaseIndex_;
    // Files in flight by run, fix ID and file, in the node's order.
    std::set<std::tuple<std::size_t, std::size_t, std::size_t>> inFlight_;
    std::unordered_map<std::string, CountedAt> countedAt_;

    struct Sums {
        int fixIds = 0, succeeded = 0, failed = 0, present = 0, wouldFetch = 0, unfinished = 0, files = 0;
        int fetchedEarlier = 0, wouldFetchEarlier = 0, filesFetched = 0;
        __int128 totalKiB = 0, doneKiB = 0, fetchedBytes = 0, transferredKiB = 0;
    };
    Sums sums_;
};

const char* fixIdOutcomeName(FixIdOutcome outcome);
const char* fileOutcomeName(FileOutcome outcome);

// "7X06 / RHEL 7 x64", "any machine type / any operating system".
std::string targetDescription(const Korvex::ContentNode& node);

// A target of the library's messages ("7X06:RHEL 7 x64", "7X06:", ":")
// for people: "7X06 / RHEL 7 x64", "7X06 / any operating system".
std::string targetLabel(const std::string& target);

// "1 fix ID", "3 fix IDs".
std::string fixIdCount(long long n);

// Sizes for people: "512 KiB", "3.1 MiB", "1.20 GiB".
std::string formatKiB(std::int64_t kib);
// "25 bytes", else as formatKiB.
std::string formatBytes(std::int64_t bytes);

// Sums of sizes the service declared, which may be anything up to the
// largest int64: no overflow, negative sizes count as 0.
std::int64_t addSizes(std::int64_t a, std::int64_t b);
// have of total in whole hundredths (or another scale), 0 to scale.
int shareOf(std::int64_t have, std::int64_t total, int scale);

// Why a file failed, in one line: the library's reason with the facts it
// does not already name, and what to check for a failure of the
// connection (the diagnosis test-connection gives).
std::string fileFailureText(const FileFailure& failure);
// What to check for a failure of the query or a file, from its kind and
// codes; empty when the failure is not one of the connection.
std::string connectionAdvice(const Korvex::TransferFailureFacts& facts, bool proxyUserGiven);
// For a run that ended with the certificate result code.
extern const char* const kTlsHint;

}  // namespace zvcli
