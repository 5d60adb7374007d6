/*
 * Declares the back end that keeps the Quillon settings and overrides the operations of
 * AcquireManagerImpInterface through one macro. Setters write the private members under
 * settingsMutex, and the getters read the same members back. AcquireManager creates the object and
 * talks to it through the interface.
 */
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "acquireImpOverrides.hpp"
#include "acquireManager.hpp"

struct TargetInfo;

namespace Korvex {

// The back end for the Quillon REST service.
class VarnelAcquireManagerImp : public AcquireManagerImpInterface {
public:
    VarnelAcquireManagerImp();
    ~VarnelAcquireManagerImp() override;
    // boost::mutex cannot be copied, so neither can this class; deleting the copy operations says
    // so openly.
    VarnelAcquireManagerImp(const VarnelAcquireManagerImp&) = delete;
    VarnelAcquireManagerImp& operator=(const VarnelAcquireManagerImp&) = delete;

    KORVEX_ACQUIRE_IMP_OVERRIDES

    // The Quillon service's name for an operating system.
    static std::string getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os);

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
    bool isPreview;
    std::string previewUser;
    std::string previewPassword;
    std::string caCert;
    bool insecure;
    bool isNosupersede;
    NETProxyInfo proxy;
    std::string subjectVersion;
    UpdatesType updateType;
    std::string submitterVersion;
    std::string submitterName;
    std::vector<std::string> countryCodes;
    std::vector<std::string> serialNumbers;
    std::set<std::string> xmlFiles;
    // Setters take this lock before they write a member, including the two members declared after
    // it.
    boost::mutex settingsMutex;
    long payloadDownloadTimeout;
    std::string category;
};

}  // namespace Korvex
