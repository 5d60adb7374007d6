// One Quillon acquisition: targets, the order, filters, dispatch to the
// download workers and the run result.

#include <cstdint>
#include <map>
#include <memory>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "acquireImpVarnel.hpp"
#include "acquireStrings.hpp"
#include "downloadSession.hpp"
#include "errorMerge.hpp"
#include "varnelDirectoryLock.hpp"
#include "varnelFileNames.hpp"
#include "varnelFileOwners.hpp"
#include "varnelPackageFilters.hpp"
#include "varnelThreadSlotData.hpp"

namespace Korvex {

// The worker threads of one run: one thread per slot, started when the slot
// is first used and kept for the run, so that handing a package to a slot is
// a wake-up rather than a thread start and join; with many small files that
// start and join had become the pace of the whole run. They are joined, never
// left behind: all of them before the run's order context goes away, also
// when the run ends by an exception.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { joinAll(); }

    // Runs the package the slot was given; the slot must be idle.
    void start(int slot)
    {
        {
            boost::mutex::scoped_lock lock(mutex);
            pending[slot] = true;
            stopping = false;
        }
        if (!threads[slot].joinable()) {
            threads[slot] = boost::thread(&WorkerThreads::serve, this, slot);
        }
        wake[slot].notify_one();
    }

    // Lets each thread finish the package it runs, then joins them all.
    void joinAll()
    {
        {
            boost::mutex::scoped_lock lock(mutex);
            stopping = true;
        }
        for (int slot = 0; slot < VarnelThreadSlotData::SLOT_COUNT; ++slot) {
            wake[slot].notify_one();
            if (threads[slot].joinable()) {
                threads[slot].join();
            }
        }
    }

private:
    void serve(int slot)
    {
        for (;;) {
            {
                boost::mutex::scoped_lock lock(mutex);
                while (!pending[slot] && !stopping) {
                    wake[slot].wait(lock);
                }
                if (!pending[slot]) {
                    return;
                }
                pending[slot] = false;
            }
            download_pkg_thread_varnel(slot);
        }
    }

    boost::thread threads[VarnelThreadSlotData::SLOT_COUNT];
    boost::mutex mutex;
    boost::condition_variable wake[VarnelThreadSlotData::SLOT_COUNT];
    bool pending[VarnelThreadSlotData::SLOT_COUNT] = {};
    bool stopping = false;
};

