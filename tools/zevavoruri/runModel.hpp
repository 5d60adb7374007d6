// What the tool knows about an acquisition, built from the callback's
// messages and content nodes. Not thread-safe: the caller serialises access
// (the library never calls back from two threads at once, but the redraw
// timer reads the model from a thread of its own).
#pragma once

#include <zevavoruri/zevavoruri.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvcli {

enum class FileOutcome {
    Pending,
    Downloading,
    Fetched,     // downloaded (and verified where the library checks)
    Failed,
    Present,     // already on disk with the right checksum
    WouldFetch,  // report mode
};

enum class FixIdOutcome {
    Pending,
    Started,
    Succeeded,
    Failed,
    Present,
    WouldFetch,  // report mode: at least one file is missing
};

struct FileRecord {
    std::string name;
    std::int64_t sizeKiB = 0;
    bool sizeKnown = false;  // sizeKiB came from the library
    std::int64_t haveKiB = 0;
    FileOutcome outcome = FileOutcome::Pending;
    // Fetched: the size of the file on disk when the library said so, not
    // what the service declared (0 when it is no regular file).
    std::int64_t fetchedBytes = 0;
    bool inFlight = false;
    int lastReportedTenth = 0;  // for plain progress lines at 10 % steps
    std::string reason;  // Failed: the library's reason, when its message carries one (orv)
    // When the first and the latest message about the file arrived.
    std::chrono::system_clock::time_point firstMessage;
    std::chrono::system_clock::time_point lastMessage;
};

struct FixIdRecord {
    Korvex::_PACKAGEDATA package;  // as the content node gave it
    FixIdOutcome outcome = FixIdOutcome::Pending;
    std::string message;  // the library's text for the collected code ("Success", ...)
    std::int64_t haveKiB = 0;
    std::vector<FileRecord> files;

    bool finished() const;
    std::int64_t knownSizeKiB() const;  // the larger of the node's and the files' sizes
    std::int64_t doneKiB() const;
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
    Korvex::ContentNode node;
    bool nodeFlag = false;
    std::vector<FixIdRecord> fixIds;  // in the node's order
    std::vector<RunMessage> errors;   // STATE_ERROR messages
    bool complete = false;            // the closing message arrived
    bool closed = false;              // complete or ended by an error

    FixIdRecord* find(const std::string& id);
};

struct ModelEvent {
    enum Level { None, Detail, Notable, Error };
    Level level = None;
    std::string text;
};

struct Totals {
    int fixIds = 0;
    int fixIdsDone = 0;
    int succeeded = 0, failed = 0, present = 0, wouldFetch = 0, unfinished = 0;
    int files = 0;
    std::int64_t totalKiB = 0;  // declared
    std::int64_t doneKiB = 0;
    std::int64_t fetchedBytes = 0;  // on disk, of the files fetched in this run
    // fetchedBytes and the progress of the files not fetched (yet): for the rate
    std::int64_t transferredKiB = 0;
};

class RunModel {
public:
    // The fetched files are looked at in downloadDirectory.
    explicit RunModel(std::string downloadDirectory);

    ModelEvent onStateMessage(Korvex::StateType state, const std::string& text, int value);
    ModelEvent onContentNode(const Korvex::ContentNode& node, bool flag);

    const std::vector<RunRecord>& runs() const { return runs_; }
    std::vector<const FileRecord*> filesInFlight() const;
    Totals totals() const;
    // Names of the files of the last run that were being fetched or failed,
    // and of which no fix ID of that run holds a fetched or present copy:
    // what an interrupted run leaves half-written.
    std::vector<std::string> unfinishedFiles() const;
    // Files fetched in full by any run.
    int fetchedFiles() const;
    // Declared sizes (bytes) for the files that would be fetched, which the
    // report-mode messages do not carry.
    void setWouldFetchSizes(const std::map<std::string, std::int64_t>& bytes);
    // Requested fix IDs that no run's content node names.
    std::vector<std::string> missingFixIds(const std::vector<std::string>& requested) const;

private:
    RunRecord& openRun();
    RunRecord& runForNode();
    FixIdRecord& fixId(const std::string& id);
    FileRecord& file(FixIdRecord& fix, const std::string& name);
    // "id:file..." split by the fix IDs the current run knows.
    std::vector<std::string> knownFixIds() const;
    std::pair<std::string, std::string> splitIdAndFile(const std::string& text) const;

    ModelEvent onFixIdMessage(Korvex::StateType state, const std::string& text);
    ModelEvent onFixIdResult(Korvex::StateType state, const std::string& text);
    ModelEvent onFileMessage(Korvex::StateType state, const std::string& text);
    ModelEvent onFileSize(const std::string& text);
    ModelEvent onFileProgress(const std::string& text);
    ModelEvent onFixIdProgress(const std::string& text);
    ModelEvent onRunMessage(Korvex::StateType state, const std::string& text, int value);

    std::string downloadDirectory_;
    std::vector<RunRecord> runs_;
};

const char* fixIdOutcomeName(FixIdOutcome outcome);
const char* fileOutcomeName(FileOutcome outcome);

// "7X06 / RHEL 7 x64", "any machine type / any operating system".
std::string targetDescription(const Korvex::ContentNode& node);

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

}  // namespace zvcli
