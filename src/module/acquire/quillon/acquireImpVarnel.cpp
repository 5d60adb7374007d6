#include "acquireImpVarnel.hpp"

#include "Log.hpp"
#include "acquireStrings.hpp"
#include "osTypeNames.hpp"

namespace Korvex {

VarnelAcquireManagerImp::VarnelAcquireManagerImp() {}

VarnelAcquireManagerImp::~VarnelAcquireManagerImp() {}

std::string VarnelAcquireManagerImp::getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    return quillonOsName(os);
}

void VarnelAcquireManagerImp::SetPreviewAccount(std::string user, std::string password)
{
    // One lock spans both assignments, so another holder of settingsMutex cannot run between them
    // and pair the new user name with the old password.
    boost::mutex::scoped_lock lock(settingsMutex);
    quillonSettings.previewUser = user;
    quillonSettings.previewPassword = password;
}

// Settings only this back end uses.
void VarnelAcquireManagerImp::SetIsPreview(bool value)
{
    assign(quillonSettings.isPreview, value);
}

void VarnelAcquireManagerImp::SetIsNosupersede(bool value)
{
    assign(quillonSettings.isNosupersede, value);
}

void VarnelAcquireManagerImp::SetCACert(const std::string& path)
{
    assign(quillonSettings.caCert, path);
}

std::string VarnelAcquireManagerImp::GetCACert() const
{
    return read(quillonSettings.caCert);
}

void VarnelAcquireManagerImp::SetInsecure(bool value)
{
    assign(quillonSettings.insecure, value);
}

void VarnelAcquireManagerImp::SetPayloadDownloadTimeout(long seconds)
{
    // Seconds are passed on as given, zero and negative included; before the first call the field
    // holds its default of 0.
    assign(quillonSettings.payloadDownloadTimeout, seconds);
}

void VarnelAcquireManagerImp::SetCategory(const std::string& category)
{
    assign(quillonSettings.category, category);
}

}  // namespace Korvex
