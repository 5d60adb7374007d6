#include "acquireManager.hpp"

#include "Log.hpp"
#include "buildConfig.hpp"
#include "configItems.hpp"
#include "fileNames.hpp"
#include "osTypeNames.hpp"

#include "acquireImp.hpp"
#include "acquireImpVarnel.hpp"

namespace Korvex {
namespace {

// Ownership of the returned object passes to the caller, and null means that the type has no back
// end.
AcquireManagerImpInterface* createBackEnd(TargetServerType type)
{
    // A back end whose constructor throws (it cannot get its mutex) is
    // released by new itself before the exception leaves.
    switch (type) {
    case SERVER_ORV:
        return new AcquireManagerImp();
    case SERVER_QUILLON:
        return new VarnelAcquireManagerImp();
    // A server type added to the enum without a case here ends up at null, so its manager is built
    // without an error and ignores its settings.
    default:
        return nullptr;
    }
}

}  // namespace

// The back end is fixed here; no method in this file replaces it. If createBackEnd throws, the
// manager was never constructed and its destructor does not run, so there is nothing left to
// delete.
AcquireManager::AcquireManager(TargetServerType type) : impl(createBackEnd(type)) {}

AcquireManager::~AcquireManager()
{
    // Deleting null does nothing, so no test is needed for a manager without a back end. The back
    // ends' destructors override a virtual one, so deleting through the interface pointer runs the
    // right one.
    delete impl;
}

// Without a back end every operation answers with a neutral value.

int AcquireManager::StartDownload(const std::string& arg)
{
    // The back end's result is returned unchanged; without a back end the answer is 0 and nothing
    // is started.
    return impl != nullptr ? impl->StartDownload(arg) : 0;
}

void AcquireManager::SetCallbackIfc(AcquireCallbackIfc* callback)
{
    if (impl != nullptr) {
        // Just the pointer is passed on; the manager neither keeps it nor deletes the object.
        impl->SetCallbackIfc(callback);
    }
}

void AcquireManager::SetDownloadPath(const std::string& path)
{
    if (impl != nullptr) {
        impl->SetDownloadPath(path);
    }
}

std::string AcquireManager::GetDownloadPath() const
{
    return impl != nullptr ? impl->GetDownloadPath() : std::string();
}

void AcquireManager::SetMachineTypes(const std::vector<std::string>& machineTypes)
{
    if (impl != nullptr) {
        impl->SetMachineTypes(machineTypes);
    }
}

std::vector<std::string> AcquireManager::GetMachineTypes() const
{
    return impl != nullptr ? impl->GetMachineTypes() : std::vector<std::string>();
}

void AcquireManager::SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems)
{
    if (impl != nullptr) {
        impl->SetOperatingSystems(operatingSystems);
    }
}

std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > AcquireManager::GetOperatingSystems() const
{
    return impl != nullptr ? impl->GetOperatingSystems() : std::vector<std::pair<OSTypeEnum, ArchTypeEnum> >();
}

void AcquireManager::SetFixIds(const std::vector<std::string>& fixIds)
{
    if (impl != nullptr) {
        impl->SetFixIds(fixIds);
    }
}

std::vector<std::string> AcquireManager::GetFixIds() const
{
    return impl != nullptr ? impl->GetFixIds() : std::vector<std::string>();
}

void AcquireManager::SetIsReport(bool value)
{
    if (impl != nullptr) {
        impl->SetIsReport(value);
    }
}

bool AcquireManager::GetIsReport() const
{
    return impl != nullptr ? impl->GetIsReport() : false;
}

void AcquireManager::SetIsLatest(bool value)
{
    if (impl != nullptr) {
        impl->SetIsLatest(value);
    }
}

bool AcquireManager::GetIsLatest() const
{
    return impl != nullptr ? impl->GetIsLatest() : false;
}

void AcquireManager::SetIncludeFirmwareOnly(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludeFirmwareOnly(value);
    }
}

bool AcquireManager::GetIncludeFirmwareOnly() const
{
    return impl != nullptr ? impl->GetIncludeFirmwareOnly() : false;
}

void AcquireManager::SetExcludeFirmwareOnly(bool value)
{
    if (impl != nullptr) {
        impl->SetExcludeFirmwareOnly(value);
    }
}

