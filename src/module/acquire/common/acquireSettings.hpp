#pragma once

// The settings both back ends take from the caller, in one record, and the
// back-end base that implements the interface's accessors over it. Each
// back end keeps the settings only it uses in a record of its own.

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
};

// Setters assign under the settings mutex, which a running acquisition
// holds, so they wait for it; getters return a copy and take no lock.
class AcquireManagerImpBase : public AcquireManagerImpInterface {
public:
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

protected:
    // Assigns one setting under the settings mutex.
    template <class T, class V>
    void assign(T& member, const V& value)
    {
        boost::mutex::scoped_lock lock(settingsMutex);
        member = value;
    }

    AcquireSettings settings;
    std::set<std::string> xmlFiles;
    boost::mutex settingsMutex;
};

}  // namespace Korvex
