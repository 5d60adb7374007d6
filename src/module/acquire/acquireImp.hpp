#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "acquireImpOverrides.hpp"
#include "acquireManagerImpInterface.hpp"
#include "resultCodes.hpp"

namespace Korvex {

// The back end for the Harth update service, reached through the orv client
// library.
class AcquireManagerImp : public AcquireManagerImpInterface {
public:
    AcquireManagerImp();
    ~AcquireManagerImp() override;
    AcquireManagerImp(const AcquireManagerImp&) = delete;
    AcquireManagerImp& operator=(const AcquireManagerImp&) = delete;

    KORVEX_ACQUIRE_IMP_OVERRIDES

    // The orv name of an operating system.
    static std::string getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os);
    // Appends the file-name tokens of an operating system.
    void getMatchedOSVector(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens);

private:
    AcquireCallbackIfc* callback;
    std::string downloadPath;
    std::vector<std::string> machineTypes;
    std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems;
    std::vector<std::string> fixIds;
    bool isReport;
    bool isLatest;
    bool includeData;
    bool excludePayload;
    bool includeMetaData;
    bool includePrerequisite;
    bool includeFirmwareOnly;
    bool excludeFirmwareOnly;
    bool includeFirmwareAndDriver;
    bool includeSuperceded;
    NETProxyInfo proxy;
    std::string subjectVersion;
    UpdatesType updateType;
    std::string submitterVersion;
    std::string submitterName;
    std::vector<std::string> countryCodes;
    std::vector<std::string> serialNumbers;
    std::set<std::string> xmlFiles;
    boost::mutex settingsMutex;
};

}  // namespace Korvex