bool AcquireManager::GetExcludeFirmwareOnly() const
{
    return impl != nullptr ? impl->GetExcludeFirmwareOnly() : false;
}

void AcquireManager::SetIncludeFirmwareAndDriver(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludeFirmwareAndDriver(value);
    }
}

bool AcquireManager::GetIncludeFirmwareAndDriver() const
{
    return impl != nullptr ? impl->GetIncludeFirmwareAndDriver() : false;
}

void AcquireManager::SetIncludeSuperceded(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludeSuperceded(value);
    }
}

void AcquireManager::SetIsPreview(bool value)
{
    if (impl != nullptr) {
        impl->SetIsPreview(value);
    }
}

void AcquireManager::SetPreviewAccount(std::string user, std::string password)
{
    if (impl != nullptr) {
        // User and password travel in one call, so a back end can store them together, as
        // VarnelAcquireManagerImp does under one lock.
        impl->SetPreviewAccount(user, password);
    }
}

void AcquireManager::SetIsNosupersede(bool value)
{
    if (impl != nullptr) {
        impl->SetIsNosupersede(value);
    }
}

bool AcquireManager::GetIncludeSupercedeOnly() const
{
    return impl != nullptr ? impl->GetIncludeSupercedeOnly() : false;
}

void AcquireManager::SetIncludeData(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludeData(value);
    }
}

void AcquireManager::SetExcludePayload(bool value)
{
    if (impl != nullptr) {
        impl->SetExcludePayload(value);
    }
}

bool AcquireManager::GetIncludeData() const
{
    // The fallback is false, while a new VarnelAcquireManagerImp starts with true, so the answer
    // depends on whether a back end exists.
    return impl != nullptr ? impl->GetIncludeData() : false;
}

void AcquireManager::SetIncludeMetaData(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludeMetaData(value);
    }
}

bool AcquireManager::GetIncludeMetaData() const
{
    return impl != nullptr ? impl->GetIncludeMetaData() : false;
}

void AcquireManager::SetIncludePrerequisite(bool value)
{
    if (impl != nullptr) {
        impl->SetIncludePrerequisite(value);
    }
}

bool AcquireManager::GetIncludePrerequisite() const
{
    // The fallback is true here, unlike in the manager's other bool getters, which return false
    // without a back end. It equals the value a new VarnelAcquireManagerImp starts with.
    return impl != nullptr ? impl->GetIncludePrerequisite() : true;
}

void AcquireManager::SetProxy(const NETProxyInfo& proxy)
{
    if (impl != nullptr) {
        impl->SetProxy(proxy);
    }
}

NETProxyInfo AcquireManager::GetProxy() const
{
    return impl != nullptr ? impl->GetProxy() : NETProxyInfo();
}

void AcquireManager::SetCACert(const std::string& path)
{
    if (impl != nullptr) {
        impl->SetCACert(path);
    }
}

std::string AcquireManager::GetCACert() const
{
    return impl != nullptr ? impl->GetCACert() : std::string();
}

void AcquireManager::SetInsecure(bool value)
{
    if (impl != nullptr) {
        impl->SetInsecure(value);
    }
}

void AcquireManager::SetSubjectVersion(const std::string& version)
{
    if (impl != nullptr) {
        impl->SetSubjectVersion(version);
    }
}

std::string AcquireManager::GetSubjectVersion() const
{
    return impl != nullptr ? impl->GetSubjectVersion() : std::string();
}

void AcquireManager::SetUpdateType(UpdatesType type)
{
    if (impl != nullptr) {
        impl->SetUpdateType(type);
    }
}

UpdatesType AcquireManager::GetUpdateType() const
{
    // UPDATES_REGULAR is also what the VarnelAcquireManagerImp constructor sets, so a caller sees
    // the same type with no back end as with a fresh one of that kind.
    return impl != nullptr ? impl->GetUpdateType() : UPDATES_REGULAR;
}

void AcquireManager::SetSubmitterName(const std::string& name)
{
    if (impl != nullptr) {
        impl->SetSubmitterName(name);
    }
}

