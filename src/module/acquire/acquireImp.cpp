/*
 * Holds the settings of an acquisition request and hands them back on demand; it performs no
 * download, since StartDownload just logs and reports failure. Setters that store a value do so
 * under settingsMutex and replace the old value whole, without checking it. Settings the Harth
 * update service has no use for are accepted and dropped, so callers can make the same calls
 * without special cases. The operating system helpers use no stored settings and pass their work
 * to the functions for orv names.
 */
#include "acquireImp.hpp"

#include "Log.hpp"
#include "acquireStrings.hpp"
#include "osTypeNames.hpp"

namespace Korvex {

// With no setter called, the request covers regular updates with data, metadata and prerequisites,
// and the report, latest, firmware and superseded switches are off. The callback stays null until
// SetCallbackIfc is called.
AcquireManagerImp::AcquireManagerImp()
    : callback(nullptr),
      downloadPath(STR_DOT),
      isReport(false),
      isLatest(false),
      includeData(true),
      excludePayload(false),
      includeMetaData(true),
      includePrerequisite(true),
      includeFirmwareOnly(false),
      excludeFirmwareOnly(false),
      includeFirmwareAndDriver(false),
      includeSuperceded(false),
      subjectVersion(STR_DEFAULT_SUBJECT_VERSION),
      updateType(UPDATES_REGULAR)
{
}

AcquireManagerImp::~AcquireManagerImp() {}

// Works from its argument alone, so the list given to SetOperatingSystems has no effect on the
// result.
std::string AcquireManagerImp::getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    return orvOsName(os);
}

// The caller's vector is passed straight on and is not cleared here, so a caller that reuses one
// should know what it already holds.
void AcquireManagerImp::getMatchedOSVector(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens)
{
    appendOrvOsTokens(os, tokens);
}

// The argument is ignored and the result is RUN_DOWNLOAD_FAILED whatever the settings are. The
// registered callback is not called, so the return value is the one sign of failure a caller gets
// besides the log.
int AcquireManagerImp::StartDownload(const std::string& /*arg*/)
{
    // boost::mutex is not recursive: calling one of the locking setters from inside this scope
    // would deadlock.
    boost::mutex::scoped_lock lock(settingsMutex);
    KLOG(1) << "acquisition through the orv client library is not available in this build";
    return RUN_DOWNLOAD_FAILED;
}

// The pointer is stored as given and the destructor does not delete it, so ownership stays with
// the caller. Passing null removes the callback.
void AcquireManagerImp::SetCallbackIfc(AcquireCallbackIfc* callback)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    // The parameter hides the member of the same name; without this-> the line would assign the
    // parameter to itself. The same holds for the other setters written this way.
    this->callback = callback;
}

void AcquireManagerImp::SetDownloadPath(const std::string& path)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    // Stored as it comes: the directory is neither created nor checked here, and an empty path
    // replaces the default too.
    downloadPath = path;
}

std::string AcquireManagerImp::GetDownloadPath() const
{
    return downloadPath;
}

// Replaces the list instead of adding to it: setting {"A"} and then {"B"} leaves only "B", and an
// empty vector clears it. The other list setters work the same way.
void AcquireManagerImp::SetMachineTypes(const std::vector<std::string>& machineTypes)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->machineTypes = machineTypes;
}

std::vector<std::string> AcquireManagerImp::GetMachineTypes() const
{
    return machineTypes;
}

// Each entry pairs a system with an architecture, so one system on two architectures takes two
// entries.
void AcquireManagerImp::SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->operatingSystems = operatingSystems;
}

std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > AcquireManagerImp::GetOperatingSystems() const
{
    return operatingSystems;
}

void AcquireManagerImp::SetFixIds(const std::vector<std::string>& fixIds)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->fixIds = fixIds;
}

std::vector<std::string> AcquireManagerImp::GetFixIds() const
{
    return fixIds;
}

void AcquireManagerImp::SetIsReport(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isReport = value;
}

bool AcquireManagerImp::GetIsReport() const
{
    return isReport;
}

void AcquireManagerImp::SetIsLatest(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isLatest = value;
}

bool AcquireManagerImp::GetIsLatest() const
{
    return isLatest;
}

// The three firmware switches are independent. Setting one does not reset another, so
// includeFirmwareOnly and excludeFirmwareOnly can both be true at once.
void AcquireManagerImp::SetIncludeFirmwareOnly(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeFirmwareOnly = value;
}

bool AcquireManagerImp::GetIncludeFirmwareOnly() const
{
    return includeFirmwareOnly;
}

void AcquireManagerImp::SetExcludeFirmwareOnly(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    excludeFirmwareOnly = value;
}

