// One orv acquisition: the passes over machine types and operating systems,
// the order context, the prerequisite order, filters and sorting.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "Log.hpp"
#include "callbackText.hpp"
#include "curlText.hpp"
#include "acquireImp.hpp"
#include "acquireStrings.hpp"
#include "orvExceptionCodes.hpp"
#include "orvOrderRequest.hpp"
#include "directoryLock.hpp"
#include "orvFileFamily.hpp"
#include "orvThreadSlotData.hpp"
#include "partialFiles.hpp"
#include "runFiles.hpp"
#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "slotWorkers.hpp"
#include "fileNames.hpp"

namespace Korvex {
namespace {

typedef ThreadSlotData Slots;
typedef std::vector<orvl::UpdatePackage*> PackageList;

const char* const kProductRoot = "harth/plexon";

// The worker tables exist once per process: whole orv runs are serialised so
// that two managers used from two threads cannot corrupt them.
boost::mutex& orvRunMutex()
{
    static boost::mutex mutex;
    return mutex;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (contains(text, part)) {
            return true;
        }
    }
    return false;
}

bool endsWith(const std::string& name, const char* suffix)
{
    return hasSuffix(name, suffix);
}

// Drops the matching pointers and keeps the others in their order. The packages themselves are not
// deleted; the list does not own them.
template <class Predicate>
void removeIf(PackageList& packages, Predicate drop)
{
    packages.erase(std::remove_if(packages.begin(), packages.end(), drop), packages.end());
}

// Platform names the order's filter accepts for one operating system. "RHEL 7" gives "RHEL 7" and
// "RHEL 7 x64", plus "NONE" when the latest updates are wanted. An empty list means that no filter
// is set.
std::vector<std::string> filterNames(const std::string& p, bool latest)
{
    std::string p64 = contains(p, "x64") ? std::string() : p + " x64";
    std::vector<std::string> names;
    // Any Windows release maps to this one name, which is why StartDownload needs just one Windows
    // pass per machine type.
    if (contains(p, "Windows")) {
        names = {"Windows 2012 R2"};
    } else if (contains(p, "RHEL") || contains(p, "SLES")) {
        names = {p, p64};
    } else if (contains(p, "VMware")) {
        names = {p, p64, "VMware ESXi 4", "VMware ESXi 4 x64", "VMware 5", "VMware 5 x64", "VMware ESXi 5.5",
                 "VMware ESXi 5.5 x64", "VMware ESXi 6", "VMware ESXi 6 x64"};
    } else {
        return names;
    }
    if (latest) {
        names.push_back("NONE");
    }
    return names;
}

// One filter: an Or of platform comparisons; the records live until the
// call that copies them returns.
void setPlatformFilter(orvl::UpdateOrderContext& context, const std::vector<std::string>& names)
{
    // Sized up front because the Or keeps pointers to the elements; a vector that grew in the loop
    // would move them.
    std::vector<orvl::protocolUpdateOrderFilter__PlatformComparison> comparisons(names.size());
    orvl::protocolUpdateOrderFilter__Or any;
    for (size_t i = 0; i < names.size(); ++i) {
        comparisons[i].platform = names[i];
        comparisons[i].comparison = 0;
        any.children.push_back(&comparisons[i]);
    }
    orvl::protocolUpdateOrderFilter__Filter filter;
    filter.root = &any;
    context.setInclusionFilters(std::vector<orvl::protocolUpdateOrderFilter__Filter*>(1, &filter));
}

bool isErrorState(const orvl::UpdatePackage* package)
{
    return package->getState().getValue() == orvl::UpdatePackageState::ERROR_STATE.getValue();
}

}  // namespace

void AcquireManagerImp::sendState(StateType state, const std::string& text, int value)
{
    if (settings.callback != nullptr) {
        settings.callback->onStateMessage(state, text, value);
    }
}