void AcquireManager::SetCountryCode(const std::vector<std::string>& codes)
{
    if (impl != nullptr) {
        impl->SetCountryCode(codes);
    }
}

std::vector<std::string> AcquireManager::GetCountryCode() const
{
    return impl != nullptr ? impl->GetCountryCode() : std::vector<std::string>();
}

void AcquireManager::SetSerialNumber(const std::vector<std::string>& serialNumbers)
{
    if (impl != nullptr) {
        impl->SetSerialNumber(serialNumbers);
    }
}

std::vector<std::string> AcquireManager::GetSerialNumber() const
{
    return impl != nullptr ? impl->GetSerialNumber() : std::vector<std::string>();
}

std::string AcquireManager::GetSubmitterName() const
{
    return impl != nullptr ? impl->GetSubmitterName() : std::string();
}

void AcquireManager::SetSubmitterVersion(const std::string& version)
{
    if (impl != nullptr) {
        impl->SetSubmitterVersion(version);
    }
}

std::string AcquireManager::GetSubmitterVersion() const
{
    return impl != nullptr ? impl->GetSubmitterVersion() : std::string();
}

std::set<std::string> AcquireManager::GetXMLFiles()
{
    return impl != nullptr ? impl->GetXMLFiles() : std::set<std::string>();
}

void AcquireManager::SetPayloadDownloadTimeout(long seconds)
{
    if (impl != nullptr) {
        impl->SetPayloadDownloadTimeout(seconds);
    }
}

void AcquireManager::SetCategory(const std::string& category)
{
    if (impl != nullptr) {
        impl->SetCategory(category);
    }
}

void AcquireManager::SetFactsCallback(AcquireFactsIfc* facts)
{
    if (impl != nullptr) {
        impl->SetFactsCallback(facts);
    }
}

void AcquireManager::SetServiceLocation(const std::string& location)
{
    if (impl != nullptr) {
        impl->SetServiceLocation(location);
    }
}

std::string AcquireManager::GetServiceLocation() const
{
    return impl != nullptr ? impl->GetServiceLocation() : std::string();
}

void AcquireManager::SetWorkerCount(int workers)
{
    if (impl != nullptr) {
        impl->SetWorkerCount(workers);
    }
}

int AcquireManager::GetWorkerCount() const
{
    return impl != nullptr ? impl->GetWorkerCount() : 0;
}

void AcquireManager::SetPrintsFixIdsNotFound(bool value)
{
    if (impl != nullptr) {
        impl->SetPrintsFixIdsNotFound(value);
    }
}

void AcquireManager::SetLogLevel(unsigned level)
{
    Log::SetMinLogLevel(level > 4 ? 4 : level);
}

void AcquireManager::SetLogSink(std::function<void(const std::string& line)> sink)
{
    Log::SetSink(std::move(sink));
}

void AcquireManager::SetTransferSettings(const TransferSettings& settings)
{
    if (impl != nullptr) {
        impl->SetTransferSettings(settings);
    }
}

TransferSettings AcquireManager::GetTransferSettings() const
{
    return impl != nullptr ? impl->GetTransferSettings() : TransferSettings();
}

void AcquireManager::CancelDownload()
{
    if (impl != nullptr) {
        impl->CancelDownload();
    }
}

std::vector<OperatingSystemName> AcquireManager::OperatingSystemNames(TargetServerType service)
{
    // The leading small letter selects the namespace-level function; with a capital the method
    // would call itself without end. impl is not used, so the names for a service can be read
    // whichever back end this manager has.
    return operatingSystemNames(service);
}

bool AcquireManager::IsPackageFileName(const std::string& name)
{
    // The verdict comes from isSafeDownloadFilename alone; the back end and its settings play no
    // part in it.
    return isSafeDownloadFilename(name);
}

std::string AcquireManager::BuiltInServiceLocation(TargetServerType service)
{
    return config_items::unlessPlaceholder(service == SERVER_ORV ? ZEVAVORURI_HARTH_SP_URL : ZEVAVORURI_QUILLON_URL);
}

AcquireFactsIfc::~AcquireFactsIfc() = default;
// The base class answers no; an implementer that wants documents has to give its own answer.
bool AcquireFactsIfc::wantsDocuments() const { return false; }

}  // namespace Korvex
