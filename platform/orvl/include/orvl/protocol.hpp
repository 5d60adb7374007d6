#pragma once

// Request records of an update order. Text fields left empty are not sent.

#include <string>
#include <vector>

namespace orvl {

struct protocol__Identity {
    std::string name;
    std::string version;
    std::string productPath;
    std::string platform;
};

enum protocol__Transport {
    protocol__Transport__HTTPS = 0,
    protocol__Transport__FILE = 1,
};

struct protocol__DataPortPreference {
    std::vector<protocol__Transport> transports;
};

struct protocolUpdateOrder__DeliveryPreference {
    int* priority = nullptr;
    std::string* packaging = nullptr;
    protocol__DataPortPreference* dataPort = nullptr;
    std::string* location = nullptr;
};

enum protocolUpdateOrder__SelectSupersedes {
    protocolUpdateOrder__SelectSupersedes__NONE = 0,
    protocolUpdateOrder__SelectSupersedes__DIRECT = 1,
    protocolUpdateOrder__SelectSupersedes__ALL = 2,
};

// Filter tree: an Or of platform comparisons (comparison 0: equal names).
struct protocolUpdateOrderFilter__PlatformComparison {
    std::string platform;
    int comparison = 0;
};

struct protocolUpdateOrderFilter__Or {
    std::vector<protocolUpdateOrderFilter__PlatformComparison*> children;
};

struct protocolUpdateOrderFilter__Filter {
    protocolUpdateOrderFilter__Or* root = nullptr;
};

}  // namespace orvl
