#pragma once

#include <string>

namespace orvl {

// States of a package; compared by identity with the constants.
class UpdatePackageState {
public:
    static const UpdatePackageState ORDERED;
    static const UpdatePackageState ERROR_STATE;
    static const UpdatePackageState PENDING;

    const std::string& getValue() const { return value; }

    // The constant for a catalog text ("ordered", "error", "pending").
    static const UpdatePackageState& fromText(const std::string& text);

private:
    explicit UpdatePackageState(const char* text) : value(text) {}
    std::string value;
};

}  // namespace orvl
