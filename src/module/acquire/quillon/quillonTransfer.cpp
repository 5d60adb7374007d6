#include "quillonTransfer.hpp"

#include <atomic>

#include "Log.hpp"
#include "ModulePath.hpp"
#include "curlSetup.hpp"

namespace quillon {
namespace {

// Its address locates the library file.
const char kModuleAnchor = 0;

const long kLowSpeedLimitBytes = 30;
const long kDefaultLowSpeedSeconds = 60;
std::atomic<long> g_lowSpeedSeconds(kDefaultLowSpeedSeconds);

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

void setLowSpeedLimit(CURL* curl)
{
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedTime());
    zvfile::setOption(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
}

long lowSpeedTime() { return g_lowSpeedSeconds.load(); }

void setLowSpeedTimeForTests(long seconds) { g_lowSpeedSeconds.store(seconds); }

}  // namespace quillon
