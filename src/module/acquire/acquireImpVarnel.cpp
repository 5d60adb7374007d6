/*
 * Holds the configuration of the Quillon back end and lets callers change and read it one setting
 * at a time. The constructor sets the starting values, setters replace a value while holding
 * settingsMutex, and getters hand back copies of the members. Settings do not affect one another
 * here: turning one flag on leaves the others as they were, and values are stored as given,
 * without checks. Setters may therefore be called in any order, and the last call for a setting
 * wins.
 */
#include "acquireImpVarnel.hpp"

#include "Log.hpp"
#include "acquireStrings.hpp"
#include "osTypeNames.hpp"

namespace Korvex {

// The pointer, the flags, the enum and the timeout are listed because members of these types would
// otherwise start with indeterminate values, whereas the strings, vectors and the set left out
// here begin empty by themselves. includeData, includeMetaData and includePrerequisite start true,
// the other flags false. Members are initialised in the order the class declares them, so a new
// entry belongs at the matching place in this list.
VarnelAcquireManagerImp::VarnelAcquireManagerImp()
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
      isPreview(false),
      insecure(false),
      isNosupersede(false),
      subjectVersion(STR_DEFAULT_SUBJECT_VERSION),
      updateType(UPDATES_REGULAR),
      payloadDownloadTimeout(0)
{
}

// callback is not deleted, so the object it points to does not end with this back end. The
// strings, containers and mutex release themselves.
VarnelAcquireManagerImp::~VarnelAcquireManagerImp() {}

std::string VarnelAcquireManagerImp::getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    // Both halves of the pair go to the lookup, so the name can depend on the architecture as well
    // as the system. No member is read, which is why the method can be static and takes no lock.
    return quillonOsName(os);
}

void VarnelAcquireManagerImp::SetCallbackIfc(AcquireCallbackIfc* callback)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    // The parameter hides the member of the same name, so this-> is needed; without it the
    // parameter would be assigned to itself and the member would keep its old value.
    this->callback = callback;
}

void VarnelAcquireManagerImp::SetDownloadPath(const std::string& path)
{
    // The lock is released when the method returns, also when copying the string throws.
    boost::mutex::scoped_lock lock(settingsMutex);
    downloadPath = path;
}

std::string VarnelAcquireManagerImp::GetDownloadPath() const
{
    return downloadPath;
}

void VarnelAcquireManagerImp::SetMachineTypes(const std::vector<std::string>& machineTypes)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->machineTypes = machineTypes;
}

std::vector<std::string> VarnelAcquireManagerImp::GetMachineTypes() const
{
    return machineTypes;
}

void VarnelAcquireManagerImp::SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    // The new list replaces the old one and does not add to it: after a call with two pairs and
    // then one with a single pair, one pair is left.
    this->operatingSystems = operatingSystems;
}

std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > VarnelAcquireManagerImp::GetOperatingSystems() const
{
    return operatingSystems;
}

void VarnelAcquireManagerImp::SetFixIds(const std::vector<std::string>& fixIds)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->fixIds = fixIds;
}

std::vector<std::string> VarnelAcquireManagerImp::GetFixIds() const
{
    return fixIds;
}

void VarnelAcquireManagerImp::SetIsReport(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isReport = value;
}

bool VarnelAcquireManagerImp::GetIsReport() const
{
    return isReport;
}

void VarnelAcquireManagerImp::SetIsLatest(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isLatest = value;
}

bool VarnelAcquireManagerImp::GetIsLatest() const
{
    return isLatest;
}

void VarnelAcquireManagerImp::SetIncludeFirmwareOnly(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeFirmwareOnly = value;
}

bool VarnelAcquireManagerImp::GetIncludeFirmwareOnly() const
{
    return includeFirmwareOnly;
}

void VarnelAcquireManagerImp::SetExcludeFirmwareOnly(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    excludeFirmwareOnly = value;
}

bool VarnelAcquireManagerImp::GetExcludeFirmwareOnly() const
{
    return excludeFirmwareOnly;
}

void VarnelAcquireManagerImp::SetIncludeFirmwareAndDriver(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeFirmwareAndDriver = value;
}

bool VarnelAcquireManagerImp::GetIncludeFirmwareAndDriver() const
{
    return includeFirmwareAndDriver;
}

