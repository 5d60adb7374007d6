// One Quillon acquisition: targets, the order, filters, dispatch to the
// download workers and the run result.

#include <cstdint>
#include <map>
#include <memory>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/thread/mutex.hpp>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "acquireImpVarnel.hpp"
#include "acquireStrings.hpp"
#include "callbackText.hpp"
#include "codeMapping.hpp"
#include "configItems.hpp"
#include "directoryLock.hpp"
#include "downloadSession.hpp"
#include "partialFiles.hpp"
#include "quillonFileFamily.hpp"
#include "quillonTransfer.hpp"
#include "runFiles.hpp"
#include "runSteps.hpp"
#include "slotWorkers.hpp"
#include "varnelPackageFilters.hpp"
#include "varnelThreadSlotData.hpp"

namespace Korvex {

namespace {

// Runs an acquisition as nested loops over country codes and targets, giving each pair its own
// order context, workers and result code. StartDownload takes the locks and expands the settings
// into targets, download sets up the objects of one pass, and orderAndDispatch sends the order,
// filters and sorts the packages and hands them to the workers. Progress and errors go to the
// optional callback, query and file facts to the optional facts receiver. The workers' outcome
// comes back through the static state of Slots, which passes share, so passes must follow one
// another and runResult may only read it after dispatch.
typedef VarnelThreadSlotData Slots;

// The worker tables exist once per process: whole runs are serialised so
// that two managers used from two threads cannot corrupt them.
boost::mutex& quillonRunMutex()
{
    // A function-local static is constructed on first use, and the language makes that safe when
    // two threads arrive together.
    static boost::mutex mutex;
    return mutex;
}

// Accepts a null callback, so callers need no check of their own. Messages that carry no result
// code leave value at 0.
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
    // Only the first ID decides, whatever its letter case: a list starting with
    // "VRNLY_UTL_WBND_10" is queried as "WBND" even if other IDs follow, and an empty list gives
    // "SUP".
    if (!fixIds.empty() && boost::algorithm::istarts_with(fixIds.front(), "vrnly_utl_wbnd_")) {
        return "WBND";
    }
    return "SUP";
}

std::string targetText(const TargetInfo& target, const std::string& countryCode)
{
    return callback_text::target(target.machineType, target.operatingSystem, countryCode, target.serialNumber);
}

}  // namespace

// What one run hands its workers: the slots' kept handles and monitor
// threads, the file rules of the acquisition, and the worker itself.
struct QuillonRun {
    explicit QuillonRun(engine::RunFiles& files)
        : monitors([](int slot, const std::string& name, const std::string& path) {
              // The monitor body only forwards to the size check of its slot; it captures nothing,
              // so it doesn't depend on the lifetime of this struct.
              check_filesize_thread_varnel(slot, name, path);
          }),
          family(session), step(family, files, monitors)
    {
    }
    // The order of these four members matters. Family keeps a reference to session, and step is
    // built from family and monitors, so each must be declared after what it uses. Destruction
    // runs backwards, which lets step go first and the kept handles last.
    DownloadSession session;
    engine::SizeMonitorThreads monitors;
    QuillonFileFamily family;
    QuillonFileStep step;
};


// Translates the settings into the options of one order. It must run before orderUpdates, and
// because each pass has a new context, optional values that are skipped here stay at the context's
// own defaults.
void VarnelAcquireManagerImp::setUpOrderContext(VarnelUpdateOrderContext& context, const std::string& countryCode,
                                                const TargetInfo& target, AcquireType type)
{
    if (settings.proxy.enabled) {
        context.setProxy(settings.proxy.host, settings.proxy.user, settings.proxy.password, settings.proxy.port,
                         settings.proxy.proxyCACert, settings.proxy.protocol, settings.proxy.proxyInsecure);
    }
    context.SetTimeout(quillonSettings.payloadDownloadTimeout);
    context.setLowSpeedTime(
        config_items::positiveSeconds("ACQUIRE_LOW_SPEED_SECONDS", quillon::kDefaultLowSpeedSeconds));
    context.setIncludeData(GetIncludeData());
    context.setIncludeMetaData(GetIncludeMetaData());
    context.setIncludeRequisites(GetIncludePrerequisite());
    // Excluding superseded packages wins over includeSuperceded: with both set, the selection
    // value is never passed. Otherwise superseded packages are included and includeSuperceded only
    // chooses between selection 2 and 3.
    if (quillonSettings.isNosupersede) {
        context.setIncludeSupersedes(false);
    } else {
        context.setIncludeSupersedes(true);
        context.setSelectSupersedes(settings.includeSuperceded ? 2 : 3);
    }
    if (quillonSettings.isPreview) {
        context.setRestriction("preview");
    }
    // Tested apart from isPreview, so an account can be set without the preview restriction and
    // the other way round.
    if (!quillonSettings.previewUser.empty()) {
        context.setPreviewAccount(quillonSettings.previewUser, quillonSettings.previewPassword);
    }
    // By target, the latest flag picks the query type. By fix ID, the flag plays no part here: the
    // type follows from the IDs themselves, which are sent along with the target.
    if (type == ACQUIRE_BY_TARGET) {
        context.setQueryType(GetIsLatest() ? "SUP" : "WBND");
        context.setTargetInfos(std::vector<TargetInfo>(1, target));
    } else {
        context.setTargetInfos(std::vector<TargetInfo>(1, target));
        context.setQueryType(fixIdQueryType(GetFixIds()));
        context.setUpdateIds(GetFixIds());
    }
    context.SetInsecure(quillonSettings.insecure);
    if (!quillonSettings.caCert.empty()) {
        context.setCACert(quillonSettings.caCert);
    }
    context.setCountryCode(countryCode);
    if (!quillonSettings.category.empty()) {
        context.setCategory(quillonSettings.category);
    }
}

