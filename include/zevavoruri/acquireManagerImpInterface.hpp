#pragma once

// The interface between the facade and its back ends, and the callback both
// report to.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acquireFacts.hpp"
#include "acquireTypes.hpp"
#include "transferSettings.hpp"
#include "contentNode.hpp"
#include "zevavoruriExport.hpp"

namespace Korvex {

// Implemented and owned by the caller, and must outlive every StartDownload
// it is installed for. The library calls only the first two operations; it
// never calls them from two threads at once, and calls them from the
// caller's thread and from worker threads. See AcquireManager for what a
// callback may call back.
class ZEVAVORURI_API AcquireCallbackIfc {
public:
    virtual void onStateMessage(StateType state, std::string text, int value) = 0;
    virtual void onContentNode(ContentNode node, bool flag) = 0;
    virtual ~AcquireCallbackIfc() {}
};

// A back end of the facade. The order of the operations is that of the
// virtual table and must not change.
class ZEVAVORURI_API AcquireManagerImpInterface {
public:
    virtual ~AcquireManagerImpInterface() {}

    virtual int StartDownload(const std::string& arg) = 0;
    virtual void SetCallbackIfc(AcquireCallbackIfc* callback) = 0;
    virtual void SetDownloadPath(const std::string& path) = 0;
    virtual std::string GetDownloadPath() const = 0;
    virtual void SetMachineTypes(const std::vector<std::string>& machineTypes) = 0;
    virtual std::vector<std::string> GetMachineTypes() const = 0;
    virtual void SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems) = 0;
    virtual std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > GetOperatingSystems() const = 0;
    virtual void SetFixIds(const std::vector<std::string>& fixIds) = 0;
    virtual std::vector<std::string> GetFixIds() const = 0;
    virtual void SetIsReport(bool value) = 0;
    virtual bool GetIsReport() const = 0;
    virtual void SetIsLatest(bool value) = 0;
    virtual bool GetIsLatest() const = 0;
    virtual void SetIncludeFirmwareOnly(bool value) = 0;
    virtual bool GetIncludeFirmwareOnly() const = 0;
    virtual void SetExcludeFirmwareOnly(bool value) = 0;
    virtual bool GetExcludeFirmwareOnly() const = 0;
    virtual void SetIncludeFirmwareAndDriver(bool value) = 0;
    virtual bool GetIncludeFirmwareAndDriver() const = 0;
    virtual void SetIncludeSuperceded(bool value) = 0;
    virtual void SetIsPreview(bool value) = 0;
    virtual void SetPreviewAccount(std::string user, std::string password) = 0;
    virtual void SetIsNosupersede(bool value) = 0;
    virtual bool GetIncludeSupercedeOnly() const = 0;
    virtual void SetIncludeData(bool value) = 0;
    virtual void SetExcludePayload(bool value) = 0;
    virtual bool GetIncludeData() const = 0;
    virtual void SetIncludeMetaData(bool value) = 0;
    virtual bool GetIncludeMetaData() const = 0;
    virtual void SetIncludePrerequisite(bool value) = 0;
    virtual bool GetIncludePrerequisite() const = 0;
    virtual void SetProxy(const NETProxyInfo& proxy) = 0;
    virtual NETProxyInfo GetProxy() const = 0;
    virtual void SetCACert(const std::string& path) = 0;
    virtual std::string GetCACert() const = 0;
    virtual void SetInsecure(bool value) = 0;
    virtual void SetSubjectVersion(const std::string& version) = 0;
    virtual std::string GetSubjectVersion() const = 0;
    virtual void SetUpdateType(UpdatesType type) = 0;
    virtual UpdatesType GetUpdateType() const = 0;
    virtual void SetSubmitterName(const std::string& name) = 0;
    virtual void SetCountryCode(const std::vector<std::string>& codes) = 0;
    virtual std::vector<std::string> GetCountryCode() const = 0;
    virtual void SetSerialNumber(const std::vector<std::string>& serialNumbers) = 0;
    virtual std::vector<std::string> GetSerialNumber() const = 0;
    virtual std::string GetSubmitterName() const = 0;
    virtual void SetSubmitterVersion(const std::string& version) = 0;
    virtual std::string GetSubmitterVersion() const = 0;
    virtual std::set<std::string> GetXMLFiles() = 0;
    virtual void SetPayloadDownloadTimeout(long seconds) = 0;
    virtual void SetCategory(const std::string& category) = 0;
    virtual void SetFactsCallback(AcquireFactsIfc* facts) = 0;
    virtual void SetTransferSettings(const TransferSettings& settings) = 0;
    virtual TransferSettings GetTransferSettings() const = 0;
    virtual void CancelDownload() = 0;
    virtual void SetServiceLocation(const std::string& location) = 0;
    virtual std::string GetServiceLocation() const = 0;
    virtual void SetWorkerCount(int workers) = 0;
    virtual int GetWorkerCount() const = 0;
    virtual void SetPrintsFixIdsNotFound(bool value) = 0;
};

}  // namespace Korvex