namespace {

typedef VarnelThreadSlotData Slots;

constexpr long kDispatchPollMs = 500;

// The worker tables exist once per process: whole runs are serialised so
// that two managers used from two threads cannot corrupt them.
boost::mutex& quillonRunMutex()
{
    static boost::mutex mutex;
    return mutex;
}

// Makes a run's download session the current one for its lifetime.
class CurrentDownloadSession {
public:
    explicit CurrentDownloadSession(DownloadSession* session) { DownloadSession::setCurrent(session); }
    ~CurrentDownloadSession() { DownloadSession::setCurrent(nullptr); }
    CurrentDownloadSession(const CurrentDownloadSession&) = delete;
    CurrentDownloadSession& operator=(const CurrentDownloadSession&) = delete;
};

bool anySlotBusy()
{
    VarnelThreadSlotData* slots = Slots::getVarnelThreadSlotDatas();
    for (int i = 0; i < Slots::SLOT_COUNT; ++i) {
        if (slots[i].getIsAvailable() && !slots[i].getIsIdle()) {
            return true;
        }
    }
    return false;
}

// The first queued package whose file name no busy slot is handling, or
// null: two workers never write one path (fix IDs often share a file). The
// names of slots that are idle again are forgotten first.
VarnelUpdatePackage* nextDispatchable(std::string (&names)[Slots::SLOT_COUNT], const bool (&idle)[Slots::SLOT_COUNT])
{
    bool anyBusyName = false;
    for (int i = 0; i < Slots::SLOT_COUNT; ++i) {
        if (idle[i]) {
            names[i].clear();
        }
        anyBusyName = anyBusyName || !names[i].empty();
    }
    for (size_t index = 0;; ++index) {
        VarnelUpdatePackage* package = Slots::getPackageFromChache(index);
        if (package == nullptr || !anyBusyName) {
            return package;
        }
        const std::string key = package->getDownloadFilename() + "/";
        bool busy = false;
        for (const std::string& held : names) {
            busy = busy || held == key;
        }
        if (!busy) {
            return package;
        }
    }
}

// Hands the queued packages to free slots and returns when every worker has
// finished. A freed slot wakes the loop at once; the poll period only bounds
// the wait.
void dispatchPackages(WorkerThreads& workers)
{
    // The file name each slot was given, until the slot is idle again.
    std::string names[Slots::SLOT_COUNT];
    for (;;) {
        unsigned long generation = Slots::getSlotGeneration();
        if (Slots::getPackageCacheSize() > 0) {
            bool idle[Slots::SLOT_COUNT];
            int slot = Slots::snapshotIdleSlots(idle);
            VarnelUpdatePackage* package = slot >= 0 ? nextDispatchable(names, idle) : nullptr;
            if (package != nullptr) {
                VarnelThreadSlotData& data = Slots::getVarnelThreadSlotDatas()[slot];
                // Never empty for a dispatched package: an empty name marks
                // a slot without a name held.
                names[slot] = package->getDownloadFilename() + "/";
                data.setIsIdle(false);
                data.setVarnelUpdatePackage(package);
                data.setIsCheckDownloadedSize(true);
                workers.start(slot);
                Slots::removePackageFromCache(package);
                continue;
            }
        } else if (!anySlotBusy()) {
            workers.joinAll();
            return;
        }
        Slots::waitForSlotChange(generation, kDispatchPollMs);
    }
}

void sendState(AcquireCallbackIfc* callback, StateType state, const std::string& text, int value = 0)
{
    if (callback != nullptr) {
        callback->onStateMessage(state, text, value);
    }
}

// Query type of a by-fix-ID order: the bundle tool's own fix IDs are asked
// for as "WBND", everything else as "SUP".
std::string fixIdQueryType(const std::vector<std::string>& fixIds)
{
    if (!fixIds.empty() && boost::algorithm::istarts_with(fixIds.front(), "vrnly_utl_wbnd_")) {
        return "WBND";
    }
    return "SUP";
}

std::string targetText(const TargetInfo& target, const std::string& countryCode)
{
    std::string text = target.machineType + ":" + target.operatingSystem;
    if (!target.serialNumber.empty() || !countryCode.empty()) {
        text += ":" + countryCode + ":" + target.serialNumber;
    }
    return text;
}

void addToContentNode(ContentNode& node, const VarnelUpdatePackage* package)
{
    const std::string id = package->getUpdateId();
    const std::string description = package->getDescription();
    bool installXml = description.find("(InstallXML)") != std::string::npos;
    std::int64_t sizeKiB = package->getSize() / 1024;
    for (_PACKAGEDATA& record : node.packages) {
        if (record.fixId == id) {
            if (installXml) {
                record.description = description;
            }
            record.sizeKiB += sizeKiB;
            return;
        }
    }
    _PACKAGEDATA record;
    record.component = package->getComponent().empty() ? std::string("Undefined") : package->getComponent();
    record.fixId = id;
    record.description = installXml ? description : std::string("null");
    record.status = "Not Started";
    record.sizeKiB = sizeKiB;
    node.packages.push_back(record);
}

}  // namespace