// Gathers the filter's input by value, so the filter needs no access to the manager. The operating
// system comes from the target of this pass, which is why the options are built anew for each one.
VarnelFilterOptions VarnelAcquireManagerImp::filterOptions(const TargetInfo& target, AcquireType type) const
{
    VarnelFilterOptions options;
    options.includeData = GetIncludeData();
    options.excludePayload = settings.excludePayload;
    options.includeFirmwareOnly = GetIncludeFirmwareOnly();
    options.excludeFirmwareOnly = GetExcludeFirmwareOnly();
    options.includeFirmwareAndDriver = GetIncludeFirmwareAndDriver();
    options.includeSupersededOnly = GetIncludeSupercedeOnly();
    options.fixIds = GetFixIds();
    options.updateType = GetUpdateType();
    options.operatingSystem = target.operatingSystem;
    options.isLatest = GetIsLatest();
    options.acquireType = type;
    return options;
}

ContentNode VarnelAcquireManagerImp::buildContentNode(const std::vector<VarnelUpdatePackage*>& packages,
                                                      const TargetInfo& target) const
{
    // Only packages with error code 0 pass the first predicate. An empty operating system, which
    // handleTargetInfo produces for "all", is shown as OSNAME_NONE, and a package without a
    // component is grouped under "Undefined".
    return engine::buildContentNode<Slots>(
        packages, target.machineType, target.operatingSystem.empty() ? OSNAME_NONE : target.operatingSystem,
        [](const VarnelUpdatePackage* package) { return package->getErrorCode() == 0; },
        [](const VarnelUpdatePackage* package) {
            const std::string component = package->getComponent();
            return component.empty() ? std::string("Undefined") : component;
        });
}

int VarnelAcquireManagerImp::runResult(bool report, bool missingFixIds)
{
    if (isCancelled()) {
        sendState(settings.callback, STATE_ERROR, engine::kCancelled, RUN_CANCELLED);
        KLOG(3) << engine::kCancelled;
        return RUN_CANCELLED;
    }
    if (packageFileFailed) {
        return RUN_FILE_ERROR;
    }
    if (Slots::getAllDownloadSucceed()) {
        sendState(settings.callback, report ? STATE_REPORT_COMPLETE : STATE_ACQUIRE_COMPLETE, std::string());
        KLOG(3) << "download ordered update end";
        return missingFixIds ? RUN_SUCCESS_SOME_FIXIDS_MISSING : RUN_SUCCESS;
    }
    sendState(settings.callback, STATE_ERROR, "Download failed!", RUN_DOWNLOAD_FAILED);
    KLOG(3) << "Download failed!";
    return RUN_DOWNLOAD_FAILED;
}

int VarnelAcquireManagerImp::orderAndDispatch(VarnelUpdateOrderContext& context, engine::SlotWorkers& workers,
                                              QuillonRun& run, engine::RunFiles& files,
                                              const std::string& countryCode, const TargetInfo& target,
                                              AcquireType type, bool report)
{
    setUpOrderContext(context, countryCode, target, type);
    context.setKeepDocuments(settings.facts != nullptr && settings.facts->wantsDocuments());
    context.setServiceLocation(settings.serviceLocation);
    context.setPrintsFixIdsNotFound(settings.printsFixIdsNotFound);
    KLOG(3) << "order update start";
    int order = context.orderUpdates();
    if (settings.facts != nullptr) {
        settings.facts->onQuery(context.queryFacts());
    }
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

    std::set<std::string> xmlNames;
    const std::int64_t toFetch = engine::buildFixedIdTable<Slots>(packages, run.family, files, xmlNames);
    noteXmlFiles(xmlNames);
    if (settings.callback != nullptr) {
        settings.callback->onContentNode(buildContentNode(packages, target), packages.empty() || !report);
    }
    if (packages.empty()) {
        if (type == ACQUIRE_BY_FIXID) {
            KLOG(3) << "Error FixId Not Found";
            return RUN_FIXID_NOT_FOUND;
        }
        sendState(settings.callback, STATE_ERROR, "No applicable updates available", RUN_NO_APPLICABLE_UPDATES);
        KLOG(3) << "No applicable updates available";
        return RUN_NO_APPLICABLE_UPDATES;
    }
    engine::tellRunFiles<Slots>(settings.facts, packages, run.family);
    engine::sendCounts(settings.callback, type == ACQUIRE_BY_TARGET, report, target.machineType,
                       target.operatingSystem, Slots::getVarnelFixedIdDatas().size(), GetUpdateType());
    if (!engine::hasRoomForRun(files, toFetch, report, settings.callback)) {
        return RUN_FILE_ERROR;
    }
    engine::dispatchRun<Slots>(workers, packages, &context, settings.callback, report, type, settings.workers,
                               &files.transfers);
    if (!engine::flushRunFiles(files, report, settings.callback)) {
        return RUN_FILE_ERROR;
    }
    return runResult(report, missingFixIds);
}

