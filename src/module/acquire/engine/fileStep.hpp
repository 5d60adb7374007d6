#pragma once

// The worker of either family: what one slot does with the package it was
// given. The engine holds the rules every file of every family obeys: one
// writer per name across the acquisition, what may stand at a file's path,
// the file arriving without a name (or under a private one) and given its
// name only when it is complete, as long as declared and verified, and what a failed fix ID
// leaves. The family brings the transfer, its own checks, and how a
// failure and a finished fix ID are told.
//
// Family, an object per run, provides:
//   typedef ... Package;
//   std::string expectedHash(Package*);
//   MismatchLog presentMismatchLog();           // told of a present file with another hash
//   void taken(Package*);                       // the slot took the package
//   static constexpr int kOwnAttempts;          // attempts under the default settings
//   static constexpr bool kResumes;             // its transfer can go on from an offset
//   TransferOutcome transfer(int slot, Package*, int fd, const std::string& path, const AttemptRequest&);
//                                               // one attempt into fd (the engine's to close):
//                                               // empty, or holding request.offset bytes to go
//                                               // on from; path: the file's final one, for the log
//   bool verifyArrived(Package*, path, const TransferOutcome&, FileFailure&);
//                                               // path: where the arrived bytes can be read
//   std::string maskedUrl(Package*);            // where it comes from, without secrets
//   std::string fileType(Package*);             // the service's file type, if any
//   bool withdraw(int slot, Package*, Entry&, const FileFailure&);  // true: another slot retries it
//   bool fileFailed(int slot, Package*, Entry&, const FileFailure&);  // true: completed its fix ID
//   void fixIdFinished(Package*, Entry&);       // the final message of the fix ID
//   static constexpr bool kRemovesFailedFixIdFiles;

#include <sys/stat.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "Log.hpp"
#include "acquireFacts.hpp"
#include "callbackText.hpp"
#include "curlText.hpp"
#include "fileNames.hpp"
#include "monitoredTransfer.hpp"
#include "pathRemoval.hpp"
#include "presentFiles.hpp"
#include "resultCodes.hpp"
#include "runFiles.hpp"
#include "slotThreads.hpp"
#include "sizeUnits.hpp"
#include "transferAttempts.hpp"
#include "transferControl.hpp"
#include "workerMessages.hpp"

namespace Korvex {
namespace engine {

// Why a file failed: the package error code, a text for the families that
// report one, and the family's own code where its transfer gave one.
struct FileFailure {
    int code = ERR_DOWNLOAD_FILE;
    std::string text;
    int familyCode = -1;
    long httpStatus = 0;
    // The kind and codes told to the caller; the kind is set by whoever
    // knows why (the transfer's codes, a check, the store).
    TransferFailureFacts facts;
    std::int64_t transferMilliseconds = 0;  // of a failure after the transfer began
    bool storeFailure = false;  // the file could not be stored at all
    bool withdrawable = false;  // a transfer failure another slot may retry
    std::int64_t keptBytes = 0;  // kept for the next acquisition to go on from
    std::int64_t arrivedBytes = 0;  // had arrived when it failed
};

struct TransferOutcome {
    bool ok = false;
    FileFailure failure;
    std::string receivedSha1;  // of the whole file, when the transfer took it
    AttemptEnd end = AttemptEnd::Other;
    long retryAfterSeconds = -1;  // the server's Retry-After; -1: none
    std::string validator;        // of the answer, to go on from it
};

constexpr const char* kNotAFileName = "Not a file name of the download directory";
constexpr const char* kFileNameConflict = "File name conflict";
constexpr const char* kCancelled = "The acquisition was cancelled";
// A resumed attempt that carried its file this much further does not count
// against the attempts; all attempts of a file together stay below the bound.
constexpr std::int64_t kProgressBytes = 1024 * 1024;
constexpr int kMaxAttemptsInAll = 1000;

template <class Slots, class Family>
class FileStep {
public:
    typedef typename Slots::Package Package;
    typedef typename Slots::FixedIdData Entry;

