#include "acquireSettings.hpp"

#include "configItems.hpp"

namespace Korvex {

void AcquireManagerImpBase::SetCallbackIfc(AcquireCallbackIfc* callback)
{
    // The field has the same name as the parameter, but the settings prefix keeps the two apart,
    // so no this-> is needed.
    assign(settings.callback, callback);
}

void AcquireManagerImpBase::SetTransferSettings(const TransferSettings& value)
{
    assign(settings.transfers, value);
}

TransferSettings AcquireManagerImpBase::GetTransferSettings() const
{
    return settings.transfers;
}

TransferSettings AcquireManagerImpBase::runTransferSettings() const
{
    TransferSettings run = settings.transfers;
    if (run.rateLimitBytesPerSecond == 0) {
        run.rateLimitBytesPerSecond = config_items::rateLimit();
    }
    return run;
}

void AcquireManagerImpBase::CancelDownload()
{
    cancelled.store(true);
}

void AcquireManagerImpBase::SetFactsCallback(AcquireFactsIfc* facts)
{
    // This pointer and the one given to SetCallbackIfc go into separate fields, so setting one
    // leaves the other in place.
    assign(settings.facts, facts);
}

void AcquireManagerImpBase::SetDownloadPath(const std::string& path)
{
    assign(settings.downloadPath, path);
}

std::string AcquireManagerImpBase::GetDownloadPath() const
{
    return read(settings.downloadPath);
}

void AcquireManagerImpBase::SetMachineTypes(const std::vector<std::string>& machineTypes)
{
    assign(settings.machineTypes, machineTypes);
}

std::vector<std::string> AcquireManagerImpBase::GetMachineTypes() const
{
    return read(settings.machineTypes);
}

void AcquireManagerImpBase::SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems)
{
    // The parameter is already a copy of the caller's list, so later changes by the caller do not
    // reach the settings.
    assign(settings.operatingSystems, operatingSystems);
}

std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > AcquireManagerImpBase::GetOperatingSystems() const
{
    return read(settings.operatingSystems);
}

void AcquireManagerImpBase::SetFixIds(const std::vector<std::string>& fixIds)
{
    assign(settings.fixIds, fixIds);
}

std::vector<std::string> AcquireManagerImpBase::GetFixIds() const
{
    return read(settings.fixIds);
}

void AcquireManagerImpBase::SetIsReport(bool value)
{
    assign(settings.isReport, value);
}

bool AcquireManagerImpBase::GetIsReport() const
{
    return read(settings.isReport);
}

void AcquireManagerImpBase::SetIsLatest(bool value)
{
    assign(settings.isLatest, value);
}

bool AcquireManagerImpBase::GetIsLatest() const
{
    return read(settings.isLatest);
}

void AcquireManagerImpBase::SetIncludeFirmwareOnly(bool value)
{
    assign(settings.includeFirmwareOnly, value);
}

bool AcquireManagerImpBase::GetIncludeFirmwareOnly() const
{
    return read(settings.includeFirmwareOnly);
}

void AcquireManagerImpBase::SetExcludeFirmwareOnly(bool value)
{
    assign(settings.excludeFirmwareOnly, value);
}

bool AcquireManagerImpBase::GetExcludeFirmwareOnly() const
{
    return read(settings.excludeFirmwareOnly);
}

void AcquireManagerImpBase::SetIncludeFirmwareAndDriver(bool value)
{
    assign(settings.includeFirmwareAndDriver, value);
}

bool AcquireManagerImpBase::GetIncludeFirmwareAndDriver() const
{
    return read(settings.includeFirmwareAndDriver);
}

void AcquireManagerImpBase::SetIncludeSuperceded(bool value)
{
    assign(settings.includeSuperceded, value);
}

bool AcquireManagerImpBase::GetIncludeSupercedeOnly() const
{
    return read(settings.includeSuperceded);
}

void AcquireManagerImpBase::SetIncludeData(bool value)
{
    assign(settings.includeData, value);
}

void AcquireManagerImpBase::SetExcludePayload(bool value)
{
    // excludePayload and includeData are separate fields, so this call leaves the answer of
    // GetIncludeData as it was.
    assign(settings.excludePayload, value);
}

bool AcquireManagerImpBase::GetIncludeData() const
{
    return read(settings.includeData);
}

void AcquireManagerImpBase::SetIncludeMetaData(bool value)
{
    assign(settings.includeMetaData, value);
}

bool AcquireManagerImpBase::GetIncludeMetaData() const
{
    return read(settings.includeMetaData);
}

void AcquireManagerImpBase::SetIncludePrerequisite(bool value)
{
    assign(settings.includePrerequisite, value);
}

bool AcquireManagerImpBase::GetIncludePrerequisite() const
{
    return read(settings.includePrerequisite);
}

void AcquireManagerImpBase::SetProxy(const NETProxyInfo& proxy)
{
    assign(settings.proxy, proxy);
}

NETProxyInfo AcquireManagerImpBase::GetProxy() const
{
    return read(settings.proxy);
}

void AcquireManagerImpBase::SetSubjectVersion(const std::string& version)
{
    assign(settings.subjectVersion, version);
}

std::string AcquireManagerImpBase::GetSubjectVersion() const
{
    return read(settings.subjectVersion);
}

void AcquireManagerImpBase::SetUpdateType(UpdatesType type)
{
    assign(settings.updateType, type);
}

UpdatesType AcquireManagerImpBase::GetUpdateType() const
{
    return read(settings.updateType);
}

void AcquireManagerImpBase::SetSubmitterName(const std::string& name)
{
    assign(settings.submitterName, name);
}

void AcquireManagerImpBase::SetCountryCode(const std::vector<std::string>& codes)
{
    assign(settings.countryCodes, codes);
}

std::vector<std::string> AcquireManagerImpBase::GetCountryCode() const
{
    return read(settings.countryCodes);
}

void AcquireManagerImpBase::SetSerialNumber(const std::vector<std::string>& serialNumbers)
{
    assign(settings.serialNumbers, serialNumbers);
}

std::vector<std::string> AcquireManagerImpBase::GetSerialNumber() const
{
    return read(settings.serialNumbers);
}

std::string AcquireManagerImpBase::GetSubmitterName() const
{
    return read(settings.submitterName);
}

void AcquireManagerImpBase::SetSubmitterVersion(const std::string& version)
{
    assign(settings.submitterVersion, version);
}

std::string AcquireManagerImpBase::GetSubmitterVersion() const
{
    return read(settings.submitterVersion);
}

std::set<std::string> AcquireManagerImpBase::GetXMLFiles()
{
    return read(xmlFiles);
}

void AcquireManagerImpBase::noteXmlFiles(const std::set<std::string>& names)
{
    std::lock_guard<std::mutex> values(valuesMutex);
    xmlFiles.insert(names.begin(), names.end());
}

void AcquireManagerImpBase::clearXmlFiles()
{
    std::lock_guard<std::mutex> values(valuesMutex);
    xmlFiles.clear();
}

void AcquireManagerImpBase::SetServiceLocation(const std::string& location)
{
    assign(settings.serviceLocation, location);
}

std::string AcquireManagerImpBase::GetServiceLocation() const
{
    return settings.serviceLocation;
}

void AcquireManagerImpBase::SetWorkerCount(int workers)
{
    assign(settings.workers, workers);
}

int AcquireManagerImpBase::GetWorkerCount() const
{
    return settings.workers;
}

void AcquireManagerImpBase::SetPrintsFixIdsNotFound(bool value)
{
    assign(settings.printsFixIdsNotFound, value);
}

}  // namespace Korvex