void VarnelAcquireManagerImp::SetIncludeSuperceded(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeSuperceded = value;
}

void VarnelAcquireManagerImp::SetIsPreview(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isPreview = value;
}

void VarnelAcquireManagerImp::SetPreviewAccount(std::string user, std::string password)
{
    // One lock covers both assignments, so another holder of settingsMutex cannot see the new user
    // beside the old password.
    boost::mutex::scoped_lock lock(settingsMutex);
    previewUser = user;
    previewPassword = password;
}

void VarnelAcquireManagerImp::SetIsNosupersede(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    isNosupersede = value;
}

bool VarnelAcquireManagerImp::GetIncludeSupercedeOnly() const
{
    // Reads the same flag that SetIncludeSuperceded writes, although the two names differ.
    return includeSuperceded;
}

void VarnelAcquireManagerImp::SetIncludeData(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeData = value;
}

// Kept apart from includeData: excluding the payload leaves the answer of GetIncludeData
// unchanged.
void VarnelAcquireManagerImp::SetExcludePayload(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    excludePayload = value;
}

bool VarnelAcquireManagerImp::GetIncludeData() const
{
    return includeData;
}

void VarnelAcquireManagerImp::SetIncludeMetaData(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includeMetaData = value;
}

bool VarnelAcquireManagerImp::GetIncludeMetaData() const
{
    return includeMetaData;
}

void VarnelAcquireManagerImp::SetIncludePrerequisite(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    includePrerequisite = value;
}

bool VarnelAcquireManagerImp::GetIncludePrerequisite() const
{
    return includePrerequisite;
}

void VarnelAcquireManagerImp::SetProxy(const NETProxyInfo& proxy)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->proxy = proxy;
}

NETProxyInfo VarnelAcquireManagerImp::GetProxy() const
{
    return proxy;
}

void VarnelAcquireManagerImp::SetCACert(const std::string& path)
{
    // Just the path is stored; the file is not opened here, so a wrong path is not reported by
    // this call.
    boost::mutex::scoped_lock lock(settingsMutex);
    caCert = path;
}

std::string VarnelAcquireManagerImp::GetCACert() const
{
    return caCert;
}

void VarnelAcquireManagerImp::SetInsecure(bool value)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    insecure = value;
}

void VarnelAcquireManagerImp::SetSubjectVersion(const std::string& version)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    subjectVersion = version;
}

std::string VarnelAcquireManagerImp::GetSubjectVersion() const
{
    return subjectVersion;
}

void VarnelAcquireManagerImp::SetUpdateType(UpdatesType type)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    updateType = type;
}

UpdatesType VarnelAcquireManagerImp::GetUpdateType() const
{
    return updateType;
}

void VarnelAcquireManagerImp::SetSubmitterName(const std::string& name)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    submitterName = name;
}

void VarnelAcquireManagerImp::SetCountryCode(const std::vector<std::string>& codes)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    countryCodes = codes;
}

std::vector<std::string> VarnelAcquireManagerImp::GetCountryCode() const
{
    return countryCodes;
}

void VarnelAcquireManagerImp::SetSerialNumber(const std::vector<std::string>& serialNumbers)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->serialNumbers = serialNumbers;
}

std::vector<std::string> VarnelAcquireManagerImp::GetSerialNumber() const
{
    return serialNumbers;
}

std::string VarnelAcquireManagerImp::GetSubmitterName() const
{
    return submitterName;
}

void VarnelAcquireManagerImp::SetSubmitterVersion(const std::string& version)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    submitterVersion = version;
}

std::string VarnelAcquireManagerImp::GetSubmitterVersion() const
{
    return submitterVersion;
}

std::set<std::string> VarnelAcquireManagerImp::GetXMLFiles()
{
    // The caller gets its own copy, and as a std::set it holds each string once, in sorted order.
    return xmlFiles;
}

void VarnelAcquireManagerImp::SetPayloadDownloadTimeout(long seconds)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    // Passing 0 restores the value set by the constructor.
    payloadDownloadTimeout = seconds;
}

void VarnelAcquireManagerImp::SetCategory(const std::string& category)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    this->category = category;
}
}  // namespace Korvex