    FileStep(Family& family_, RunFiles& files_, SizeMonitorThreads& monitors_)
        : family(family_), files(files_), monitors(monitors_)
    {
    }

    // The slot's worker body.
    void operator()(int slot)
    {
        Package* package = Slots::getThreadSlotDatas()[slot].getUpdatePackage();
        try {
            handlePackage(slot, package);
        } catch (const std::exception& error) {
            KLOG(3) << "The worker of slot " << slot << " failed: " << error.what();
        }
        Slots::releaseSlot(slot);
    }

private:
    void send(StateType state, const std::string& text, int value = 0) { Slots::sendMessage(state, text, value); }

    FileOutcome outcomeOf(Package* package, FileOutcomeStatus status)
    {
        FileOutcome outcome;
        outcome.fixId = package->getUpdateId();
        outcome.fileName = package->getDownloadFilename();
        outcome.status = status;
        outcome.url = family.maskedUrl(package);
        outcome.expectedSha1 = family.expectedHash(package);
        outcome.declaredBytes = package->getSize();
        return outcome;
    }
    bool telling() const { return files.facts != nullptr; }
    void tell(const FileOutcome& outcome)
    {
        Slots::underLock([this, &outcome] { files.facts->onFileOutcome(outcome); });
    }
    // A file that failed, unless the family hands it to another slot.
    bool failed(int slot, Package* package, Entry& entry, const FileFailure& failure)
    {
        if (family.withdraw(slot, package, entry, failure)) {
            return false;
        }
        if (telling()) {
            FileOutcome outcome = outcomeOf(package, FILE_OUTCOME_FAILED);
            outcome.errorCode = failure.code;
            outcome.reason = failure.text;
            outcome.httpStatus = failure.httpStatus;
            outcome.failure = failure.facts;
            if (outcome.failure.httpStatus == 0) {
                outcome.failure.httpStatus = failure.httpStatus;
            }
            if (outcome.failure.kind == FAILURE_NONE) {
                outcome.failure.kind = failure.storeFailure ? FAILURE_STORE : FAILURE_OTHER;
            }
            outcome.transferMilliseconds = failure.transferMilliseconds;
            outcome.keptBytes = failure.keptBytes;
            outcome.arrivedBytes = failure.arrivedBytes;
            tell(outcome);
        }
        return family.fileFailed(slot, package, entry, failure);
    }
    std::string counts() { return progressCounts<Slots>(); }

    void handlePackage(int slot, Package* package)
    {
        const std::string id = package->getUpdateId();
        Entry& entry = Slots::fixedIdEntry(id);
        family.taken(package);
        const bool report = Slots::getIsReport();
        if (entry.getIsFixedIdExist()) {
            if (entry.markFixedIdFinished()) {
                send(report ? STATE_REPORT_FIXID_PRESENT : STATE_FIXID_PRESENT, callback_text::join(id, counts()));
            }
            if (telling()) {
                FileOutcome outcome = outcomeOf(package, FILE_OUTCOME_PRESENT);
                outcome.actualSha1 = outcome.expectedSha1;
                tell(outcome);
            }
            return;
        }
        if (handleFile(slot, package, entry, report)) {
            finishFixId(package, entry);
        }
    }

    void finishFixId(Package* package, Entry& entry)
    {
        if (Family::kRemovesFailedFixIdFiles && !entry.getIsFixedIdDownloadSuccess()) {
            removeFailedFixIdFiles(package->getUpdateId(), entry);
        }
        family.fixIdFinished(package, entry);
    }

    void removeFailedFixIdFiles(const std::string& id, const Entry& entry)
    {
        std::vector<std::string> names;
        for (const auto& file : entry.getFixedIdFileDatas()) {
            names.push_back(file.first);
        }
        KLOG(3) << "Delete file due to some errors(see in ac_result): the files of " << zvfile::maskUserInfo(id);
        for (const std::string& name : files.removeFailedFixIdFiles(id, names)) {
            KLOG(4) << "Deleted " << files.directory() << "/" << name;
        }
    }