void VarnelAcquireManagerImp::setUpOrderContext(VarnelUpdateOrderContext& context, const std::string& countryCode,
                                                const TargetInfo& target, AcquireType type)
{
    if (proxy.enabled) {
        context.setProxy(proxy.host, proxy.user, proxy.password, proxy.port, proxy.proxyCACert, proxy.protocol,
                         proxy.proxyInsecure);
    }
    context.SetTimeout(payloadDownloadTimeout);
    context.setIncludeData(GetIncludeData());
    context.setIncludeMetaData(GetIncludeMetaData());
    context.setIncludeRequisites(GetIncludePrerequisite());
    if (isNosupersede) {
        context.setIncludeSupersedes(false);
    } else {
        context.setIncludeSupersedes(true);
        context.setSelectSupersedes(includeSuperceded ? 2 : 3);
    }
    if (isPreview) {
        context.setRestriction("preview");
    }
    if (!previewUser.empty()) {
        context.setPreviewAccount(previewUser, previewPassword);
    }
    if (type == ACQUIRE_BY_TARGET) {
        context.setQueryType(GetIsLatest() ? "SUP" : "WBND");
        context.setTargetInfos(std::vector<TargetInfo>(1, target));
    } else {
        context.setTargetInfos(std::vector<TargetInfo>(1, target));
        context.setQueryType(fixIdQueryType(GetFixIds()));
        context.setUpdateIds(GetFixIds());
    }
    context.SetInsecure(insecure);
    if (!caCert.empty()) {
        context.setCACert(caCert);
    }
    context.setCountryCode(countryCode);
    if (!category.empty()) {
        context.setCategory(category);
    }
}

VarnelFilterOptions VarnelAcquireManagerImp::filterOptions(const TargetInfo& target, AcquireType type) const
{
    VarnelFilterOptions options;
    options.includeData = GetIncludeData();
    options.excludePayload = excludePayload;
    options.includeFirmwareOnly = GetIncludeFirmwareOnly();
    options.excludeFirmwareOnly = GetExcludeFirmwareOnly();
    options.includeFirmwareAndDriver = GetIncludeFirmwareAndDriver();
    options.includeSupercedeOnly = GetIncludeSupercedeOnly();
    options.fixIds = GetFixIds();
    options.updateType = GetUpdateType();
    options.operatingSystem = target.operatingSystem;
    options.isLatest = GetIsLatest();
    options.acquireType = type;
    return options;
}

// Records per fix ID which files are already present and verified, and
// notes the description files.
void VarnelAcquireManagerImp::buildFixedIdTable(const std::vector<VarnelUpdatePackage*>& packages)
{
    std::map<std::string, VarnelFixedIdData>& table = Slots::getVarnelFixedIdDatas();
    table.clear();
    for (VarnelUpdatePackage* package : packages) {
        package->setDownloadPathname(downloadPath);
        const std::string id = package->getUpdateId();
        const std::string name = package->getDownloadFilename();
        const std::string path = package->getDownloadPathname() + "/" + name;
        std::map<std::string, VarnelFixedIdData>::iterator entry = table.find(id);
        if (entry == table.end()) {
            entry = table.insert(std::make_pair(id, VarnelFixedIdData())).first;
            entry->second.setErrorCode(ERR_SUCCESS, true);
        }
        // A name that is no file of the directory is never taken as present,
        // nor is a missing file or one without an expected hash, nor a name
        // an earlier fix ID of the acquisition stores with another hash.
        bool conflict = VarnelFileOwners::add(package);
        bool present = !conflict && isSafeDownloadFilename(name) &&
                       isVerifiedPresent(path, getVarnelUpdatePackageChecksum(package));
        entry->second.addVarnelFixedIdFileData(name, static_cast<long>(convertBytetoKByteVarnel(package->getSize())),
                                               present);
        if (!present) {
            entry->second.setIsFixedIdExist(false);
        }
        if (hasSuffix(name, ".xml")) {
            xmlFiles.insert(name);
        }
    }
}

