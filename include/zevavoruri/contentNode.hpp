#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvex {

// One update (one fix ID) found for a target. Callers may keep copies and
// update status and the extra fields as messages arrive; the library never
// reads them back.
struct _PACKAGEDATA {
    std::string component;
    std::string fixId;
    std::string description;
    std::string status;
    std::string extraText1;
    std::string extraText2;
    std::int64_t sizeKiB;
    std::int64_t extraNumber1;
    std::int64_t extraNumber2;
    std::int32_t extraCode;

    _PACKAGEDATA() : sizeKiB(0), extraNumber1(0), extraNumber2(0), extraCode(0) {}
};

// The updates found for one target, handed to the callback before any
// download starts.
struct ContentNode {
    std::string machineType;
    std::string operatingSystem;
    std::int32_t fixIdCount;
    std::vector<_PACKAGEDATA> packages;
    _PACKAGEDATA extraPackage;

    ContentNode() : fixIdCount(0) {}
};

}  // namespace Korvex
