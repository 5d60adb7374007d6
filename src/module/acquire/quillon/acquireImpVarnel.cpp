#include "acquireImpVarnel.hpp"

#include "Log.hpp"
#include "acquireImpAccessors.hpp"
#include "acquireStrings.hpp"
#include "osTypeNames.hpp"

namespace Korvex {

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

VarnelAcquireManagerImp::~VarnelAcquireManagerImp() {}

std::string VarnelAcquireManagerImp::getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    return quillonOsName(os);
}

void VarnelAcquireManagerImp::SetPreviewAccount(std::string user, std::string password)
{
    boost::mutex::scoped_lock lock(settingsMutex);
    previewUser = user;
    previewPassword = password;
}

// Settings only this back end uses.
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetIsPreview, bool, isPreview)
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetIsNosupersede, bool, isNosupersede)
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetCACert, const std::string&, caCert)
KORVEX_IMP_GETTER(VarnelAcquireManagerImp, GetCACert, std::string, caCert)
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetInsecure, bool, insecure)
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetPayloadDownloadTimeout, long, payloadDownloadTimeout)
KORVEX_IMP_SETTER(VarnelAcquireManagerImp, SetCategory, const std::string&, category)

KORVEX_IMP_COMMON_ACCESSORS(VarnelAcquireManagerImp)

}  // namespace Korvex
