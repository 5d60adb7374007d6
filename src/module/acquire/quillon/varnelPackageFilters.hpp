#pragma once

// The caller's flags and the fixed file-name rules that narrow the package
// list of a Quillon answer.

#include <string>
#include <vector>

#include "acquireTypes.hpp"

class VarnelUpdatePackage;

namespace Korvex {

struct VarnelFilterOptions {
    bool includeData = true;
    bool excludePayload = false;
    bool includeFirmwareOnly = false;
    bool excludeFirmwareOnly = false;
    bool includeFirmwareAndDriver = false;
    bool includeSupersededOnly = false;
    std::vector<std::string> fixIds;
    UpdatesType updateType = UPDATES_REGULAR;
    std::string operatingSystem;  // of the target
    bool isLatest = false;
    AcquireType acquireType = ACQUIRE_BY_TARGET;
};

// Applies the filters in their fixed order; each keeps the order of what it
// leaves.
void filterVarnelPackages(std::vector<VarnelUpdatePackage*>& packages, const VarnelFilterOptions& options);

}  // namespace Korvex