    // True when this file completed its fix ID.
    bool handleFile(int slot, Package* package, Entry& entry, bool report)
    {
        const std::string id = package->getUpdateId();
        const std::string file = package->getDownloadFilename();
        const std::string hash = family.expectedHash(package);
        if (entry.markFixedIdStarted()) {
            send(STATE_FIXID_BEGIN, callback_text::join(id, counts()));
        }
        if (files.owners.isConflict(file, hash)) {
            return conflict(slot, package, entry, report);
        }
        const std::string path = files.directory() + "/" + file;
        // Found present before the workers started: not hashed again. Else
        // looked at now, for a file another fix ID of the run may have
        // stored meanwhile under its name and hash.
        if (isSafeDownloadFilename(file) &&
            (entry.wasFoundPresent(file) ||
             isVerifiedPresent(path, hash, family.presentMismatchLog(),
                               package->getSize() > 0 ? package->getSize() : kAnySize))) {
            if (report) {
                return false;
            }
            const bool completed = entry.finishFileAndCheckFixedId(file, true);
            send(STATE_FILE_PRESENT, callback_text::file(id, file));
            if (telling()) {
                FileOutcome outcome = outcomeOf(package, FILE_OUTCOME_PRESENT);
                outcome.actualSha1 = hash;
                tell(outcome);
            }
            return completed;
        }
        if (report) {
            send(STATE_REPORT_FILE_NEEDED, callback_text::file(id, file));
            if (telling()) {
                tell(outcomeOf(package, FILE_OUTCOME_WOULD_FETCH));
            }
            return false;
        }
        return fetch(slot, package, entry, path);
    }

    // A name an earlier fix ID of the acquisition stores with another
    // expected hash: this one fails without touching the file.
    bool conflict(int slot, Package* package, Entry& entry, bool report)
    {
        const std::string id = package->getUpdateId();
        const std::string file = package->getDownloadFilename();
        std::string owner;
        std::string ownerHash;
        files.owners.firstOwner(file, owner, ownerHash);
        const std::string shownId = zvfile::maskUserInfo(id);
        const std::string shownOwner = zvfile::maskUserInfo(owner);
        KLOG(3) << "File name conflict: " << shownId << " lists " << file << " with SHA-1 \""
                << family.expectedHash(package) << "\", but " << shownOwner
                << " of this acquisition stores a file of that name with SHA-1 \"" << ownerHash << "\"; " << shownId
                << " fails and the file of " << shownOwner << " stays.";
        if (telling()) {
            FileOutcome outcome = outcomeOf(package, FILE_OUTCOME_CONFLICT);
            outcome.errorCode = ERR_FILE_NAME_CONFLICT;
            outcome.failure.kind = FAILURE_NAME_CONFLICT;
            outcome.reason = std::string(kFileNameConflict) + ": " + shownOwner + " of this acquisition stores " +
                             file + " with SHA-1 " + ownerHash;
            tell(outcome);
        }
        if (report) {
            return false;
        }
        send(STATE_FILE_NEEDED, callback_text::file(id, file));
        FileFailure failure;
        failure.code = ERR_FILE_NAME_CONFLICT;
        failure.text = kFileNameConflict;
        failure.facts.kind = FAILURE_NAME_CONFLICT;
        return family.fileFailed(slot, package, entry, failure);
    }

    bool fail(int slot, Package* package, Entry& entry, int code, const std::string& text, FailureKind kind,
              bool storeFailure = false, int systemError = 0)
    {
        FileFailure failure;
        failure.code = code;
        failure.text = text;
        failure.facts.kind = kind;
        failure.facts.systemError = systemError;
        failure.storeFailure = storeFailure;
        return failed(slot, package, entry, failure);
    }