// Puts the prefix in front of IDs that lack it, in place. A second call changes nothing, so
// settings.fixIds may pass through here on each run. An ID shorter than the prefix compares
// unequal and gets it too.
void AcquireManagerImp::checkFixIds(std::vector<std::string>& ids)
{
    for (std::string& id : ids) {
        if (id.compare(0, STR_PTF_PREFIX.size(), STR_PTF_PREFIX) != 0) {
            id = STR_PTF_PREFIX + id;
        }
    }
}

void AcquireManagerImp::orderRequest(OrvOrderRequest& request, const std::string& machineType,
                                     std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type)
{
    if (!settings.submitterName.empty() && !settings.submitterVersion.empty()) {
        request.hasSubmitter = true;
        request.submitter.name = settings.submitterName;
        request.submitter.version = settings.submitterVersion;
    }
    request.dataPort.transports.assign(1, orvl::protocol__Transport__HTTPS);
    request.delivery.priority = &request.deliveryPriority;
    request.delivery.packaging = &request.deliveryPackaging;
    request.delivery.dataPort = &request.dataPort;

    std::string platform;
    if (type == ACQUIRE_BY_TARGET) {
        request.updateIds.assign(1, settings.isLatest ? "all" : STR_SUP_LATEST);
        request.subject.productPath =
            machineType == "all" ? std::string(kProductRoot) : std::string(kProductRoot) + "/" + machineType;
        platform = getOSTypeString(os);
    } else {
        // The prefixed IDs stay in the settings, where GetFixIds sees them.
        changeSettings([this](AcquireSettings& s) { checkFixIds(s.fixIds); });
        request.updateIds = settings.fixIds;
        request.subject.productPath = kProductRoot;
    }
    if (!settings.subjectVersion.empty()) {
        request.subject.version = settings.subjectVersion;
    }
    if (type == ACQUIRE_BY_TARGET && !containsAny(platform, {"RHEL", "VMware", "SLES", "Windows"}) &&
        platform != OSNAME_ALL && platform != OSNAME_NONE) {
        request.subject.platform = platform;
    }
    if (type == ACQUIRE_BY_TARGET) {
        request.filterPlatforms = filterNames(platform, settings.isLatest);
        request.hasFilter = !request.filterPlatforms.empty();
    }
}

void AcquireManagerImp::applyOrder(orvl::UpdateOrderContext& context, const OrvOrderRequest& request)
{
    if (request.hasSubmitter) {
        context.setSubmitter(&request.submitter);
    }
    context.setIncludeData(settings.includeData);
    context.setIncludeMetaData(settings.includeMetaData);
    context.setIncludeRequisites(settings.includePrerequisite);
    // A run for the latest updates also asks for superseded ones and selects all of them; any
    // other run leaves them out.
    if (settings.isLatest) {
        context.setIncludeSupersedes(true);
        const orvl::protocolUpdateOrder__SelectSupersedes select = orvl::protocolUpdateOrder__SelectSupersedes__ALL;
        context.setSelectSupersedes(&select);
    } else {
        context.setIncludeSupersedes(false);
    }
    context.setDeliveryPreference(
        std::vector<const orvl::protocolUpdateOrder__DeliveryPreference*>(1, &request.delivery));
    context.setUpdateIds(request.updateIds);
    context.setSubject(&request.subject);
    if (request.hasFilter) {
        setPlatformFilter(context, request.filterPlatforms);
    }
}

// Places a second order for the update IDs of the first answer, this time with requisites whatever
// the setting says. No platform filter and no superseded updates are asked for. The returned
// pointers come from the context passed in, which must outlive their use.
PackageList AcquireManagerImp::orderPrerequisites(orvl::UpdateOrderContext& context, const OrvOrderRequest& request,
                                                  const PackageList& packages)
{
    context.setSubmitter(&request.submitter);
    context.setIncludeData(settings.includeData);
    context.setIncludeMetaData(settings.includeMetaData);
    context.setIncludeRequisites(true);
    context.setDeliveryPreference(
        std::vector<const orvl::protocolUpdateOrder__DeliveryPreference*>(1, &request.delivery));
    context.setSubject(&request.subject);
    // Several packages can carry the same update ID, one per file; the set asks for each ID once.
    std::set<std::string> unique;
    for (const orvl::UpdatePackage* package : packages) {
        unique.insert(package->getUpdateId());
    }
    std::vector<std::string> ids(unique.begin(), unique.end());
    checkFixIds(ids);
    context.setUpdateIds(ids);
    context.setIncludeSupersedes(false);
    KLOG(3) << "order pre-req updates start";
    context.orderUpdates();
    KLOG(3) << "order pre-req updates end";
    return context.getUpdatePackages();
}

