// The second half of an orv run: the fix-ID table, the content node, the
// dispatch to the workers and the run result.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Log.hpp"
#include "acquireImp.hpp"
#include "acquireStrings.hpp"
#include "callbackText.hpp"
#include "fileChecksum.hpp"
#include "orvFileFamily.hpp"
#include "orvThreadSlotData.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "runSteps.hpp"
#include "slotWorkers.hpp"

namespace Korvex {

// Turns the packages an order produced into a finished run: they are entered in the fix-ID table,
// shown to the callback, handed to the workers and summed up as one run code. dispatchRun drives
// this, and the static slot table behind Slots is the state it shares with the workers. That table
// has to be built first, since the counts sent later are read from it. The order contexts are
// closed on each return path, but not before the dispatch is over, because the transfers go
// through the first one.
void closeUOCWithoutException(orvl::UpdateOrderContext& context)
{
    try {
        context.close();
    } catch (...) {
        // Closing is best effort: the run's result is already decided.
    }
}

namespace {

typedef ThreadSlotData Slots;
typedef std::vector<orvl::UpdatePackage*> PackageList;

bool isErrorState(const orvl::UpdatePackage* package)
{
    return package->getState().getValue() == orvl::UpdatePackageState::ERROR_STATE.getValue();
}

// The first context always exists; prerequisites is null when the run has no second order. Since a
// throwing close is swallowed, a failure on the first cannot keep the second from being closed.
void closeContexts(orvl::UpdateOrderContext& context, orvl::UpdateOrderContext* prerequisites)
{
    closeUOCWithoutException(context);
    if (prerequisites != nullptr) {
        closeUOCWithoutException(*prerequisites);
    }
}

}  // namespace

std::string AcquireManagerImp::getFileCheckSum(const std::string& path)
{
    return engine::sha1OfFile(path);
}

// getFileCheckSum gives an empty string for an unreadable file, so without the emptiness test a
// missing hash would equal a missing file. The comparison is case-sensitive: expected must be
// lower-case hex.
bool AcquireManagerImp::checksumMatches(const std::string& path, const std::string& expected)
{
    // A package without a hash proves nothing about a file on disk, not even
    // a missing one: it is fetched.
    return !expected.empty() && getFileCheckSum(path) == expected;
}

ContentNode AcquireManagerImp::buildContentNode(const PackageList& packages, const std::string& machineType,
                                                const std::string& osName) const
{
    return engine::buildContentNode<Slots>(
        packages, machineType, osName, [](const orvl::UpdatePackage* package) { return !isErrorState(package); },
        [](const orvl::UpdatePackage* package) {
            const std::string* component = package->getExtendedAttributes().component;
            return component != nullptr ? *component : std::string("Undefined");
        });
}

int AcquireManagerImp::dispatchRun(PackageList& packages, orvl::UpdateOrderContext& context,
                                   orvl::UpdateOrderContext* prerequisites, engine::SlotWorkers& workers,
                                   OrvFileFamily& family, engine::RunFiles& files,
                                   const std::string& machineType, std::pair<OSTypeEnum, ArchTypeEnum> os,
                                   AcquireType type, bool report)
{
    const bool byTarget = type == ACQUIRE_BY_TARGET;
    const std::string osName = byTarget ? getOSTypeString(os) : OSNAME_NONE;
    std::set<std::string> xmlNames;
    const std::int64_t toFetch = engine::buildFixedIdTable<Slots>(packages, family, files, xmlNames);
    noteXmlFiles(xmlNames);
    if (settings.callback != nullptr) {
        settings.callback->onContentNode(buildContentNode(packages, machineType, osName), packages.empty() || !report);
    }
    if (packages.empty()) {
        sendState(STATE_ERROR, "No applicable updates available", RUN_NO_APPLICABLE_UPDATES);
        closeContexts(context, prerequisites);
        if (!byTarget) {
            KLOG(3) << "Error FixId Not Found";
            return RUN_FIXID_NOT_FOUND;
        }
        KLOG(3) << "No applicable updates available";
        return RUN_NO_APPLICABLE_UPDATES;
    }
    engine::tellRunFiles<Slots>(settings.facts, packages, family);
    engine::sendCounts(settings.callback, byTarget, report, machineType, osName, Slots::getFixedIdDatas().size(),
                       settings.updateType);
    if (!engine::hasRoomForRun(files, toFetch, report, settings.callback)) {
        closeContexts(context, prerequisites);
        return RUN_FILE_ERROR;
    }
    // Every package is fetched through the first context, also those of the
    // prerequisite order.
    engine::dispatchRun<Slots>(workers, packages, &context, settings.callback, report, type, settings.workers,
                               &files.transfers);

    closeContexts(context, prerequisites);
    if (!engine::flushRunFiles(files, report, settings.callback)) {
        return RUN_FILE_ERROR;
    }
    if (isCancelled()) {
        sendState(STATE_ERROR, engine::kCancelled, RUN_CANCELLED);
        KLOG(3) << engine::kCancelled;
        return RUN_CANCELLED;
    }
    if (family.storeFailed()) {
        // As a Quillon run: a file that could not be stored is the run's result.
        KLOG(3) << "A file could not be stored.";
        return RUN_FILE_ERROR;
    }
    if (Slots::getAllDownloadSucceed()) {
        sendState(report ? STATE_REPORT_COMPLETE : STATE_ACQUIRE_COMPLETE, std::string());
        KLOG(3) << "download ordered update end";
        return RUN_SUCCESS;
    }
    sendState(STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);
    KLOG(3) << "Download failed!";
    return RUN_DOWNLOAD_FAILED;
}

}  // namespace Korvex
