#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acquireFacts.hpp"
#include "acquireManagerImpInterface.hpp"
#include "acquireTypes.hpp"
#include "contentNode.hpp"
#include "resultCodes.hpp"
#include "zevavoruriExport.hpp"

namespace Korvex {

// The entry point of an acquisition: one manager per update service. Every
// operation forwards to the back end chosen by the constructor; a manager
// built for an unknown service answers with neutral values.
//
// Locking rules:
// - StartDownload holds the manager's settings lock for the whole run; every
//   setter (Set...) takes the same lock, so a setter called from another
//   thread waits until the running acquisition has ended.
// - Getters (Get...) take no lock and may be called at any time; during a
//   run they see the settings the run started with.
// - The callback is entered while the run holds its locks: a callback must
//   not call a setter of the manager that reports to it (it would wait for
//   itself). Getters are allowed.
// - Worker bookkeeping exists once per process and back-end family, so one
//   acquisition per family runs at a time: a second StartDownload of the
//   same family, on any manager of the process, waits for the first.
class ZEVAVORURI_API AcquireManager {
public:
    explicit AcquireManager(TargetServerType type);
    ~AcquireManager();
    AcquireManager(const AcquireManager&) = delete;
    AcquireManager& operator=(const AcquireManager&) = delete;

    // Runs one whole acquisition synchronously and returns its run result
    // code (RunResultCode).
    int StartDownload(const std::string& arg);
    void SetCallbackIfc(AcquireCallbackIfc* callback);
    void SetDownloadPath(const std::string& path);
    std::string GetDownloadPath() const;
    void SetMachineTypes(const std::vector<std::string>& machineTypes);
    std::vector<std::string> GetMachineTypes() const;
    void SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems);
    std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > GetOperatingSystems() const;
    void SetFixIds(const std::vector<std::string>& fixIds);
    std::vector<std::string> GetFixIds() const;
    void SetIsReport(bool value);
    bool GetIsReport() const;
    void SetIsLatest(bool value);
    bool GetIsLatest() const;
    void SetIncludeFirmwareOnly(bool value);
    bool GetIncludeFirmwareOnly() const;
    void SetExcludeFirmwareOnly(bool value);
    bool GetExcludeFirmwareOnly() const;
    void SetIncludeFirmwareAndDriver(bool value);
    bool GetIncludeFirmwareAndDriver() const;
    void SetIncludeSuperceded(bool value);
    void SetIsPreview(bool value);
    void SetPreviewAccount(std::string user, std::string password);
    void SetIsNosupersede(bool value);
    bool GetIncludeSupercedeOnly() const;
    void SetIncludeData(bool value);
    void SetExcludePayload(bool value);
    bool GetIncludeData() const;
    void SetIncludeMetaData(bool value);
    bool GetIncludeMetaData() const;
    void SetIncludePrerequisite(bool value);
    bool GetIncludePrerequisite() const;
    void SetProxy(const NETProxyInfo& proxy);
    NETProxyInfo GetProxy() const;
    void SetCACert(const std::string& path);
    std::string GetCACert() const;
    void SetInsecure(bool value);
    void SetSubjectVersion(const std::string& version);
    std::string GetSubjectVersion() const;
    void SetUpdateType(UpdatesType type);
    UpdatesType GetUpdateType() const;
    void SetSubmitterName(const std::string& name);
    void SetCountryCode(const std::vector<std::string>& codes);
    std::vector<std::string> GetCountryCode() const;
    void SetSerialNumber(const std::vector<std::string>& serialNumbers);
    std::vector<std::string> GetSerialNumber() const;
    std::string GetSubmitterName() const;
    void SetSubmitterVersion(const std::string& version);
    std::string GetSubmitterVersion() const;
    std::set<std::string> GetXMLFiles();
    void SetPayloadDownloadTimeout(long seconds);
    void SetCategory(const std::string& category);

    // The facts of every run beside the callback's messages
    // (acquireFacts.hpp); null: none. Set before StartDownload.
    void SetFactsCallback(AcquireFactsIfc* facts);
    // Settings a caller gives instead of the process-wide inputs, which are
    // read only while these are left at their defaults (so that a threaded
    // caller needs no setenv, no file of its own, no redirection):
    // Where the service is: the Quillon query's endpoint URL, or the orv
    // catalog's location (an https URL or a local path). Empty (the
    // default): ACQUIRE_SERVER_URL of the file named by ZEVAVORURI_CONFIG
    // (Quillon) or TEST_FSP (orv), else the built-in one.
    void SetServiceLocation(const std::string& location);
    std::string GetServiceLocation() const;
    // Download workers of a run, 1 to 20; 0 (the default) and any value
    // outside 1 to 20: ACQUIRE_THREAD_NUM, else 10.
    void SetWorkerCount(int workers);
    int GetWorkerCount() const;
    // Whether the fix IDs a Quillon service has no package for are printed
    // on standard output (yes by default); QueryFacts::fixIdsNotFound tells
    // them either way.
    void SetPrintsFixIdsNotFound(bool value);

    // The library's log, for the whole process (the log is one): the level
    // (0 off to 4 detail) instead of ZEVAVORURI_LOG_LEVEL, and a function
    // that takes each finished line instead of ZEVAVORURI_LOG_FILE or
    // standard error (an empty function: back to those). The sink is called
    // from any thread of the library, one line at a time.
    static void SetLogLevel(unsigned level);
    static void SetLogSink(std::function<void(const std::string& line)> sink);

    // How the downloads meet an imperfect link (transferSettings.hpp); the
    // defaults keep the long-standing behaviour.
    void SetTransferSettings(const TransferSettings& settings);
    TransferSettings GetTransferSettings() const;
    // Stops the running acquisition (or, called between two, the next one):
    // no further package is handed out, the transfers in flight end within
    // a fraction of a second, the run unwinds by its own rules and
    // StartDownload returns RUN_CANCELLED. Safe from any thread, also from a
    // thread that waits for signals, while StartDownload runs; it takes no
    // lock (an atomic store).
    void CancelDownload();
    // Every operating system the service has a name for, with that name, in
    // the order of the values.
    static std::vector<OperatingSystemName> OperatingSystemNames(TargetServerType service);
    // Whether a file name from a service names a file the library would
    // store in the download directory (not empty, ".", "..", no "/" or NUL,
    // not one of the library's own names).
    static bool IsPackageFileName(const std::string& name);
    // The location a run uses when neither SetServiceLocation, the
    // configuration nor the environment names one: the Quillon endpoint or
    // the orv catalog the build set. Empty when the build set none (its
    // placeholder host lies in the reserved .invalid domain, which never
    // resolves); the library still tries the placeholder then, and the
    // run fails to resolve it.
    static std::string BuiltInServiceLocation(TargetServerType service);

private:
    AcquireManagerImpInterface* impl;
};

}  // namespace Korvex