// Narrows the ordered packages to those the run should fetch, judging mostly by parts of the file
// name. Each step only removes or reorders pointers, so the settings add up: a package must pass
// every filter that is switched on.
void AcquireManagerImp::filterPackages(PackageList& packages, const std::string& platform,
                                       std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type)
{
    typedef const orvl::UpdatePackage* P;
    if (!settings.includeData) {
        removeIf(packages, [](P p) { return !endsWith(p->getDownloadFilename(), ".xml"); });
    }
    if (settings.excludePayload) {
        removeIf(packages, [](P p) {
            const std::string name = p->getDownloadFilename();
            return !endsWith(name, ".xml") && !endsWith(name, ".chg") && !endsWith(name, ".txt");
        });
    }
    removeIf(packages, [](P p) {
        // The state is compared by address: only the library's shared ORDERED object passes, not
        // an equal copy.
        return isErrorState(p) || !p->isDownloadEnabled() || &p->getState() != &orvl::UpdatePackageState::ORDERED;
    });
    if (settings.includeFirmwareOnly) {
        removeIf(packages, [](P p) {
            return containsAny(p->getDownloadFilename(),
                               {"_dd_", "_svc_", "harth_utl_wbndi_", ".sles10", "_kav_", "_tkav_"});
        });
    }
    if (settings.excludeFirmwareOnly) {
        removeIf(packages, [](P p) {
            return containsAny(p->getDownloadFilename(), {"_fw_", "_svc_", "wbndi", ".sles10", "_kav_", "_tkav_"});
        });
    }
    if (settings.includeFirmwareAndDriver) {
        removeIf(packages, [](P p) {
            return containsAny(p->getDownloadFilename(), {"_svc_", "wbndi", ".sles10", "_kav_", "_tkav_"});
        });
    }
    if (settings.includeSuperceded && !settings.fixIds.empty()) {
        const std::string first = settings.fixIds.front();
        // Mind the direction: the package's update ID is searched for within the first requested
        // fix ID. This takes out the requested update itself and leaves the others of the answer.
        removeIf(packages, [&first](P p) { return contains(first, p->getUpdateId()); });
    }
    if (settings.updateType == UPDATES_TOOLS) {
        removeIf(packages, [](P p) {
            const std::string name = p->getDownloadFilename();
            // Names with "_tkav_2.00_" go only when they also contain ".zip"; names with
            // "_tkav_2.01_" go whatever their type.
            return (contains(name, "_tkav_2.00_") && contains(name, ".zip")) || contains(name, "_tkav_2.01_");
        });
    }
    if (containsAny(platform, {"RHEL", "SLES", "Windows", "VMware"})) {
        removeIf(packages, [](P p) { return containsAny(p->getDownloadFilename(), {"_kqm_", "_zqm_"}); });
    }
    KLOG(3) << "Sort Pkgs by fixed id size";
    // The filter by target that follows keeps the relative order, so the sorted sequence survives
    // it.
    sortPkgByFixedIdSize(packages);
    if (type == ACQUIRE_BY_TARGET) {
        std::vector<std::string> tokens;
        // A package stays when its name contains at least one token of the operating system;
        // without tokens the whole list would be emptied.
        getMatchedOSVector(os, tokens);
        removeIf(packages, [&tokens](P p) {
            const std::string name = p->getDownloadFilename();
            for (const std::string& token : tokens) {
                if (contains(name, token)) {
                    return false;
                }
            }
            return true;
        });
    }
}

