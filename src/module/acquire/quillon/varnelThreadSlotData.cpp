#include "varnelThreadSlotData.hpp"

#include "VarnelUpdatePackage.hpp"
#include "codeMapping.hpp"
#include "fixIdOrder.hpp"
#include "sizeUnits.hpp"

namespace Korvex {

std::atomic<bool> packageFileFailed(false);

long long convertBytetoKByteVarnel(long long bytes)
{
    return engine::bytesToKiB(bytes);
}

void VarnelFixedIdData::setErrorCode(int code, bool force)
{
    engine::EngineLock lock(QuillonFamily::mutex());
    errorCode = force ? code : mergeErrorCode(errorCode, code);
}

int VarnelFixedIdData::getErrorCode() const
{
    engine::EngineLock lock(QuillonFamily::mutex());
    return errorCode;
}

bool compareByFixedIdSizeVarnel(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b)
{
    return engine::compareFixedIdSums(a, b);
}

void sortPkgByFixedIdSizeVarnel(std::vector<VarnelUpdatePackage*>& packages)
{
    engine::sortByFixedIdSize(packages);
}

std::string getVarnelUpdatePackageChecksum(VarnelUpdatePackage* package)
{
    return package->getFileHash();
}

}  // namespace Korvex
