/*
 * Holds passwords in a mutex-guarded map inside one process-wide object, and overwrites each
 * stored copy before its memory is released.
 */
#include "orvl/PlatformExtensionIfc.hpp"

#include <openssl/crypto.h>

#include <map>
#include <mutex>

namespace orvl {
namespace {

// Wipes a secret before its memory is given back.
void wipe(std::string& secret)
{
    if (!secret.empty()) {
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
        // about to be discarded.
        OPENSSL_cleanse(&secret[0], secret.size());
    }
    secret.clear();
}

class MemoryPlatformExtension : public PlatformExtensionIfc {
public:
    ~MemoryPlatformExtension() override
    {
        for (auto& entry : secrets) {
            wipe(entry.second);
        }
    }

    void storePassword(const std::string& secret, const std::string& handle) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string& slot = secrets[handle];
        // The old secret is wiped first, since the assignment may move the string to a new buffer
        // and free the old one unwiped.
        wipe(slot);
        slot = secret;
    }

    bool retrievePassword(const std::string& handle, std::string& secret) const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = secrets.find(handle);
        if (found == secrets.end()) {
            return false;
        }
        // The caller receives a copy of its own, which this store cannot wipe. When the handle is
        // unknown, the output stays untouched.
        secret = found->second;
        return true;
    }

    void forgetPassword(const std::string& handle) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = secrets.find(handle);
        if (found != secrets.end()) {
            wipe(found->second);
            secrets.erase(found);
        }
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, std::string> secrets;
};

}  // namespace

PlatformExtensionIfc* PlatformExtensionIfc::getPlatformExtension()
{
    static MemoryPlatformExtension extension;
    return &extension;
}

}  // namespace orvl