int AcquireManagerImp::runOrder(std::unique_ptr<orvl::UpdateOrderContext>& context,
                                std::unique_ptr<orvl::UpdateOrderContext>& prerequisites,
                                engine::SlotWorkers& workers, OrvFileFamily& family, engine::RunFiles& files,
                                const std::string& machineType,
                                std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type, bool report)
{
    context.reset(new orvl::UpdateOrderContext());
    context->setTransferTimeout(payloadDownloadTimeout);
    context->setKeepCatalogDocument(settings.facts != nullptr && settings.facts->wantsDocuments());
    OrvOrderRequest request;
    orderRequest(request, machineType, os, type);
    applyOrder(*context, request);
    KLOG(3) << "prepare work end";
    KLOG(3) << "order update start";
    if (!catalogRefusal.empty()) {
        throw orvl::ORVException(STR_ERR_WEB_SERVICE_CALL + ": " + catalogRefusal,
                                 orvl::ORVMessage("Cmn.ServiceCallError"));
    }
    context->orderUpdates();
    tellQuery(0, std::string(), context->getCatalogDocument());
    KLOG(3) << "order update end";
    KLOG(3) << "download ordered update start";
    PackageList packages = context->getUpdatePackages();
    if (!packages.empty() && settings.isLatest) {
        prerequisites.reset(new orvl::UpdateOrderContext());
        prerequisites->setTransferTimeout(payloadDownloadTimeout);
        packages = orderPrerequisites(*prerequisites, request, packages);
    }
    const std::string platform = type == ACQUIRE_BY_TARGET ? getOSTypeString(os) : std::string();
    filterPackages(packages, platform, os, type);
    return dispatchRun(packages, *context, prerequisites.get(), workers, family, files, machineType, os, type,
                       report);
}

int AcquireManagerImp::download(std::string machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type,
                                bool report)
{
    engine::RunFiles files(settings.downloadPath, settings.facts, runTransferSettings(), &cancelled);
    return download(machineType, os, type, report, files);
}

int AcquireManagerImp::download(std::string machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type,
                                bool report, engine::RunFiles& files)
{
    KLOG(3) << "prepare work start";
    if (type == ACQUIRE_BY_TARGET) {
        sendState(report ? STATE_REPORT_TARGET_BEGIN : STATE_TARGET_BEGIN,
                  callback_text::join(machineType, getOSTypeString(os)));
    }
    if (settings.updateType == UPDATES_TOOLS) {
        sendState(STATE_UPDATES_KIND, "updates:tools");
    } else if (settings.updateType == UPDATES_ESXI) {
        sendState(STATE_UPDATES_KIND, "updates:VMWare ESXi");
    }
    // The contexts are declared before the workers, so that every worker is
    // joined before the contexts and their packages go, on every path.
    std::unique_ptr<orvl::UpdateOrderContext> context;
    std::unique_ptr<orvl::UpdateOrderContext> prerequisites;
    // Before the workers: they are joined before the monitors go.
    engine::SizeMonitorThreads monitors([](int slot, const std::string& name, const std::string& path) {
        check_filesize_thread(slot, name, path);
    });
    OrvFileFamily family;
    OrvFileStep step(family, files, monitors);
    engine::SlotWorkers workers([&step](int slot) { download_pkg_thread(step, slot); });
    int result = RUN_DOWNLOAD_FAILED;
    queryTold = false;
    try {
        result = runOrder(context, prerequisites, workers, family, files, machineType, os, type, report);
    } catch (const orvl::ORVException& error) {
        engine::waitForWorkers<Slots>(workers);
        result = orvRunFailureCode(error);
        tellQuery(result, error.getText(), std::string(), &error);
        sendState(STATE_ERROR, error.getText(), result);
        KLOG(3) << "Get an Orv Exception!";
    } catch (...) {
        engine::waitForWorkers<Slots>(workers);
        sendState(STATE_ERROR, "Get an unknown exception!", RUN_DOWNLOAD_FAILED);
        KLOG(3) << "Get an unknown exception!";
        result = RUN_DOWNLOAD_FAILED;
    }
    workers.joinAll();
    Slots::setUpdateOrderContext(nullptr);
    return result;
}

