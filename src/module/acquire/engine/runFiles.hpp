#pragma once

// What one acquisition (one StartDownload, all its runs) knows of its
// download directory: which fix IDs own which names, and the private
// directory its files arrive in. Made by the acquisition and handed to its
// workers; nothing of it outlives the acquisition.

#include <atomic>
#include <string>
#include <vector>

#include "acquireFacts.hpp"
#include "fileOwners.hpp"
#include "partialFiles.hpp"
#include "presentScan.hpp"
#include "transferControl.hpp"

namespace Korvex {
namespace engine {

class RunFiles {
public:
    // facts_: where the files' facts go; null: nowhere. cancelled: the
    // caller's flag that stops the acquisition; null: none.
    explicit RunFiles(const std::string& downloadDirectory_, AcquireFactsIfc* facts_ = nullptr,
                      const TransferSettings& transferSettings = TransferSettings(),
                      const std::atomic<bool>* cancelled = nullptr)
        : facts(facts_), partial(downloadDirectory_), transfers(transferSettings, cancelled),
          downloadDirectory(downloadDirectory_)
    {
    }
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    const std::string& directory() const { return downloadDirectory; }

    // Removes what a failed fix ID leaves: exactly its own file names
    // (regular files or symlinks), never a name another fix ID of the
    // acquisition owns. Returns the names removed.
    std::vector<std::string> removeFailedFixIdFiles(const std::string& fixId, const std::vector<std::string>& names);

    AcquireFactsIfc* facts;
    FileOwners owners;
    // The directory's files hashed while the first query is in flight;
    // started by the acquisition once it holds the directory.
    PresentScan ahead;
    PartialFiles partial;
    TransferControl transfers;

private:
    std::string downloadDirectory;
};

}  // namespace engine
}  // namespace Korvex