ContentNode VarnelAcquireManagerImp::buildContentNode(const std::vector<VarnelUpdatePackage*>& packages,
                                                      const TargetInfo& target) const
{
    ContentNode node;
    node.machineType = target.machineType;
    node.operatingSystem = target.operatingSystem.empty() ? OSNAME_NONE : target.operatingSystem;
    node.fixIdCount = static_cast<std::int32_t>(Slots::getVarnelFixedIdDatas().size());
    for (const VarnelUpdatePackage* package : packages) {
        if (package->getErrorCode() == 0) {
            addToContentNode(node, package);
        }
    }
    return node;
}

void VarnelAcquireManagerImp::sendCounts(const TargetInfo& target, AcquireType type, bool report)
{
    std::string count = std::to_string(Slots::getVarnelFixedIdDatas().size());
    if (type == ACQUIRE_BY_TARGET) {
        sendState(callback, report ? STATE_REPORT_TARGET_COUNT : STATE_TARGET_COUNT,
                  target.machineType + ":" + target.operatingSystem + ":" + count);
    }
    if (GetUpdateType() == UPDATES_TOOLS) {
        sendState(callback, STATE_UPDATES_KIND_COUNT, "updates:tools:" + count);
    } else if (GetUpdateType() == UPDATES_ESXI) {
        sendState(callback, STATE_UPDATES_KIND_COUNT, "updates:VMWare ESXi:" + count);
    }
}

int VarnelAcquireManagerImp::runResult(bool report, bool missingFixIds)
{
    if (packageFileFailed) {
        return RUN_FILE_ERROR;
    }
    if (Slots::getAllDownloadSucceed()) {
        sendState(callback, report ? STATE_REPORT_COMPLETE : STATE_ACQUIRE_COMPLETE, std::string());
        KLOG(3) << "download ordered update end";
        return missingFixIds ? RUN_SUCCESS_SOME_FIXIDS_MISSING : RUN_SUCCESS;
    }
    sendState(callback, STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);
    KLOG(3) << "Download failed!";
    return RUN_DOWNLOAD_FAILED;
}

int VarnelAcquireManagerImp::orderAndDispatch(VarnelUpdateOrderContext& context, WorkerThreads& workers,
                                              const std::string& countryCode, const TargetInfo& target,
                                              AcquireType type, bool report)
{
    setUpOrderContext(context, countryCode, target, type);
    KLOG(3) << "order update start";
    int order = context.orderUpdates();
    if (orderCodeToRunResult(order) != RUN_SUCCESS) {
        return orderCodeToRunResult(order);
    }
    bool missingFixIds = order == ERR_NO_PACKAGE_FOR_SOME_FIXIDS;
    KLOG(3) << "order update end";
    KLOG(3) << "download ordered update start";
    std::vector<VarnelUpdatePackage*> packages = context.getVarnelUpdatePackages();
    filterVarnelPackages(packages, filterOptions(target, type));
    KLOG(3) << "Sort Pkgs by fixed id size";
    sortPkgByFixedIdSizeVarnel(packages);

    buildFixedIdTable(packages);
    if (callback != nullptr) {
        callback->onContentNode(buildContentNode(packages, target), packages.empty() || !report);
    }
    if (packages.empty()) {
        if (type == ACQUIRE_BY_FIXID) {
            KLOG(3) << "Error FixId Not Found";
            return RUN_FIXID_NOT_FOUND;
        }
        sendState(callback, STATE_ERROR, "No applicable updates available", RUN_NO_APPLICABLE_UPDATES);
        KLOG(3) << "No applicable updates available";
        return RUN_NO_APPLICABLE_UPDATES;
    }
    sendCounts(target, type, report);

    Slots::initVarnelThreadSlotDatas();
    Slots::initPackagesCache(packages);
    Slots::setVarnelUpdateOrderContext(&context);
    Slots::setAcquireCallback(callback);
    Slots::setIsReport(report);
    Slots::setAcquireType(type);
    Slots::setAllDownloadSucceed(true);
    dispatchPackages(workers);
    return runResult(report, missingFixIds);
}

