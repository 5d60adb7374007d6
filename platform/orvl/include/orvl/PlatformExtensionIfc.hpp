#pragma once

#include <string>

namespace orvl {

// Services of the hosting platform. The password store keeps secrets in this
// process's memory only: never in a file, a property or a log line.
class PlatformExtensionIfc {
public:
    virtual ~PlatformExtensionIfc() {}

    // Keeps the secret under the handle, replacing what it held.
    virtual void storePassword(const std::string& secret, const std::string& handle) = 0;
    // The secret under the handle; false when there is none.
    virtual bool retrievePassword(const std::string& handle, std::string& secret) const = 0;
    virtual void forgetPassword(const std::string& handle) = 0;

    // The process's extension; not owned by the caller.
    static PlatformExtensionIfc* getPlatformExtension();
};

}  // namespace orvl
