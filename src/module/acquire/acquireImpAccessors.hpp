/*
 * Generates the out-of-class definitions of a back end's plain settings accessors.
 * KORVEX_IMP_COMMON_ACCESSORS names the method, type and member of each accessor and passes them
 * to the setter or getter macro, which writes the body. The result compiles only where the class,
 * boost::mutex and the name OperatingSystemList are already declared, since nothing is included
 * here. A source file expands the list once for a class, inside the class's namespace, and must
 * not define the same methods by hand, or there would be two definitions of each.
 */
#pragma once

// The settings accessors both back ends share: each setter assigns one member
// under the settings mutex, each getter returns a copy without locking.
// Both back ends name their members alike, so one definition serves both.

#define KORVEX_IMP_SETTER(CLASS, NAME, PARAM, MEMBER)      \
    void CLASS::NAME(PARAM value)                          \
    {                                                      \
        boost::mutex::scoped_lock lock(settingsMutex);     \
        MEMBER = value;                                    \
    }

// The trailing const has to match the override declaration, so a getter declared without const
// cannot be produced by this macro. The types passed in the list below are value types, hence the
// caller receives a copy that later setter calls do not change. For example, the arguments
// GetIsLatest, bool, isLatest become bool CLASS::GetIsLatest() const { return isLatest; }.
#define KORVEX_IMP_GETTER(CLASS, NAME, TYPE, MEMBER) \
    TYPE CLASS::NAME() const { return MEMBER; }

// OperatingSystemList is used because the comma inside std::pair<OSTypeEnum, ArchTypeEnum> would
// split the type into two macro arguments, giving five where four are expected. GetXMLFiles is
// written out because it is declared without const. StartDownload and the accessors for preview,
// preview account, no-supersede, CA certificate, insecure, payload timeout and category are not in
// the list, so a class has to define those itself. Lines are joined before comments are removed,
// so a // comment between two entries would swallow the rest of the macro.
#define KORVEX_IMP_COMMON_ACCESSORS(CLASS)                                                              \
    KORVEX_IMP_SETTER(CLASS, SetCallbackIfc, AcquireCallbackIfc*, callback)                           \
    KORVEX_IMP_SETTER(CLASS, SetDownloadPath, const std::string&, downloadPath)                        \
    KORVEX_IMP_GETTER(CLASS, GetDownloadPath, std::string, downloadPath)                               \
    KORVEX_IMP_SETTER(CLASS, SetMachineTypes, const std::vector<std::string>&, machineTypes)           \
    KORVEX_IMP_GETTER(CLASS, GetMachineTypes, std::vector<std::string>, machineTypes)                  \
    KORVEX_IMP_SETTER(CLASS, SetOperatingSystems, OperatingSystemList, operatingSystems)               \
    KORVEX_IMP_GETTER(CLASS, GetOperatingSystems, OperatingSystemList, operatingSystems)               \
    KORVEX_IMP_SETTER(CLASS, SetFixIds, const std::vector<std::string>&, fixIds)                       \
    KORVEX_IMP_GETTER(CLASS, GetFixIds, std::vector<std::string>, fixIds)                              \
    KORVEX_IMP_SETTER(CLASS, SetIsReport, bool, isReport)                                              \
    KORVEX_IMP_GETTER(CLASS, GetIsReport, bool, isReport)                                              \
    KORVEX_IMP_SETTER(CLASS, SetIsLatest, bool, isLatest)                                              \
    KORVEX_IMP_GETTER(CLASS, GetIsLatest, bool, isLatest)                                              \
    KORVEX_IMP_SETTER(CLASS, SetIncludeFirmwareOnly, bool, includeFirmwareOnly)                        \
    KORVEX_IMP_GETTER(CLASS, GetIncludeFirmwareOnly, bool, includeFirmwareOnly)                        \
    KORVEX_IMP_SETTER(CLASS, SetExcludeFirmwareOnly, bool, excludeFirmwareOnly)                        \
    KORVEX_IMP_GETTER(CLASS, GetExcludeFirmwareOnly, bool, excludeFirmwareOnly)                        \
    KORVEX_IMP_SETTER(CLASS, SetIncludeFirmwareAndDriver, bool, includeFirmwareAndDriver)              \
    KORVEX_IMP_GETTER(CLASS, GetIncludeFirmwareAndDriver, bool, includeFirmwareAndDriver)              \
    KORVEX_IMP_SETTER(CLASS, SetIncludeSuperceded, bool, includeSuperceded)                            \
    KORVEX_IMP_GETTER(CLASS, GetIncludeSupercedeOnly, bool, includeSuperceded)                         \
    KORVEX_IMP_SETTER(CLASS, SetIncludeData, bool, includeData)                                        \
    KORVEX_IMP_SETTER(CLASS, SetExcludePayload, bool, excludePayload)                                  \
    KORVEX_IMP_GETTER(CLASS, GetIncludeData, bool, includeData)                                        \
    KORVEX_IMP_SETTER(CLASS, SetIncludeMetaData, bool, includeMetaData)                                \
    KORVEX_IMP_GETTER(CLASS, GetIncludeMetaData, bool, includeMetaData)                                \
    KORVEX_IMP_SETTER(CLASS, SetIncludePrerequisite, bool, includePrerequisite)                        \
    KORVEX_IMP_GETTER(CLASS, GetIncludePrerequisite, bool, includePrerequisite)                        \
    KORVEX_IMP_SETTER(CLASS, SetProxy, const NETProxyInfo&, proxy)                                     \
    KORVEX_IMP_GETTER(CLASS, GetProxy, NETProxyInfo, proxy)                                            \
    KORVEX_IMP_SETTER(CLASS, SetSubjectVersion, const std::string&, subjectVersion)                    \
    KORVEX_IMP_GETTER(CLASS, GetSubjectVersion, std::string, subjectVersion)                           \
    KORVEX_IMP_SETTER(CLASS, SetUpdateType, UpdatesType, updateType)                                   \
    KORVEX_IMP_GETTER(CLASS, GetUpdateType, UpdatesType, updateType)                                   \
    KORVEX_IMP_SETTER(CLASS, SetSubmitterName, const std::string&, submitterName)                      \
    KORVEX_IMP_SETTER(CLASS, SetCountryCode, const std::vector<std::string>&, countryCodes)            \
    KORVEX_IMP_GETTER(CLASS, GetCountryCode, std::vector<std::string>, countryCodes)                   \
    KORVEX_IMP_SETTER(CLASS, SetSerialNumber, const std::vector<std::string>&, serialNumbers)          \
    KORVEX_IMP_GETTER(CLASS, GetSerialNumber, std::vector<std::string>, serialNumbers)                 \
    KORVEX_IMP_GETTER(CLASS, GetSubmitterName, std::string, submitterName)                             \
    KORVEX_IMP_SETTER(CLASS, SetSubmitterVersion, const std::string&, submitterVersion)                \
    KORVEX_IMP_GETTER(CLASS, GetSubmitterVersion, std::string, submitterVersion)                       \
    std::set<std::string> CLASS::GetXMLFiles() { return xmlFiles; }
