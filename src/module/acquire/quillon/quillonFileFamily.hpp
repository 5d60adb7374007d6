#pragma once

// What a Quillon worker does differently from an orv one: its transfer with
// retries on the run's kept handles, the checksum of enforced file types,
// the package error codes its files collect, and its messages.

#include <string>

#include "fileStep.hpp"
#include "presentFiles.hpp"
#include "varnelThreadSlotData.hpp"

class VarnelUpdatePackage;

namespace Korvex {

class DownloadSession;

class QuillonFileFamily {
public:
    typedef VarnelUpdatePackage Package;
    static constexpr bool kRemovesFailedFixIdFiles = true;
    static constexpr int kOwnAttempts = 3;
    static constexpr bool kResumes = true;

    explicit QuillonFileFamily(DownloadSession& session_) : session(session_) {}

    std::string expectedHash(Package* package);
    engine::MismatchLog presentMismatchLog();
    void taken(Package* package);
    std::string maskedUrl(Package* package);
    std::string fileType(Package* package);
    bool withdraw(int, Package*, VarnelFixedIdData&, const engine::FileFailure&) { return false; }
    engine::TransferOutcome transfer(int slot, Package* package, int fd, const std::string& path,
                                     const engine::AttemptRequest& request);
    bool verifyArrived(Package* package, const std::string& path, const engine::TransferOutcome& outcome,
                       engine::FileFailure& failure);
    bool fileFailed(int slot, Package* package, VarnelFixedIdData& entry, const engine::FileFailure& failure);
    void fixIdFinished(Package* package, VarnelFixedIdData& entry);

private:
    DownloadSession& session;
};

typedef engine::FileStep<VarnelThreadSlotData, QuillonFileFamily> QuillonFileStep;

// The worker of a slot of a Quillon run.
int download_pkg_thread_varnel(QuillonFileStep& step, int slot);
// The size monitor of a slot's transfer into path.
int check_filesize_thread_varnel(int slot, std::string fileName, std::string path);

}  // namespace Korvex