int VarnelAcquireManagerImp::download(const std::string& countryCode, const TargetInfo& target, AcquireType type,
                                      bool report)
{
    KLOG(3) << "prepare work start with acquireType is " << type;
    if (type == ACQUIRE_BY_TARGET) {
        sendState(callback, report ? STATE_REPORT_TARGET_BEGIN : STATE_TARGET_BEGIN, targetText(target, countryCode));
    }
    // Declared before the workers so that they are joined before the
    // context and its packages go away, on every path.
    std::unique_ptr<VarnelUpdateOrderContext> context(new VarnelUpdateOrderContext());
    DownloadSession session;
    CurrentDownloadSession current(&session);
    WorkerThreads workers;
    int result = RUN_DOWNLOAD_FAILED;
    try {
        result = orderAndDispatch(*context, workers, countryCode, target, type, report);
    } catch (...) {
        workers.joinAll();
        sendState(callback, STATE_ERROR, "Get an unknown exception!", RUN_DOWNLOAD_FAILED);
        KLOG(3) << "Get an unknown exception!";
        result = RUN_DOWNLOAD_FAILED;
    }
    Slots::setVarnelUpdateOrderContext(nullptr);
    return result;
}

void VarnelAcquireManagerImp::handleTargetInfo(std::vector<std::string>& machineTypes,
                                               std::vector<std::pair<OSTypeEnum, ArchTypeEnum> >& operatingSystems,
                                               std::vector<std::string>& serialNumbers,
                                               std::vector<TargetInfo>& targets)
{
    if (machineTypes.empty()) {
        machineTypes.push_back(std::string());
    }
    if (operatingSystems.empty()) {
        operatingSystems.push_back(std::make_pair(OS_ALL, ARCH_NONE));
    }
    if (serialNumbers.empty()) {
        serialNumbers.push_back(std::string());
    }
    for (const std::pair<OSTypeEnum, ArchTypeEnum>& os : operatingSystems) {
        std::string osName = getOSTypeString(os);
        if (osName == OSNAME_ALL) {
            osName.clear();
        }
        for (const std::string& serial : serialNumbers) {
            std::string::size_type colon = serial.find(':');
            if (colon != std::string::npos) {
                targets.push_back(TargetInfo{serial.substr(0, colon), osName, serial.substr(colon + 1)});
                continue;
            }
            for (const std::string& machineType : machineTypes) {
                bool any = machineType == "all" || machineType == "ALL";
                targets.push_back(TargetInfo{any ? std::string() : machineType, osName, serial});
            }
        }
    }
}

int VarnelAcquireManagerImp::StartDownload(const std::string& /*arg*/)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    boost::mutex::scoped_lock runLock(quillonRunMutex());
    // One acquisition per download directory, also across processes; a
    // report only reads and shares the directory with other reports.
    DownloadDirectoryLock directoryLock(downloadPath, GetIsReport());
    VarnelFileOwners::reset();
    std::vector<TargetInfo> targets;
    handleTargetInfo(machineTypes, operatingSystems, serialNumbers, targets);
    if (countryCodes.empty()) {
        countryCodes.push_back(std::string());
    }
    int result = RUN_SUCCESS;
    bool byTarget = fixIds.empty();
    for (const std::string& country : countryCodes) {
        std::string pass = "Acquiring WBND for CountryCode =" + country;
        if (byTarget) {
            sendState(callback, STATE_ACQUIRE_PASS, pass + " - START");
        }
        for (const TargetInfo& target : targets) {
            int code = download(country, target, byTarget ? ACQUIRE_BY_TARGET : ACQUIRE_BY_FIXID, GetIsReport());
            if (code != RUN_SUCCESS) {
                result = code;
            }
        }
        if (byTarget) {
            sendState(callback, STATE_ACQUIRE_PASS, pass + " - END");
        }
    }
    return result;
}

}  // namespace Korvex
