#include "quillonTransfer.hpp"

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

void setServerTls(CURL* curl, bool insecure, const std::string& caCert)
{
    if (insecure) {
        zvfile::setPeerTls(curl, true, std::string());
        return;
    }
    const std::string path = caCert.empty() ? defaultCACertPath() : caCert;
    KLOG(4) << "The quillon pem certs path is:" << path;
    zvfile::setPeerTls(curl, false, path);
}

void setLowSpeedLimit(CURL* curl, long seconds)
{
    KLOG(4) << "Low-speed limit: below " << kLowSpeedLimitBytes << " bytes/s for " << seconds << " s";
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
}

}  // namespace quillon