    bool fetch(int slot, Package* package, Entry& entry, const std::string& path)
    {
        const std::string id = package->getUpdateId();
        const std::string file = package->getDownloadFilename();
        send(STATE_FILE_NEEDED, callback_text::file(id, file));
        if (!isSafeDownloadFilename(file)) {
            // Joined to the directory such a name would name the directory
            // itself, its parent, a file elsewhere or one of the library's
            // own: nothing is removed, created or fetched.
            KLOG(3) << "refusing to download " << zvfile::maskUserInfo(id) << ": the file name \"" << file
                    << "\" names no file in the download directory";
            return fail(slot, package, entry, ERR_GENERATE_FILE, kNotAFileName, FAILURE_REFUSED_SOURCE);
        }
        // A file or symlink at the path stays until its replacement has
        // arrived and is verified (moveIntoPlace replaces it then), so that
        // a fetch that fails costs no file. A directory at the path is the
        // user's and stays, and this file fails.
        if (isDirectoryAtPath(path)) {
            KLOG(3) << "Cannot store " << path << ": a directory stands at the path; it stays, and file " << file
                    << " of " << zvfile::maskUserInfo(id) << " fails.";
            return fail(slot, package, entry, ERR_GENERATE_FILE, "A directory stands at " + path, FAILURE_STORE,
                        false, EISDIR);
        }
        if (files.transfers.cancelled()) {
            return fail(slot, package, entry, ERR_DOWNLOAD_FILE, kCancelled, FAILURE_CANCELLED);
        }
        send(STATE_FILE_DOWNLOAD_BEGIN, callback_text::file(id, file));
        send(STATE_FILE_SIZE, callback_text::fileSize(id, file, bytesToKiB(package->getSize())));

        std::string why;
        ArrivingFile arriving;
        AttemptRequest first;
        const bool keeping = keepsWhenInterrupted(package) && openKept(package, arriving, first);
        if (!keeping && !files.partial.open(arriving, why)) {
            const int error = errno;
            KLOG(3) << "Cannot store " << path << ": " << why;
            return fail(slot, package, entry, ERR_GENERATE_FILE, "Cannot create the file in " + files.directory(),
                        FAILURE_STORE, true, error);
        }
        const auto transferStart = std::chrono::steady_clock::now();
        if (keeping) {
            first.onValidator = [this, &arriving](const std::string& validator) {
                files.partial.recordValidator(arriving, validator);
            };
        }
        TransferOutcome outcome = transferInto(slot, package, arriving, first);
        const std::int64_t milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transferStart)
                .count();
        if (!outcome.ok) {
            const std::int64_t have = fileBytes(arriving.fd());
            outcome.failure.arrivedBytes = have;
            if (keeping && have > 0 && isInterruption(outcome.end)) {
                outcome.failure.keptBytes = have;
                KLOG(3) << "Keeping " << have << " bytes of " << file << " for the next acquisition";
                PartialFiles::keep(arriving);
            } else {
                arriving.discard();
            }
            outcome.failure.transferMilliseconds = milliseconds;
            return failed(slot, package, entry, outcome.failure);
        }
        FileFailure failure;
        failure.transferMilliseconds = milliseconds;
        std::int64_t written = 0;
        if (!hasDeclaredLength(package, arriving.fd(), written, failure) ||
            !family.verifyArrived(package, arriving.path(), outcome, failure)) {
            failure.arrivedBytes = fileBytes(arriving.fd());
            arriving.discard();
            return failed(slot, package, entry, failure);
        }
        if (files.transfers.settings().syncFiles) {
            startWriteback(arriving.fd());
        }
        if (!files.partial.moveIntoPlace(arriving, file, why)) {
            const int error = errno;
            KLOG(3) << "Cannot store " << path << ": " << why;
            failure.code = ERR_GENERATE_FILE;
            failure.text = why;
            failure.facts.kind = FAILURE_STORE;
            failure.facts.systemError = error;
            failure.arrivedBytes = written;
            return failed(slot, package, entry, failure);
        }
        const bool completed = entry.finishFileAndCheckFixedId(file, true);
        send(STATE_FILE_SUCCESS, callback_text::file(id, file));
        send(STATE_FILE_DONE, callback_text::file(id, file));
        if (telling()) {
            FileOutcome fetched = outcomeOf(package, FILE_OUTCOME_FETCHED);
            fetched.bytesWritten = written;
            fetched.actualSha1 = outcome.receivedSha1;
            fetched.transferMilliseconds = milliseconds;
            tell(fetched);
        }
        return completed;
    }

