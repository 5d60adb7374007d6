#include "serveCommand.hpp"

#include "accessLog.hpp"
#include "clientAddress.hpp"
#include "cliOptions.hpp"
#include "fdWrite.hpp"
#include "fileWatch.hpp"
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
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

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

// Not derived from std::exception, so the std::runtime_error handlers in this code let it pass and
// its status reaches runServeCommand unchanged.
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
        // mkdtemp replaces the six X's in the string's own buffer and creates the directory for
        // its owner alone, so the path is taken over only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw StartFailure{kExitCannotServe, "cannot make a directory for the CA"};
        path_ = pattern;
    }
    ~PrivateCertDir()
    {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still names it.
    PrivateCertDir(const PrivateCertDir&) = delete;
    PrivateCertDir& operator=(const PrivateCertDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The listening address, when it is one a client can be given, as a name
// of the generated certificate.
std::vector<std::string> listeningName(const std::string& host)
{
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1) {
        if (host == "0.0.0.0" || host.compare(0, 4, "127.") == 0) return {};
        return {"IP:" + host};
    }
    if (::inet_pton(AF_INET6, host.c_str(), address) == 1) {
        if (host == "::" || host == "::1") return {};
        return {"IP:" + host};
    }
    if (host == "localhost") return {};
    return {"DNS:" + host};
}

// Beyond the loopback names: the listening address and every --cert-name.
std::vector<std::string> extraCertificateNames(const ServeOptions& o)
{
    std::vector<std::string> names = listeningName(o.host);
    for (const std::string& name : o.certNames)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

void say(const std::string& line)
{
    // One write per line: the access log may share standard error.
    zvtools::writeWhole(STDERR_FILENO, "zevavoruri serve: " + printable(line) + "\n");
}

// Where the certificate comes from, at start and at every reload: --cert
// and --key as they are on disk, the CA kept in --cert-dir (its server
// certificate renewed when due), or a CA made for this run alone.
class CertificateSource {
public:
    explicit CertificateSource(const ServeOptions& o) : o_(o)
    {
        if (!o.certFile.empty() || !o.certDirectory.empty()) return;
        privateDir_.emplace();
        try {
            zvservice::CertificatePaths paths = zvservice::makeServiceCertificates(
                privateDir_->path(), "zevavoruri serve CA", joinedNames(extraCertificateNames(o)));
            caFile_ = paths.caFile;
            privateFiles_ = {paths.certFile, paths.keyFile};
        } catch (const std::runtime_error& e) {
            throw StartFailure{kExitCannotServe, e.what()};
        }
    }

    // Throws std::runtime_error saying why there is no usable pair.
    zvservice::TlsFiles current(std::time_t now)
    {
        if (!o_.certFile.empty()) return {o_.certFile, o_.keyFile};
        if (privateDir_) return privateFiles_;
        zvservice::KeptCertificates kept = zvservice::keepServiceCertificates(
            o_.certDirectory, "zevavoruri serve CA", extraCertificateNames(o_), now);
        for (const std::string& note : kept.notes) say(note);
        caFile_ = kept.paths.caFile;
        renewed_ = !kept.notes.empty();
        return {kept.paths.certFile, kept.paths.keyFile};
    }
    // Whether the last current() changed or warned about the kept files.
    bool renewed() const { return renewed_; }
    bool kept() const { return o_.certFile.empty() && !privateDir_; }
    const std::string& caFile() const { return caFile_; }

private:
    static std::string joinedNames(const std::vector<std::string>& names)
    {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
        return text;
    }

    const ServeOptions& o_;
    std::optional<PrivateCertDir> privateDir_;
    zvservice::TlsFiles privateFiles_;
    std::string caFile_;
    bool renewed_ = false;
};

std::shared_ptr<const zvservice::MirrorSnapshot> readMirror(const std::string& repository)
{
    std::shared_ptr<const zvservice::MirrorSnapshot> snapshot =
        zvservice::readRepository(repository, Korvex::AcquireManager::IsPackageFileName, std::time(nullptr));
    const std::string path = repository + "/index.json";
    for (const std::string& name : snapshot->index.refusedNames)
        say(path + ": the file name '" + name + "' breaks the file-name rule; it is never served");
    if (snapshot->index.queries.empty())
        say(path + " records no queries, so every host's query fails: fill the repository with `zevavoruri mirror "
                   "--repo " + repository + "`");
    return snapshot;
}

// What a running serve holds that SIGHUP reads again.
struct Running {
    const ServeOptions& options;
    zvservice::MirrorService& mirror;
    zvservice::HttpsServer& server;
    CertificateSource& certificates;
    zvservice::AccessLog& log;
    zvservice::FileWatch& index;  // DIR/index.json as last read
};

std::string indexPath(const ServeOptions& o)
{
    return o.repository + "/index.json";
}

// The one way a new index comes in, on SIGHUP and when the watch sees it
// change: read whole and checked into a new snapshot, swapped in only when
// valid; a broken one leaves the one in use serving. `read` begins the line
// said; `kept` ends the line that says why a new one was refused.
void reloadIndex(Running& run, const std::string& read, const std::string& kept)
{
    try {
        std::shared_ptr<const zvservice::MirrorSnapshot> snapshot = readMirror(run.options.repository);
        const std::size_t queries = snapshot->index.queries.size(), files = snapshot->index.files.size();
        run.mirror.replace(std::move(snapshot));
        say(read + ": " + std::to_string(queries) + " queries, " + std::to_string(files) + " files");
    } catch (const zvservice::RepositoryError& e) {
        say(std::string(e.what()) + kept);
    }
}

// Each part is replaced only by a whole new one; a broken one leaves the
// one in use serving.
void reload(Running& run)
{
    try {
        run.log.reopen();
    } catch (const std::runtime_error& e) {
        say(std::string(e.what()) + "; the access log in use is kept");
    }
    run.index.markSeen();
    reloadIndex(run, "read " + indexPath(run.options) + " again", "; the index in use is kept");
    try {
        const zvservice::TlsFiles tls = run.certificates.current(std::time(nullptr));
        run.server.reloadCertificate(tls);
        say("new connections get the certificate " + tls.certFile);
    } catch (const std::runtime_error& e) {
        say(std::string(e.what()) + "; the certificate in use is kept");
    }
    say("reload done");
}

// A change is read once: a broken index is said once, and read again only
// when it changes again (a mirror renaming a new one into place, an editor
// finishing its write).
void followIndex(Running& run)
{
    if (!run.index.changed()) return;
    reloadIndex(run, indexPath(run.options) + " changed; read it again",
                "; the index in use is kept until the file changes again");
}

// A kept CA's server certificate is renewed while serve runs, well before it ends.
void renewIfDue(Running& run)
{
    if (!run.certificates.kept()) return;
    try {
        zvservice::TlsFiles tls = run.certificates.current(std::time(nullptr));
        if (run.certificates.renewed()) run.server.reloadCertificate(tls);
    } catch (const std::runtime_error& e) {
        say(std::string(e.what()) + "; the certificate in use is kept");
    }
}

std::vector<std::string> forwardedFor(const httplib::Request& req)
{
    std::vector<std::string> values;
    const std::size_t count = req.get_header_value_count("X-Forwarded-For");
    for (std::size_t i = 0; i < count; ++i) values.push_back(req.get_header_value("X-Forwarded-For", i));
    return values;
}

// How often a kept CA's server certificate is looked at between signals.
constexpr long kRenewalCheckSeconds = 3600;

int serve(const ServeOptions& o, const sigset_t& signals, RunLog& record)
{
    // Looked at before the first read: a change during it is seen next time.
    zvservice::FileWatch index(indexPath(o));
    std::shared_ptr<const zvservice::MirrorSnapshot> snapshot;
    try {
        snapshot = readMirror(o.repository);
    } catch (const zvservice::RepositoryError& e) {
        throw StartFailure{e.kind == zvservice::RepositoryError::Kind::BadIndex ? kExitBadIndex : kExitNoRepository,
                           e.what()};
    }
    zvservice::MirrorService mirror(std::move(snapshot));
    CertificateSource certificates(o);
    std::unique_ptr<zvservice::AccessLog> log;
    zvservice::TrustedProxies proxies;
    for (const std::string& proxy : o.trustedProxies) proxies.add(proxy);

    raiseDescriptorLimit();
    std::unique_ptr<zvservice::HttpsServer> server;
    try {
        log = o.accessLog.empty() ? std::make_unique<zvservice::AccessLog>()
                                  : std::make_unique<zvservice::AccessLog>(o.accessLog);
        server = std::make_unique<zvservice::HttpsServer>(certificates.current(std::time(nullptr)), serverLimits(o));
        zvservice::HttpsServer* self = server.get();
        const std::string fixedBase = o.filesBaseUrl;
        zvservice::addMirrorRoutes(server->routes(), mirror, [self, fixedBase](const httplib::Request& req) {
            return zvservice::requestBaseUrl(req, fixedBase, self->baseUrl());
        });
        zvservice::AccessLog* lines = log.get();
        server->setLogger([lines, &proxies](const httplib::Request& req, const httplib::Response& res) {
            const std::string client = zvservice::clientAddress(req.remote_addr, forwardedFor(req), proxies);
            lines->write(zvservice::accessLogLine(client, req, res, std::time(nullptr)));
        });
        server->listen(o.host, o.port);
    } catch (const std::runtime_error& e) {
        throw StartFailure{kExitCannotServe, e.what()};
    }
    // The port file first: once the lines below are out, everything is ready.
    if (!o.portFile.empty() && !zvtools::replaceFile(o.portFile, std::to_string(server->port()) + "\n"))
        throw StartFailure{kExitCannotServe, "cannot write the port file " + o.portFile};
    record.write("listening", server->baseUrl());
    std::cout << "zevavoruri serve: listening on " << server->baseUrl() << "\n";
    if (!certificates.caFile().empty()) std::cout << "  CA file " << certificates.caFile() << "\n";
    if (!o.filesBaseUrl.empty()) std::cout << "  files at " << o.filesBaseUrl << "/files/\n";
    std::cout << std::flush;

    Running running{o, mirror, *server, certificates, *log, index};
    // The watch and the signals take turns on this thread: a reload never
    // runs beside another.
    using Clock = std::chrono::steady_clock;
    auto renewalCheck = Clock::now() + std::chrono::seconds(kRenewalCheckSeconds);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(renewalCheck - Clock::now()).count();
        const long untilRenewal = std::max<long>(1, static_cast<long>(left));
        const int received =
            zvservice::waitForSignal(signals, o.watchIndex ? std::min(kIndexWatchSeconds, untilRenewal) : untilRenewal);
        if (received == SIGHUP) {
            reload(running);
        } else if (received == 0) {
            if (o.watchIndex) followIndex(running);
            if (Clock::now() >= renewalCheck) {
                renewIfDue(running);
                renewalCheck = Clock::now() + std::chrono::seconds(kRenewalCheckSeconds);
            }
        } else {
            server->stop();
            record.write("stopped", "on signal " + std::to_string(received));
            std::cout << "zevavoruri serve: stopped on signal " << received << std::endl;
            return 0;
        }
    }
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
    const sigset_t signals = zvservice::blockServiceSignals();
    return withRunRecord(options.log, "serve", args, [&](RunLog& log, const LogSettings&) {
        try {
            return serve(options, signals, log);
        } catch (const StartFailure& failure) {
            log.write("error", failure.message);
            std::cerr << "zevavoruri serve: " << failure.message << "\n";
            return failure.status;
        }
    });
}

}  // namespace zvcli
