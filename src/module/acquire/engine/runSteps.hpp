#pragma once

// The steps of a run that both families take alike, between the ordered
// package list and the run result: the fix-ID table with the files already
// present, the content node, the counts, and the dispatch of the packages
// to the workers, one writer per file name.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "acquireFacts.hpp"
#include "acquireManager.hpp"
#include "contentNode.hpp"
#include "contentNodeRecords.hpp"
#include "fileNames.hpp"
#include "presentFiles.hpp"
#include "runFiles.hpp"
#include "sizeUnits.hpp"
#include "slotWorkers.hpp"

namespace Korvex {
namespace engine {

// Records per fix ID which files are already present and verified, registers
// every name with its owner, and notes the description files. Returns the
// declared bytes of the files still to fetch.
template <class Slots, class Family>
std::int64_t buildFixedIdTable(const std::vector<typename Slots::Package*>& packages, Family& family, RunFiles& files,
                       std::set<std::string>& xmlFiles)
{
    // First the names, in order (an earlier fix ID owns a name), then every
    // candidate file hashed at once, then the table in order.
    std::vector<std::string> paths(packages.size());
    std::vector<std::string> hashes(packages.size());
    std::vector<std::int64_t> sizes(packages.size(), kAnySize);
    for (size_t i = 0; i < packages.size(); ++i) {
        typename Slots::Package* package = packages[i];
        package->setDownloadPathname(files.directory());
        const std::string name = package->getDownloadFilename();
        const std::string hash = family.expectedHash(package);
        // A name that is no file of the directory is never taken as present,
        // nor a name an earlier fix ID of the acquisition stores with
        // another hash.
        const bool conflict = files.owners.add(name, package->getUpdateId(), hash);
        if (!conflict && isSafeDownloadFilename(name)) {
            paths[i] = files.directory() + "/" + name;
            hashes[i] = hash;
            if (package->getSize() > 0) {
                sizes[i] = package->getSize();
            }
        }
    }
    // The answer is in: what the scan hashed meanwhile is all it hashes.
    files.ahead.finish();
    const std::vector<bool> present =
        verifiedPresentFiles(paths, hashes, family.presentMismatchLog(), sizes, &files.ahead.hashes());

    typename Slots::FixedIdMap& table = Slots::getFixedIdDatas();
    table.clear();
    std::int64_t toFetch = 0;
    for (size_t i = 0; i < packages.size(); ++i) {
        const typename Slots::Package* package = packages[i];
        const std::string name = package->getDownloadFilename();
        if (!present[i] && package->getSize() > 0) {
            toFetch = addSizes(toFetch, package->getSize());
        }
        auto entry = table.try_emplace(package->getUpdateId()).first;
        entry->second.addFixedIdFileData(name, static_cast<long>(bytesToKiB(package->getSize())), present[i]);
        if (!present[i]) {
            entry->second.setIsFixedIdExist(false);
        }
        if (hasSuffix(name, ".xml")) {
            xmlFiles.insert(name);
        }
    }
    return toFetch;
}

// Before the first transfer of a download run, when the settings ask: the
// declared bytes still to fetch against the download directory's free space
// less the margin. False when the run cannot fit; it then fetches nothing,
// and the error (state 0, RUN_FILE_ERROR) says how much it needs and how
// much is free.
bool hasRoomForRun(const RunFiles& files, std::int64_t toFetch, bool report, AcquireCallbackIfc* callback);

// Once the workers are done: the run's files onto the device, by one syncfs
// of the download directory's file system (one journal commit for the
// whole run where a flush per file paid one each: docs/benchmark.md); none
// when the run gave no file its name. False, said through the callback,
// when the flush failed.
bool flushRunFiles(RunFiles& files, bool report, AcquireCallbackIfc* callback);

// The content node of a run: one record per fix ID of the packages the
// family counts (includes), with the component it names.
template <class Slots, class Includes, class ComponentOf>
ContentNode buildContentNode(const std::vector<typename Slots::Package*>& packages, const std::string& machineType,
                             const std::string& operatingSystem, Includes includes, ComponentOf componentOf)
{
    ContentNode node;
    node.machineType = machineType;
    node.operatingSystem = operatingSystem;
    node.fixIdCount = static_cast<std::int32_t>(Slots::getFixedIdDatas().size());
    // One record per fix ID: made in place, not grown by doubling.
    node.packages.reserve(Slots::getFixedIdDatas().size());
    ContentNodeRecords records(node);
    for (const typename Slots::Package* package : packages) {
        if (includes(package)) {
            records.addFile(package->getUpdateId(), componentOf(package), package->getDescription(),
                            package->getSize() / 1024);
        }
    }
    return node;
}

// Tells the caller's facts callback, if any, every file of the run before
// the first is handled.
template <class Slots, class Family>
void tellRunFiles(AcquireFactsIfc* facts, const std::vector<typename Slots::Package*>& packages, Family& family)
{
    if (facts == nullptr) {
        return;
    }
    std::vector<FileFacts> told;
    told.reserve(packages.size());
    for (typename Slots::Package* package : packages) {
        FileFacts file;
        file.fixId = package->getUpdateId();
        file.fileName = package->getDownloadFilename();
        file.url = family.maskedUrl(package);
        file.expectedSha1 = family.expectedHash(package);
        file.declaredBytes = package->getSize();
        file.fileType = family.fileType(package);
        told.push_back(std::move(file));
    }
    facts->onRunFiles(std::move(told));
}

// States 6 (9 in report mode) of a by-target run, then 17 for the kind of
// updates, with the number of fix IDs.
void sendCounts(AcquireCallbackIfc* callback, bool byTarget, bool report, const std::string& machineType,
                const std::string& operatingSystem, std::size_t fixIds, int updateType);

// Fills the worker tables for the run and hands the packages to the
// workers until every one is done: two workers never write one file.
template <class Slots>
void dispatchRun(SlotWorkers& workers, std::vector<typename Slots::Package*>& packages,
                 typename Slots::Context* context, AcquireCallbackIfc* callback, bool report, AcquireType type,
                 int workerSetting, const TransferControl* control = nullptr)
{
    Slots::initThreadSlotDatas(workerCount(workerSetting));
    Slots::initPackagesCache(packages);
    Slots::setUpdateOrderContext(context);
    Slots::setAcquireCallback(callback);
    Slots::setIsReport(report);
    Slots::setAcquireType(type);
    Slots::setAllDownloadSucceed(true);
    Slots::countFinishedFixedIds();
    dispatchPackagesByKey<Slots>(workers, dispatchKey<typename Slots::Package>, control);
}

}  // namespace engine
}  // namespace Korvex