void AcquireManagerImp::tellQuery(int result, const std::string& reason, const std::string& catalog,
                                  const orvl::ORVException* error)
{
    if (settings.facts == nullptr || queryTold) {
        return;
    }
    queryTold = true;
    QueryFacts facts;
    facts.endpoint = zvfile::maskUrl(catalogLocation);
    facts.result = result;
    facts.reason = zvfile::maskUserInfo(reason);
    if (error != nullptr) {
        facts.failure = orvFailureFacts(*error);
    } else if (result != RUN_SUCCESS) {
        facts.failure.kind = FAILURE_OTHER;
    }
    if (!catalog.empty() && settings.facts->wantsDocuments()) {
        facts.answer = zvfile::maskAnswerTokens(catalog);
    }
    settings.facts->onQuery(facts);
}

int AcquireManagerImp::StartDownload(const std::string& arg)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    boost::mutex::scoped_lock runLock(orvRunMutex());
    // One acquisition per root and per download directory, also across
    // processes: the client library's files and the downloads are the run's
    // alone. The root is written by every run, reports too.
    engine::DirectoryLock rootLock(arg, false, "orv root data directory");
    // Two locks of one process on one directory would wait for each other.
    const bool rootIsDownloadDirectory = engine::isSameDirectory(arg, settings.downloadPath);
    std::unique_ptr<engine::DirectoryLock> directoryLock;
    if (!rootIsDownloadDirectory) {
        directoryLock.reset(new engine::DirectoryLock(settings.downloadPath, settings.isReport));
    }
    const bool directoryHeld = rootIsDownloadDirectory ? rootLock.held() : directoryLock->held();
    if (!settings.isReport && directoryHeld) {
        engine::PartialFiles::removeStale(settings.downloadPath, settings.transfers.keptMaxAgeSeconds);
    }
    engine::RunFiles files(settings.downloadPath, settings.facts, runTransferSettings(), &cancelled);
    files.ahead.start(settings.downloadPath);
    // However the acquisition ends, a cancel made during it is spent.
    CancelSpent spent(*this);
    setupOrvConfig(arg);
    orvl::Config::setRootDataDirectory(arg);
    setupProxy();
    clearXmlFiles();
    if (!settings.fixIds.empty()) {
        return download(std::string(), std::make_pair(OS_NONE, ARCH_NONE), ACQUIRE_BY_FIXID, settings.isReport,
                        files);
    }
    if (settings.machineTypes.empty()) {
        return RUN_NOTHING_TO_ACQUIRE;
    }
    int result = settings.operatingSystems.empty() ? RUN_NOTHING_TO_ACQUIRE : RUN_SUCCESS;
    bool anySuccess = false;
    // A target without updates does not fail an acquisition another target
    // succeeded in; one whose query or files failed does, as on Quillon.
    int failure = RUN_SUCCESS;
    for (const std::string& machineType : settings.machineTypes) {
        sendState(STATE_ACQUIRE_PASS, callback_text::pass(callback_text::PASS_MACHINE_TYPE, machineType, false));
        // Every Windows release is served by one run per machine type.
        bool windowsDone = false;
        for (const std::pair<OSTypeEnum, ArchTypeEnum>& os : settings.operatingSystems) {
            bool windows = contains(getOSTypeString(os), OSNAME_WINDOWS);
            if (windows && windowsDone) {
                continue;
            }
            windowsDone = windowsDone || windows;
            if (isCancelled()) {
                return RUN_CANCELLED;
            }
            int code = download(machineType, os, ACQUIRE_BY_TARGET, settings.isReport, files);
            result = code;
            anySuccess = anySuccess || code == RUN_SUCCESS;
            if (code != RUN_SUCCESS && code != RUN_NO_APPLICABLE_UPDATES && code != RUN_FIXID_NOT_FOUND) {
                failure = code;
            }
        }
        sendState(STATE_ACQUIRE_PASS, callback_text::pass(callback_text::PASS_MACHINE_TYPE, machineType, true));
    }
    if (failure != RUN_SUCCESS) {
        return failure;
    }
    return anySuccess ? RUN_SUCCESS : result;
}

}  // namespace Korvex
