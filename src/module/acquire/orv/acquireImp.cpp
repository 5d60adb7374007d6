#include "acquireImp.hpp"

#include "Log.hpp"
#include "acquireStrings.hpp"
#include "osTypeNames.hpp"

namespace Korvex {

AcquireManagerImp::AcquireManagerImp() {}

AcquireManagerImp::~AcquireManagerImp() {}

std::string AcquireManagerImp::getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    return orvOsName(os);
}

void AcquireManagerImp::getMatchedOSVector(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens)
{
    appendOrvOsTokens(os, tokens);
}

void AcquireManagerImp::SetIsPreview(bool /*value*/)
{
    // Not used by the Harth update service.
}

void AcquireManagerImp::SetPreviewAccount(std::string /*user*/, std::string /*password*/)
{
    // Not used by the Harth update service.
}

void AcquireManagerImp::SetIsNosupersede(bool /*value*/)
{
    // Not used by the Harth update service.
}

void AcquireManagerImp::SetCACert(const std::string& /*path*/)
{
    KLOG(4) << "cacert is useless for Harth case";
}

std::string AcquireManagerImp::GetCACert() const
{
    KLOG(4) << "cacert is useless for Harth case";
    return std::string();
}

void AcquireManagerImp::SetInsecure(bool /*value*/)
{
    KLOG(4) << "insecure is useless for Harth case";
}

void AcquireManagerImp::SetPayloadDownloadTimeout(long seconds)
{
    assign(payloadDownloadTimeout, seconds);
}

void AcquireManagerImp::SetCategory(const std::string& /*category*/)
{
    // Not used by the Harth update service.
}

}  // namespace Korvex
