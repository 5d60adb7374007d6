#pragma once

// The settings both back ends take from the caller, in one record, and the
// back-end base that implements the interface's accessors over it. Each
// back end keeps the settings only it uses in a record of its own.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "acquireManagerImpInterface.hpp"
#include "acquireStrings.hpp"

namespace Korvex {

struct AcquireSettings {
    AcquireCallbackIfc* callback = nullptr;
    AcquireFactsIfc* facts = nullptr;
    std::string downloadPath = STR_DOT;
    std::vector<std::string> machineTypes;
    std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems;
    std::vector<std::string> fixIds;
    bool isReport = false;
    bool isLatest = false;
    bool includeData = true;
    bool excludePayload = false;
    bool includeMetaData = true;
    bool includePrerequisite = true;
    bool includeFirmwareOnly = false;
    bool excludeFirmwareOnly = false;
    bool includeFirmwareAndDriver = false;
    bool includeSuperceded = false;
    NETProxyInfo proxy;
    std::string subjectVersion = STR_DEFAULT_SUBJECT_VERSION;
    UpdatesType updateType = UPDATES_REGULAR;
    std::string submitterVersion;
    std::string submitterName;
    std::vector<std::string> countryCodes;
    std::vector<std::string> serialNumbers;
    std::string serviceLocation;  // empty: the configuration's or environment's, else the built-in
    int workers = 0;              // 0: ACQUIRE_THREAD_NUM, else the default
    bool printsFixIdsNotFound = true;
    TransferSettings transfers;
};

// Setters assign under the settings mutex, which a running acquisition
// holds, so they wait for it; getters return a copy and do not take it.
// Both, and the changes a run makes to the settings themselves (the
// defaults it appends, the prefixed fix IDs, the description files it
// notes), take the values lock for the moment of the copy, so that a getter
// called during a run (from the callback or another thread) reads whole
// values. The run never calls out while it holds the values lock.
class AcquireManagerImpBase : public AcquireManagerImpInterface {
public:
    // Has to be spelled out, since declaring the copy constructor, even as deleted, suppresses the
    // implicit default one.
    AcquireManagerImpBase() = default;
    AcquireManagerImpBase(const AcquireManagerImpBase&) = delete;
    AcquireManagerImpBase& operator=(const AcquireManagerImpBase&) = delete;

    void SetCallbackIfc(AcquireCallbackIfc* callback) override;
    void SetFactsCallback(AcquireFactsIfc* facts) override;
    void SetDownloadPath(const std::string& path) override;
    std::string GetDownloadPath() const override;
    void SetMachineTypes(const std::vector<std::string>& machineTypes) override;
    std::vector<std::string> GetMachineTypes() const override;
    void SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems) override;
    std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > GetOperatingSystems() const override;
    void SetFixIds(const std::vector<std::string>& fixIds) override;
    std::vector<std::string> GetFixIds() const override;
    void SetIsReport(bool value) override;
    bool GetIsReport() const override;
    void SetIsLatest(bool value) override;
    bool GetIsLatest() const override;
    void SetIncludeFirmwareOnly(bool value) override;
    bool GetIncludeFirmwareOnly() const override;
    void SetExcludeFirmwareOnly(bool value) override;
    bool GetExcludeFirmwareOnly() const override;
    void SetIncludeFirmwareAndDriver(bool value) override;
    bool GetIncludeFirmwareAndDriver() const override;
    void SetIncludeSuperceded(bool value) override;
    bool GetIncludeSupercedeOnly() const override;
    void SetIncludeData(bool value) override;
    void SetExcludePayload(bool value) override;
    bool GetIncludeData() const override;
    void SetIncludeMetaData(bool value) override;
    bool GetIncludeMetaData() const override;
    void SetIncludePrerequisite(bool value) override;
    bool GetIncludePrerequisite() const override;
    void SetProxy(const NETProxyInfo& proxy) override;
    NETProxyInfo GetProxy() const override;
    void SetSubjectVersion(const std::string& version) override;
    std::string GetSubjectVersion() const override;
    void SetUpdateType(UpdatesType type) override;
    UpdatesType GetUpdateType() const override;
    void SetSubmitterName(const std::string& name) override;
    void SetCountryCode(const std::vector<std::string>& codes) override;
    std::vector<std::string> GetCountryCode() const override;
    void SetSerialNumber(const std::vector<std::string>& serialNumbers) override;
    std::vector<std::string> GetSerialNumber() const override;
    std::string GetSubmitterName() const override;
    void SetSubmitterVersion(const std::string& version) override;
    std::string GetSubmitterVersion() const override;
    std::set<std::string> GetXMLFiles() override;
    void SetServiceLocation(const std::string& location) override;
    std::string GetServiceLocation() const override;
    void SetWorkerCount(int workers) override;
    int GetWorkerCount() const override;
    void SetPrintsFixIdsNotFound(bool value) override;
    void SetTransferSettings(const TransferSettings& value) override;
    TransferSettings GetTransferSettings() const override;
    // Lock-free: safe from any thread, also while StartDownload runs.
    void CancelDownload() override;

protected:
    // Called as StartDownload returns: a cancel ends one acquisition (or,
    // made between two, the next one at its start).
    void clearCancel() { cancelled.store(false); }
    // The transfer settings of a run: the caller's, with the configuration's
    // rate when they name none.
    TransferSettings runTransferSettings() const;
    struct CancelSpent {
        explicit CancelSpent(AcquireManagerImpBase& base_) : base(base_) {}
        ~CancelSpent() { base.clearCancel(); }
        CancelSpent(const CancelSpent&) = delete;
        CancelSpent& operator=(const CancelSpent&) = delete;
        AcquireManagerImpBase& base;
    };
    bool isCancelled() const { return cancelled.load(); }
    std::atomic<bool> cancelled{false};
    // Assigns one setting under the settings mutex.
    template <class T, class V>
    void assign(T& member, const V& value)
    {
        boost::mutex::scoped_lock lock(settingsMutex);
        std::lock_guard<std::mutex> values(valuesMutex);
        member = value;
    }
    // A copy of one setting, as a getter returns it.
    template <class T>
    T read(const T& member) const
    {
        std::lock_guard<std::mutex> values(valuesMutex);
        return member;
    }
    // A change the run makes to its own settings, under the values lock.
    template <class F>
    void changeSettings(F change)
    {
        std::lock_guard<std::mutex> values(valuesMutex);
        change(settings);
    }
    // The description files a run found, added to those GetXMLFiles names.
    void noteXmlFiles(const std::set<std::string>& names);
    void clearXmlFiles();

    AcquireSettings settings;
    // Not mutable, so const methods such as the getters cannot lock it as it is declared.
    boost::mutex settingsMutex;

private:
    std::set<std::string> xmlFiles;
    mutable std::mutex valuesMutex;
};

}  // namespace Korvex
