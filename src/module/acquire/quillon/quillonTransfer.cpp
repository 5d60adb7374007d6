/*
 * Turns a proxy record, a CA path and a time limit into options on a libcurl easy handle, handing
 * the single values to the shared zvfile helpers. The functions keep no state between calls, so a
 * new or reset handle needs its options set again. For a verified server, setServerTls takes its
 * CA file from serviceCAFile, which falls back on defaultCACertPath.
 */
#include "quillonTransfer.hpp"

#include <unistd.h>

#include "Log.hpp"
#include "ModulePath.hpp"
#include "curlSetup.hpp"

namespace quillon {
namespace {

// Its address locates the library file.
const char kModuleAnchor = 0;

const long kLowSpeedLimitBytes = 30;

}  // namespace

std::string proxyAddress(const NetProxy& proxy, bool withPort)
{
    return zvfile::proxyAddress(proxy.host, proxy.port, proxy.protocol, withPort);
}

void setProxyCredentials(CURL* curl, const NetProxy& proxy)
{
    zvfile::setProxyCredentials(curl, proxy.user, proxy.password);
}

void setProxyTls(CURL* curl, const NetProxy& proxy)
{
    zvfile::setProxyTls(curl, proxy.proxyInsecure, proxy.proxyCACert, proxy.host);
}

std::string defaultCACertPath() { return GetModulePathLin(&kModuleAnchor) + "quillon.pem"; }

std::string serviceCAFile(const std::string& caCert)
{
    if (!caCert.empty()) {
        return caCert;
    }
    const std::string beside = defaultCACertPath();
    // F_OK tests existence only, so a file that is there but cannot be read is still chosen over
    // the default store.
    return ::access(beside.c_str(), F_OK) == 0 ? beside : std::string();
}

void setServerTls(CURL* curl, bool insecure, const std::string& caCert)
{
    if (insecure) {
        zvfile::setPeerTls(curl, true, std::string());
        return;
    }
    const std::string path = serviceCAFile(caCert);
    KLOG(4) << "The quillon pem certs path is:" << (path.empty() ? std::string("(the system's store)") : path);
    zvfile::setPeerTls(curl, false, path);
}

void setLowSpeedLimit(CURL* curl, long seconds)
{
    KLOG(4) << "Low-speed limit: below " << kLowSpeedLimitBytes << " bytes/s for " << seconds << " s";
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
}

}  // namespace quillon