int VarnelAcquireManagerImp::download(const std::string& countryCode, const TargetInfo& target, AcquireType type,
                                      bool report)
{
    engine::RunFiles files(settings.downloadPath, settings.facts, runTransferSettings(), &cancelled);
    return download(countryCode, target, type, report, files);
}

int VarnelAcquireManagerImp::download(const std::string& countryCode, const TargetInfo& target, AcquireType type,
                                      bool report, engine::RunFiles& files)
{
    KLOG(3) << "prepare work start with acquireType is " << type;
    if (type == ACQUIRE_BY_TARGET) {
        sendState(settings.callback, report ? STATE_REPORT_TARGET_BEGIN : STATE_TARGET_BEGIN,
                  targetText(target, countryCode));
    }
    // Declared before the workers so that they are joined before the
    // context and its packages go away, on every path.
    std::unique_ptr<VarnelUpdateOrderContext> context(new VarnelUpdateOrderContext());
    QuillonRun run(files);
    // The workers hold a reference to run, so run must be declared before them to outlive them.
    engine::SlotWorkers workers([&run](int slot) { download_pkg_thread_varnel(run.step, slot); });
    int result = RUN_DOWNLOAD_FAILED;
    try {
        result = orderAndDispatch(*context, workers, run, files, countryCode, target, type, report);
    } catch (...) {
        // Joined first, so that no worker is still running when the failure is announced and the
        // context is detached.
        workers.joinAll();
        sendState(settings.callback, STATE_ERROR, "Get an unknown exception!", RUN_DOWNLOAD_FAILED);
        KLOG(3) << "Get an unknown exception!";
        result = RUN_DOWNLOAD_FAILED;
    }
    // Slots is static and outlives this call, while the context is freed on return; the pointer
    // must not stay behind.
    Slots::setVarnelUpdateOrderContext(nullptr);
    return result;
}

void VarnelAcquireManagerImp::handleTargetInfo(std::vector<std::string>& machineTypes,
                                               std::vector<std::pair<OSTypeEnum, ArchTypeEnum> >& operatingSystems,
                                               std::vector<std::string>& serialNumbers,
                                               std::vector<TargetInfo>& targets)
{
    // Each empty list gets one neutral entry so that the loops below run at least once. The lists
    // are the caller's own, so the entries stay in them after the call.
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
            // A serial may carry its machine type: "7X06:ABC" gives type "7X06" and serial "ABC",
            // and skips the machine type list. With two operating systems, three machine types,
            // one such serial and one plain one, the result is 2 * (1 + 3) = 8 targets.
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
    engine::DirectoryLock directoryLock(settings.downloadPath, GetIsReport());
    if (!GetIsReport() && directoryLock.held()) {
        engine::PartialFiles::removeStale(settings.downloadPath, settings.transfers.keptMaxAgeSeconds);
    }
    // A file that could not be stored fails its own acquisition, not the
    // next one; after a short write (a full disk) every download fails.
    packageFileFailed = writeFailed.load();
    engine::RunFiles files(settings.downloadPath, settings.facts, runTransferSettings(), &cancelled);
    files.ahead.start(settings.downloadPath);
    // However the acquisition ends, a cancel made during it is spent.
    CancelSpent spent(*this);
    std::vector<TargetInfo> targets;
    // The defaults a run appends stay in the settings, where the getters see them.
    changeSettings([this, &targets](AcquireSettings& s) {
        handleTargetInfo(s.machineTypes, s.operatingSystems, s.serialNumbers, targets);
        if (s.countryCodes.empty()) {
            s.countryCodes.push_back(std::string());
        }
    });
    int result = RUN_SUCCESS;
    bool byTarget = settings.fixIds.empty();
    for (const std::string& country : settings.countryCodes) {
        if (byTarget) {
            sendState(settings.callback, STATE_ACQUIRE_PASS,
                      callback_text::pass(callback_text::PASS_COUNTRY_CODE, country, false));
        }
        for (const TargetInfo& target : targets) {
            if (isCancelled()) {
                result = RUN_CANCELLED;
                break;
            }
            int code =
                download(country, target, byTarget ? ACQUIRE_BY_TARGET : ACQUIRE_BY_FIXID, GetIsReport(), files);
            if (code != RUN_SUCCESS) {
                result = code;
            }
        }
        if (byTarget) {
            sendState(settings.callback, STATE_ACQUIRE_PASS,
                      callback_text::pass(callback_text::PASS_COUNTRY_CODE, country, true));
        }
    }
    return result;
}

}  // namespace Korvex
