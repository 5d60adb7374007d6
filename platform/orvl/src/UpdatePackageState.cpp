/*
 * Defines the shared state objects that catalog updates point to and maps catalog text to them;
 * text other than "error" or "pending" yields ORDERED.
 */
#include "orvl/UpdatePackageState.hpp"

namespace orvl {

const UpdatePackageState UpdatePackageState::ORDERED("ORDERED");
const UpdatePackageState UpdatePackageState::ERROR_STATE("ERROR");
const UpdatePackageState UpdatePackageState::PENDING("PENDING");

const UpdatePackageState& UpdatePackageState::fromText(const std::string& text)
{
    if (text == "error") {
        return ERROR_STATE;
    }
    if (text == "pending") {
        return PENDING;
    }
    return ORDERED;
}

}  // namespace orvl
