#pragma once

// What an orv worker does differently from a Quillon one: the client
// library's transfer (which checks the hash itself), the slot withdrawn
// when a transfer fails and other slots remain, and its messages.

#include <atomic>
#include <string>

#include "fileStep.hpp"
#include "orvThreadSlotData.hpp"
#include "presentFiles.hpp"

namespace Korvex {

class OrvFileFamily {
public:
    typedef orvl::UpdatePackage Package;
    // A failed orv fix ID keeps what it fetched.
    static constexpr bool kRemovesFailedFixIdFiles = false;
    // The library's download once, under the default settings.
    static constexpr int kOwnAttempts = 1;
    // The library goes on from an offset through its DownloadResume.
    static constexpr bool kResumes = true;

    std::string expectedHash(Package* package);
    engine::MismatchLog presentMismatchLog() { return engine::MismatchLog(); }
    void taken(Package*) {}
    std::string maskedUrl(Package* package);
    std::string fileType(Package*) { return std::string(); }
    bool withdraw(int slot, Package* package, FixedIdData& entry, const engine::FileFailure& failure);
    engine::TransferOutcome transfer(int slot, Package* package, int fd, const std::string& path,
                                     const engine::AttemptRequest& request);
    bool verifyArrived(Package*, const std::string&, const engine::TransferOutcome&, engine::FileFailure&)
    {
        return true;
    }
    bool fileFailed(int slot, Package* package, FixedIdData& entry, const engine::FileFailure& failure);
    void fixIdFinished(Package* package, FixedIdData& entry);
    // Whether a file of this run could not be stored: the run then ends
    // with RUN_FILE_ERROR, as a Quillon run does.
    bool storeFailed() const { return storeFailed_.load(); }

private:
    std::atomic<bool> storeFailed_{false};
};

typedef engine::FileStep<ThreadSlotData, OrvFileFamily> OrvFileStep;

// The worker of a slot of an orv run.
int download_pkg_thread(OrvFileStep& step, int slot);
// The size monitor of a slot's transfer into path.
int check_filesize_thread(int slot, std::string fileName, std::string path);

}  // namespace Korvex
