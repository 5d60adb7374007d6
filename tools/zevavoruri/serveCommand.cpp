#include "serveCommand.hpp"

#include "cliOptions.hpp"
#include "fdWrite.hpp"
#include "flagParser.hpp"
#include "httpsServer.hpp"
#include "mirrorService.hpp"
#include "serveOptions.hpp"
#include "serviceCertificates.hpp"
#include "stopSignals.hpp"
#include "terminal.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

namespace zvcli {
namespace {

// A host fetches a whole update set over the same few connections: a
// connection carries many files (each reconnection is a TLS handshake), and
// one left idle gives its thread back soon. A fleet starting at once finds
// room in the listening queue.
zvservice::ServerLimits serverLimits(const ServeOptions& o)
{
    zvservice::ServerLimits limits;
    limits.threads = static_cast<std::size_t>(o.threads);
    limits.keepAliveSeconds = 5;
    limits.keepAliveRequests = 1000;
    limits.listenBacklog = 1024;
    return limits;
}

// Every connection waiting for its request holds a descriptor, and the
// server takes as many waiting connections as the limit leaves room for:
// serve raises its own soft limit (often 1024) towards the hard one.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

struct StartFailure {
    int status;
    std::string message;
};

// A private directory for the generated CA when --cert-dir is not given,
// removed with everything in it at exit.
class PrivateCertDir {
public:
    PrivateCertDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zevavoruri-serve-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw StartFailure{kExitCannotServe, "cannot make a directory for the CA"};
        path_ = pattern;
    }
    ~PrivateCertDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateCertDir(const PrivateCertDir&) = delete;
    PrivateCertDir& operator=(const PrivateCertDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readIndex(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StartFailure{kExitNoRepository, "cannot read " + path};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw StartFailure{kExitNoRepository, "cannot read " + path};
    return text.str();
}

zvservice::ServedIndex loadIndex(const std::string& repository)
{
    const std::string path = repository + "/index.json";
    try {
        zvservice::ServedIndex index = zvservice::servedIndex(zvservice::parseMirrorIndex(readIndex(path)),
                                                              Korvex::AcquireManager::IsPackageFileName);
        for (const std::string& name : index.refusedNames)
            std::cerr << "zevavoruri serve: " << path << ": the file name '" << printable(name)
                      << "' breaks the file-name rule; it is never served\n";
        return index;
    } catch (const zvservice::MirrorIndexError& e) {
        throw StartFailure{kExitBadIndex, path + ": " + e.what()};
    } catch (const zvservice::IndexError& e) {
        throw StartFailure{kExitBadIndex, path + ": " + e.what()};
    }
}

// The listening address, when it is one a client can be given, as a name
// of the generated certificate.
std::string extraCertificateName(const std::string& host)
{
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1) {
        if (host == "0.0.0.0" || host.compare(0, 4, "127.") == 0) return std::string();
        return "IP:" + host;
    }
    if (::inet_pton(AF_INET6, host.c_str(), address) == 1) return host == "::" || host == "::1" ? "" : "IP:" + host;
    return host == "localhost" ? "" : "DNS:" + host;
}

zvservice::TlsFiles tlsFiles(const ServeOptions& o, std::optional<PrivateCertDir>& privateDir, std::string& caFile)
{
    if (!o.certFile.empty()) return {o.certFile, o.keyFile};
    std::string dir = o.certDirectory;
    if (dir.empty()) {
        privateDir.emplace();
        dir = privateDir->path();
    }
    try {
        zvservice::CertificatePaths paths =
            zvservice::makeServiceCertificates(dir, "zevavoruri serve CA", extraCertificateName(o.host));
        caFile = paths.caFile;
        return {paths.certFile, paths.keyFile};
    } catch (const std::runtime_error& e) {
        throw StartFailure{kExitCannotServe, e.what()};
    }
}

void logRequest(const httplib::Request& req, const httplib::Response& res)
{
    // One write per line, so that lines of threads running at once stay whole.
    zvtools::writeWhole(STDERR_FILENO, zvservice::accessLogLine(req, res, std::time(nullptr)));
}

int serve(const ServeOptions& o, const sigset_t& stopSignals)
{
    zvservice::MirrorService mirror = [&] {
        zvservice::ServedIndex index = loadIndex(o.repository);
        try {
            return zvservice::MirrorService(std::move(index), o.repository + "/files",
                                            Korvex::AcquireManager::IsPackageFileName);
        } catch (const std::runtime_error& e) {
            throw StartFailure{kExitNoRepository, e.what()};
        }
    }();
    std::optional<PrivateCertDir> privateDir;
    std::string caFile;
    const zvservice::TlsFiles tls = tlsFiles(o, privateDir, caFile);

    raiseDescriptorLimit();
    std::unique_ptr<zvservice::HttpsServer> server;
    try {
        server = std::make_unique<zvservice::HttpsServer>(tls, serverLimits(o));
        zvservice::HttpsServer* self = server.get();
        const std::string fixedBase = o.filesBaseUrl;
        zvservice::addMirrorRoutes(server->routes(), mirror, [self, fixedBase](const httplib::Request& req) {
            return zvservice::requestBaseUrl(req, fixedBase, self->baseUrl());
        });
        server->routes().set_logger(logRequest);
        server->listen(o.host, o.port);
    } catch (const std::runtime_error& e) {
        throw StartFailure{kExitCannotServe, e.what()};
    }
    // The port file first: once the lines below are out, everything is ready.
    if (!o.portFile.empty() && !zvtools::replaceFile(o.portFile, std::to_string(server->port()) + "\n"))
        throw StartFailure{kExitCannotServe, "cannot write the port file " + o.portFile};
    std::cout << "zevavoruri serve: listening on " << server->baseUrl() << "\n";
    if (!caFile.empty()) std::cout << "  CA file " << caFile << "\n";
    if (!o.filesBaseUrl.empty()) std::cout << "  files at " << o.filesBaseUrl << "/files/\n";
    std::cout << std::flush;

    const int received = zvservice::waitForStopSignal(stopSignals);
    server->stop();
    std::cout << "zevavoruri serve: stopped on signal " << received << std::endl;
    return 0;
}

}  // namespace

int runServeCommand(const std::vector<std::string>& args)
{
    ServeOptions options;
    try {
        options = parseServeOptions(args);
    } catch (const UsageError& e) {
        std::cerr << "zevavoruri serve: " << printable(e.what()) << '\n';
        return kExitUsage;
    }
    if (options.help) {
        std::cout << serveHelpText();
        return 0;
    }
    const sigset_t stopSignals = zvservice::blockStopSignals();
    try {
        return serve(options, stopSignals);
    } catch (const StartFailure& failure) {
        std::cerr << "zevavoruri serve: " << failure.message << "\n";
        return failure.status;
    }
}

}  // namespace zvcli