bool AcquireManagerImp::GetExcludeFirmwareOnly() const
{
    return excludeFirmwareOnly;
}

void AcquireManagerImp::SetIncludeFirmwareAndDriver(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeFirmwareAndDriver = value;
}

bool AcquireManagerImp::GetIncludeFirmwareAndDriver() const
{
    return includeFirmwareAndDriver;
}

void AcquireManagerImp::SetIncludeSuperceded(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeSuperceded = value;
}

void AcquireManagerImp::SetIsPreview(bool /*value*/)
{
    // Not used by the Harth update service.
}

// Both values are discarded, so no password is kept in this object.
void AcquireManagerImp::SetPreviewAccount(std::string /*user*/, std::string /*password*/)
{
    // Not used by the Harth update service.
}

void AcquireManagerImp::SetIsNosupersede(bool /*value*/)
{
    // Not used by the Harth update service.
}

// Reads the flag written by SetIncludeSuperceded; despite the different name there is no separate
// setting behind it.
bool AcquireManagerImp::GetIncludeSupercedeOnly() const
{
    return includeSuperceded;
}

void AcquireManagerImp::SetIncludeData(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeData = value;
}

// Kept apart from includeData: excluding the payload leaves the value returned by GetIncludeData
// unchanged.
void AcquireManagerImp::SetExcludePayload(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    excludePayload = value;
}

bool AcquireManagerImp::GetIncludeData() const
{
    return includeData;
}

void AcquireManagerImp::SetIncludeMetaData(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeMetaData = value;
}

bool AcquireManagerImp::GetIncludeMetaData() const
{
    return includeMetaData;
}

void AcquireManagerImp::SetIncludePrerequisite(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includePrerequisite = value;
}

bool AcquireManagerImp::GetIncludePrerequisite() const
{
    return includePrerequisite;
}

// The whole structure is replaced, so to change one field a caller has to start from GetProxy and
// set the result again.
void AcquireManagerImp::SetProxy(const NETProxyInfo& proxy)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->proxy = proxy;
}

NETProxyInfo AcquireManagerImp::GetProxy() const
{
    return proxy;
}

void AcquireManagerImp::SetCACert(const std::string& /*path*/)
{
    KLOG(4) << "cacert is useless for Harth case";
}

// The result is empty even after SetCACert was given a path, because that path is not stored.
std::string AcquireManagerImp::GetCACert() const
{
    KLOG(4) << "cacert is useless for Harth case";
    return std::string();
}

void AcquireManagerImp::SetInsecure(bool /*value*/)
{
    KLOG(4) << "insecure is useless for Harth case";
}

// Until this is called, GetSubjectVersion returns STR_DEFAULT_SUBJECT_VERSION; an empty string is
// stored as it is and does not bring the default back.
void AcquireManagerImp::SetSubjectVersion(const std::string& version)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    subjectVersion = version;
}

std::string AcquireManagerImp::GetSubjectVersion() const
{
    return subjectVersion;
}

void AcquireManagerImp::SetUpdateType(UpdatesType type)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    updateType = type;
}

UpdatesType AcquireManagerImp::GetUpdateType() const
{
    return updateType;
}

void AcquireManagerImp::SetSubmitterName(const std::string& name)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    submitterName = name;
}

void AcquireManagerImp::SetCountryCode(const std::vector<std::string>& codes)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    countryCodes = codes;
}

std::vector<std::string> AcquireManagerImp::GetCountryCode() const
{
    return countryCodes;
}

void AcquireManagerImp::SetSerialNumber(const std::vector<std::string>& serialNumbers)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->serialNumbers = serialNumbers;
}

std::vector<std::string> AcquireManagerImp::GetSerialNumber() const
{
    return serialNumbers;
}

std::string AcquireManagerImp::GetSubmitterName() const
{
    return submitterName;
}

void AcquireManagerImp::SetSubmitterVersion(const std::string& version)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    submitterVersion = version;
}

std::string AcquireManagerImp::GetSubmitterVersion() const
{
    return submitterVersion;
}

// Returns the set by value, so changes made by the caller do not reach the member. StartDownload
// adds no names to it.
std::set<std::string> AcquireManagerImp::GetXMLFiles()
{
    return xmlFiles;
}

// The number of seconds is dropped, so calling this puts no limit on anything here.
void AcquireManagerImp::SetPayloadDownloadTimeout(long /*seconds*/)
{
    // Not used by the Harth update service.
}

void AcquireManagerImp::SetCategory(const std::string& /*category*/)
{
    // Not used by the Harth update service.
}
}  // namespace Korvex
