#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvl/protocol.hpp"

namespace Korvex {

// The records of one orv order; they live for the whole run, so that the
// prerequisite order reuses them.
struct OrvOrderRequest {
    bool hasSubmitter = false;
    orvl::protocol__Identity submitter;
    orvl::protocol__Identity subject;
    int deliveryPriority = 0;
    std::string deliveryPackaging = "individual";
    orvl::protocol__DataPortPreference dataPort;
    orvl::protocolUpdateOrder__DeliveryPreference delivery;
    std::vector<std::string> updateIds;
    std::vector<std::string> filterPlatforms;  // empty: no filter
    bool hasFilter = false;
};

}  // namespace Korvex
