// Preparing the orv client library before a run: its base file, two lines
// of its connectivity file, and the proxy properties.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Log.hpp"
#include "acquireImp.hpp"
#include "buildConfig.hpp"
#include "curlText.hpp"
#include "orvFileReplace.hpp"
#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/PlatformExtensionIfc.hpp"

namespace Korvex {
namespace {

const char* const kLocationKey = "_HARTH.SP_LOCATION_URL";
const char* const kUpdateInitKey = "_HARTH.SP_UPDATE_INIT";
const char* const kPasswordHandle = "HJP_MGEWGZ";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string baseFileText(const std::string& dir)
{
    const std::string rule = "#" + std::string(64, '*');
    std::ostringstream out;
    out << rule << "\n"
        << "# orv Base Configuration\n"
        << rule << "\n"
        << "\n"
        << "CONNECTIVITY_CONFIG_DIR = " << dir << "\n"
        << "LOG_DIR = " << dir << "\n"
        << "INVENTORY_COLLECTION_CONFIG_DIR = " << dir << "\n"
        << "DOWNLOAD_MAX_RETRIES = 100\n"
        << "TRACE_LEVEL = INFO\n"
        << "TRACELOG_MAXSIZE_MB = 20\n"
        << "WS_TRACE_LEVEL = ON\n"
        << "WS_TRACE_PROP_FILE = wsTrace.properties\n";
    return out.str();
}

constexpr bool isHttpsUrl(const char* text)
{
    const char* scheme = "https://";
    for (int i = 0; scheme[i] != '\0'; ++i) {
        if (text[i] != scheme[i]) {
            return false;
        }
    }
    return true;
}
// The client library refuses plain HTTP; so must the build's default.
static_assert(isHttpsUrl(ZEVAVORURI_HARTH_SP_URL), "the default service-provider location must be an https URL");

// A line break would end the location line early and make the rest
// properties of their own: such a value names no catalog. The location is
// written to the connectivity file and shown in facts and reports: a
// password there would be kept in the clear. Empty, with why in refusal
// for a password, when it cannot be used.
std::string locationLine(const std::string& location, const char* from, std::string& refusal)
{
    if (location.find_first_of("\r\n") != std::string::npos) {
        KLOG(1) << from << " holds a line break; it is not used, and the connectivity file names no catalog.";
        return std::string();
    }
    if (zvfile::holdsUrlPassword(location)) {
        refusal = std::string("the catalog location (") + from + ") holds a password; a password in a URL is refused";
        KLOG(1) << refusal << ": " << zvfile::maskUrlPassword(location);
        return std::string();
    }
    return location;
}

// The caller's location, else TEST_FSP, else the built-in one; empty with
// why it cannot be used.
std::string serviceProviderLocation(const std::string& set, std::string& refusal)
{
    refusal.clear();
    if (!set.empty()) {
        return locationLine(set, "the service location", refusal);
    }
    const char* test = std::getenv("TEST_FSP");
    if (test == nullptr) {
        return ZEVAVORURI_HARTH_SP_URL;
    }
    return locationLine(test, "TEST_FSP", refusal);
}

struct FdCloser {
    explicit FdCloser(int fd_) : fd(fd_) {}
    ~FdCloser()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int fd;
};

// The text of a regular file; empty when there is none to read. A pipe or
// device at the path is not read: it could hold the run for ever.
std::string regularFileText(const std::string& path)
{
    FdCloser file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string();
    }
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The connectivity file with its two lines rewritten; nothing is added.
std::string connectivityText(const std::string& path, const std::string& location)
{
    std::istringstream in(regularFileText(path));
    std::ostringstream out;
    std::string line;
    while (in && std::getline(in, line)) {
        if (startsWith(line, kLocationKey)) {
            line = std::string(kLocationKey) + " = " + location;
        } else if (startsWith(line, kUpdateInitKey)) {
            line = std::string(kUpdateInitKey) + " = NO";
        }
        out << line << "\n";
    }
    return out.str();
}

}  // namespace

void AcquireManagerImp::setupOrvConfig(std::string dir)
{
    for (char& c : dir) {
        if (c == '\\') {
            c = '/';
        }
    }
    const std::string baseFile = dir + "/" + orvl::Config::BASE;
    const std::string connectFile = dir + "/" + orvl::Config::CONNECT;
    KLOG(4) << "Start writing base file to : " << baseFile;
    // Replaced whole or not at all: a failed write keeps the old file. The
    // new text goes to a fresh file beside and is renamed into place, so a
    // link standing at either path is replaced, never written through.
    replaceFileAtomically(baseFile, baseFileText(dir));
    KLOG(4) << "Finished writing base file";
    catalogLocation = serviceProviderLocation(settings.serviceLocation, catalogRefusal);
    replaceFileAtomically(connectFile, connectivityText(connectFile, catalogLocation));
    boost::system::error_code ignored;
    boost::filesystem::remove(dir + "/orvReq", ignored);
}

void AcquireManagerImp::setupProxy()
{
    try {
        orvl::Config config;
        config.load(orvl::Config::CONNECT, true);
        if (settings.proxy.enabled) {
            config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED, orvl::Config::YES);
            config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_ + "1", settings.proxy.host);
            config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_ + "1",
                               std::to_string(settings.proxy.port));
            config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_ + "1", settings.proxy.user);
            if (!settings.proxy.password.empty()) {
                // The secret goes to the library's in-memory store only; the
                // file names the handle.
                orvl::PlatformExtensionIfc::getPlatformExtension()->storePassword(settings.proxy.password, kPasswordHandle);
                config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_ + "1", kPasswordHandle);
            } else {
                config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_ + "1", std::string());
            }
            config.setProperty(orvl::Config::DIRECT_LAN_CONNECT_ALLOWED, orvl::Config::NO);
        } else {
            config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED, orvl::Config::NO);
            config.setProperty(orvl::Config::DIRECT_LAN_CONNECT_ALLOWED, orvl::Config::YES);
        }
        config.store(true);
    } catch (const orvl::ORVException& error) {
        sendState(STATE_ERROR, error.getText(), 0);
    } catch (...) {
        sendState(STATE_ERROR, "Get an unknown exception!", 0);
    }
}

}  // namespace Korvex
