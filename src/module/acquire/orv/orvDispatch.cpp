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
#include "contentNodeRecords.hpp"
#include "fileChecksum.hpp"
#include "orvThreadSlotData.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "slotWorkers.hpp"
#include "varnelFileNames.hpp"

namespace Korvex {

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

void addToContentNode(engine::ContentNodeRecords& records, const orvl::UpdatePackage* package)
{
    const std::string* component = package->getExtendedAttributes().component;
    records.addFile(package->getUpdateId(), component != nullptr ? *component : std::string("Undefined"),
                    package->getDescription(), package->getSize() / 1024);
}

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

bool AcquireManagerImp::checksumMatches(const std::string& path, const std::string& expected)
{
    // A package without a hash proves nothing about a file on disk, not even
    // a missing one: it is fetched.
    return !expected.empty() && getFileCheckSum(path) == expected;
}

void AcquireManagerImp::buildFixedIdTable(const PackageList& packages)
{
    Slots::FixedIdMap& table = Slots::getFixedIdDatas();
    table.clear();
    for (orvl::UpdatePackage* package : packages) {
        package->setDownloadPathname(settings.downloadPath);
        const std::string id = package->getUpdateId();
        const std::string name = package->getDownloadFilename();
        const std::string path = package->getDownloadPathname() + "/" + name;
        Slots::FixedIdMap::iterator entry = table.find(id);
        if (entry == table.end()) {
            entry = table.emplace(id, FixedIdData()).first;
        }
        // A name that is no file of the directory is never taken as present.
        bool present = isSafeDownloadFilename(name) && checksumMatches(path, getChecksum(package));
        entry->second.addFixedIdFileData(name, static_cast<long>(convertBytetoKByte(package->getSize())), present);
        if (!present) {
            entry->second.setIsFixedIdExist(false);
        }
        if (hasSuffix(name, ".xml")) {
            xmlFiles.insert(name);
        }
    }
}

ContentNode AcquireManagerImp::buildContentNode(const PackageList& packages, const std::string& machineType,
                                                const std::string& osName) const
{
    ContentNode node;
    node.machineType = machineType;
    node.operatingSystem = osName;
    node.fixIdCount = static_cast<std::int32_t>(Slots::getFixedIdDatas().size());
    engine::ContentNodeRecords records(node);
    for (const orvl::UpdatePackage* package : packages) {
        if (!isErrorState(package)) {
            addToContentNode(records, package);
        }
    }
    return node;
}

int AcquireManagerImp::dispatchRun(PackageList& packages, orvl::UpdateOrderContext& context,
                                   orvl::UpdateOrderContext* prerequisites, engine::SlotWorkers& workers,
                                   const std::string& machineType, std::pair<OSTypeEnum, ArchTypeEnum> os,
                                   AcquireType type, bool report)
{
    const bool byTarget = type == ACQUIRE_BY_TARGET;
    const std::string osName = byTarget ? getOSTypeString(os) : OSNAME_NONE;
    buildFixedIdTable(packages);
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
    const std::size_t fixIdCount = Slots::getFixedIdDatas().size();
    const std::string count = std::to_string(fixIdCount);
    if (byTarget) {
        sendState(report ? STATE_REPORT_TARGET_COUNT : STATE_TARGET_COUNT,
                  callback_text::targetCount(machineType, osName, static_cast<std::int64_t>(fixIdCount)));
    }
    if (settings.updateType == UPDATES_TOOLS) {
        sendState(STATE_UPDATES_KIND_COUNT, "updates:tools:" + count);
    } else if (settings.updateType == UPDATES_ESXI) {
        sendState(STATE_UPDATES_KIND_COUNT, "updates:VMWare ESXi:" + count);
    }

    Slots::initThreadSlotDatas();
    Slots::initPackagesCache(packages);
    // Every package is fetched through the first context, also those of the
    // prerequisite order.
    Slots::setUpdateOrderContext(&context);
    Slots::setAcquireCallback(settings.callback);
    Slots::setIsReport(report);
    Slots::setAcquireType(type);
    Slots::setAllDownloadSucceed(true);
    engine::dispatchPackages<Slots>(workers);

    closeContexts(context, prerequisites);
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