    // Whether an interrupted transfer of the package keeps its bytes for the
    // next acquisition: a large file of a family that can go on from them.
    bool keepsWhenInterrupted(Package* package) const
    {
        const TransferSettings& settings = files.transfers.settings();
        return Family::kResumes && settings.attempts > 0 && settings.resume &&
               settings.keepInterruptedAboveBytes > 0 && package->getSize() > settings.keepInterruptedAboveBytes;
    }

    // The package's kept file, and where its first attempt starts.
    bool openKept(Package* package, ArrivingFile& arriving, AttemptRequest& first)
    {
        std::string why;
        std::int64_t have = 0;
        if (!files.partial.openKept(arriving, family.expectedHash(package), package->getSize(), have,
                                    first.validator, why)) {
            KLOG(3) << "File " << package->getDownloadFilename() << " arrives without a kept file: " << why;
            return false;
        }
        if (have > 0) {
            first.offset = have;
            KLOG(3) << "File " << package->getDownloadFilename() << ": going on from the " << have
                    << " bytes an earlier acquisition kept";
        } else {
            first.validator.clear();
        }
        return true;
    }

    // What ends a transfer before its file is whole without anything wrong
    // with the bytes that did arrive.
    static bool isInterruption(AttemptEnd end)
    {
        return end == AttemptEnd::Cancelled || end == AttemptEnd::TimedOut || end == AttemptEnd::ReceiveError ||
               end == AttemptEnd::Cut || end == AttemptEnd::ServerBusy;
    }

    // The family's transfer, writing into the arriving file while the
    // slot's monitor watches it grow, attempt after attempt as the
    // acquisition's rule allows, the first as asked.
    TransferOutcome transferInto(int slot, Package* package, const ArrivingFile& arriving, AttemptRequest request)
    {
        const std::string file = package->getDownloadFilename();
        const std::string path = files.directory() + "/" + file;
        MonitoredTransfer<Slots> monitor(monitors, slot, file, arriving.path());
        TransferControl& control = files.transfers;
        const AttemptRule rule(control.settings(), Family::kOwnAttempts);
        request.control = &control;
        TransferOutcome outcome;
        // An attempt that carried a resumed file at least kProgressBytes
        // further does not count against the attempts: a link cut every few
        // MiB still delivers a file of hundreds. Bounded in all by
        // kMaxAttemptsInAll. One that brought any new bytes goes on at once:
        // the link was cut, the server is not asking for a pause, and a wait
        // would only leave the worker idle.
        int counted = 0;
        std::int64_t furthest = 0;
        for (int attempt = 1;; ++attempt) {
            outcome = family.transfer(slot, package, arriving.fd(), path, request);
            if (outcome.ok) {
                break;
            }
            if (control.cancelled()) {
                outcome.end = AttemptEnd::Cancelled;
                break;
            }
            logFailedAttempt(outcome.end, path);
            if (!rule.retries(outcome.end)) {
                break;
            }
            const std::int64_t from = resumeFrom(package, arriving.fd(), rule, outcome, request);
            const bool advanced = from > 0 && from >= furthest + kProgressBytes;
            const bool broughtBytes = from > furthest;
            furthest = std::max(furthest, from);
            counted += advanced ? 0 : 1;
            if (counted >= rule.attempts() || attempt >= kMaxAttemptsInAll ||
                !nextAttempt(package, arriving.fd(), from, outcome, request)) {
                break;
            }
            if (!broughtBytes && !control.pause(rule.pauseAfter(counted, outcome.retryAfterSeconds))) {
                outcome.end = AttemptEnd::Cancelled;
                break;
            }
        }
        // Ends the monitor before any report: a package handed to another
        // slot must not be watched twice.
        monitor.finish();
        if (!outcome.ok) {
            sayWhy(package, arriving.fd(), outcome);
        }
        return outcome;
    }

    static void logFailedAttempt(AttemptEnd end, const std::string& path)
    {
        if (end == AttemptEnd::TimedOut) {
            KLOG(3) << "download " << path << " timeout, retry it.";
        } else if (end == AttemptEnd::ReceiveError) {
            KLOG(3) << "failure in downloading " << path << ", retry it.";
        }
    }

    // Where the next attempt would go on from: the bytes written, when the
    // rule and the answer allow it (a busy answer to a resumed request wrote
    // nothing: the same offset again); 0 for an empty file.
    static std::int64_t resumeFrom(Package* package, int fd, const AttemptRule& rule, const TransferOutcome& outcome,
                                   const AttemptRequest& request)
    {
        const std::int64_t have = fileBytes(fd);
        const std::int64_t declared = package->getSize();
        if (outcome.end == AttemptEnd::ServerBusy && request.offset > 0 && have == request.offset) {
            return have;
        }
        if (rule.resumes(outcome.end) && !outcome.validator.empty() && have > 0 &&
            (declared <= 0 || have < declared)) {
            return have;
        }
        return 0;
    }

    // Makes the next attempt start at `from` (resumeFrom), emptying the file
    // for 0. False when the file cannot be emptied.
    static bool nextAttempt(Package* package, int fd, std::int64_t from, TransferOutcome& outcome,
                            AttemptRequest& request)
    {
        if (from > 0) {
            // A busy answer names no validator of the file: the one asked
            // with stays.
            if (!(outcome.end == AttemptEnd::ServerBusy && request.offset == from)) {
                request.validator = outcome.validator;
            }
            request.offset = from;
            KLOG(3) << "File " << package->getDownloadFilename() << ": the next attempt goes on from byte " << from;
            return true;
        }
        request.offset = 0;
        request.validator.clear();
        if (!emptyFile(fd)) {
            outcome.failure.code = ERR_GENERATE_FILE;
            outcome.failure.text = "Cannot empty the file for another attempt";
            outcome.failure.storeFailure = true;
            return false;
        }
        return true;
    }

    // The last reason in words: a cut transfer says how far it came.
    static void sayWhy(Package* package, int fd, TransferOutcome& outcome)
    {
        if (outcome.end == AttemptEnd::Cancelled) {
            outcome.failure.text = kCancelled;
            outcome.failure.withdrawable = false;
        } else if (outcome.end == AttemptEnd::Cut) {
            const std::int64_t declared = package->getSize();
            outcome.failure.text = "the connection was cut after " + sizeWords(fileBytes(fd)) +
                                   (declared > 0 ? " of " + sizeWords(declared) : std::string());
        }
    }

    static std::int64_t fileBytes(int fd)
    {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }

    // A file is as long as its package declares (when it declares a size):
    // a body cut short or longer than announced is not the package.
    static bool hasDeclaredLength(Package* package, int fd, std::int64_t& written, FileFailure& failure)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            failure.code = ERR_GENERATE_FILE;
            failure.text = "The file did not arrive";
            failure.facts.kind = FAILURE_STORE;
            return false;
        }
        written = static_cast<std::int64_t>(st.st_size);
        const std::int64_t declared = package->getSize();
        if (declared > 0 && static_cast<std::int64_t>(st.st_size) != declared) {
            failure.code = ERR_DOWNLOAD_FILE;
            failure.text = "The file has " + std::to_string(st.st_size) + " bytes, not the " +
                           std::to_string(declared) + " its package declares";
            failure.facts.kind = FAILURE_SIZE;
            KLOG(3) << "File " << package->getDownloadFilename() << ": " << failure.text;
            return false;
        }
        return true;
    }

    Family& family;
    RunFiles& files;
    SizeMonitorThreads& monitors;
};

}  // namespace engine
}  // namespace Korvex
