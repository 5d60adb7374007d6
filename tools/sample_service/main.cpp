// zevavoruri-sample-service: a local stand-in for the update service, for
// demonstrations, tests and benchmarks. Runs in the foreground until SIGTERM
// or SIGINT.
#include "catalog.hpp"
#include "fdWrite.hpp"
#include "stopSignals.hpp"
#include "orvCatalog.hpp"
#include "sampleService.hpp"
#include "serviceCertificates.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exit status for a bad command line. Failures after parsing return 1, so a calling script can
// tell the two apart.
constexpr int kUsageError = 64;

// parseFlags() matches the flag names separately, so a new flag has to be added in both places.
const char* const kHelp =
    "Usage: zevavoruri-sample-service --cert-dir DIR [options]\n"
    "       zevavoruri-sample-service --make-certificates DIR\n"
    "\n"
    "Serves a small update catalog over HTTPS on a loopback address and answers\n"
    "the search query at /services/ContentService/SearchDrivers.\n"
    "\n"
    "  --cert-dir DIR        write a fresh CA (ca.pem) and the server certificate here\n"
    "  --host ADDR           loopback address to listen on: 127.0.0.1 (default) or ::1\n"
    "  --port N              port to listen on (default 0: any free port)\n"
    "  --port-file FILE      write the port number to FILE once listening\n"
    "  --query-log FILE      append every received query to FILE, one JSON line each\n"
    "  --manifest FILE       also offer the files listed in FILE (repeatable); lines of\n"
    "                        fix ID, file name, size, SHA-1, type, https URL\n"
    "  --no-generated        offer only the manifest entries\n"
    "  --payload-size BYTES  size of every generated payload file\n"
    "  --throttle KIB        send each file at about KIB KiB per second\n"
    "  --make-certificates DIR  only write a fresh CA (ca.pem) and a server\n"
    "                        certificate for 127.0.0.1, ::1 and localhost\n"
    "                        (server.pem, server-key.pem) into DIR, for another\n"
    "                        loopback server, and exit\n"
    "  -h, --help            show this help\n";

// The outcome of the command line. The service part goes to SampleService as it is, while
// buildCatalog() uses manifests, generated and payloadSize. A non-empty certificatesOnly switches
// main() to writing certificates without starting a service.
struct Flags {
    zvsample::ServiceOptions service;
    std::string portFile;
    std::vector<std::string> manifests;
    bool generated = true;
    std::uint64_t payloadSize = 0;
    std::string certificatesOnly;  // --make-certificates
};

// Exits instead of throwing, which is why number() may end with this call and return no value.
[[noreturn]] void usage(const std::string& message)
{
    std::cerr << "zevavoruri-sample-service: " << message << '\n';
    std::exit(kUsageError);
}

std::uint64_t number(const std::string& flag, const std::string& text)
{
    try {
        std::size_t used = 0;
        unsigned long long value = std::stoull(text, &used);
        // stoull stops at the first character it can't use: "12x" gives 12 with used at 2 of 3
        // characters, so the text is refused.
        if (used == text.size() && text[0] != '-') return value;
    } catch (const std::exception&) {
    }
    // Reached for leftover characters and also after an exception, which stoull throws for empty
    // text or a value above 64 bits.
    usage(flag + ": not a number: " + text);
}

Flags parseFlags(int argc, char** argv)
{
    Flags flags;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        // The two flags without a value are handled before the next argument is taken. Help acts
        // as soon as it is reached, so an error further left on the command line is reported
        // instead.
        if (flag == "-h" || flag == "--help") {
            std::cout << kHelp;
            std::exit(0);
        }
        if (flag == "--no-generated") {
            flags.generated = false;
            continue;
        }
        // Tested before the name is looked up, so an unknown flag in last place also ends here;
        // hence the wording that covers both cases.
        if (i + 1 >= argc) usage(flag + ": unknown flag or missing value");
        // Takes the next argument whatever it looks like, even if it starts with dashes. A
        // repeated flag overwrites its earlier value, except --manifest, which collects them.
        std::string value = argv[++i];
        if (flag == "--cert-dir") flags.service.certDirectory = value;
        else if (flag == "--host") flags.service.host = value;
        else if (flag == "--port") flags.service.port = static_cast<int>(number(flag, value));
        else if (flag == "--port-file") flags.portFile = value;
        else if (flag == "--query-log") flags.service.queryLogFile = value;
        else if (flag == "--manifest") flags.manifests.push_back(value);
        else if (flag == "--payload-size") flags.payloadSize = number(flag, value);
        else if (flag == "--throttle") flags.service.throttleBytesPerSecond = number(flag, value) * 1024;
        else if (flag == "--make-certificates") flags.certificatesOnly = value;
        else usage(flag + ": unknown flag");
    }
    // Returns ahead of the checks below, so --make-certificates works without --cert-dir.
    if (!flags.certificatesOnly.empty()) return flags;
    if (flags.service.certDirectory.empty()) usage("--cert-dir: required");
    // A sample with a throw-away CA has no business on a real network.
    const std::string& host = flags.service.host;
    if (host != "::1" && host.compare(0, 4, "127.") != 0)
        usage("--host: only loopback addresses (127.x.x.x or ::1)");
    if (flags.service.port > 65535) usage("--port: out of range");
    return flags;
}

zvsample::Catalog buildCatalog(const Flags& flags)
{
    // The generated entries go in first, so a manifest line with one of their fix IDs adds its
    // file to that entry and the entry keeps its machine types and operating systems.
    zvsample::Catalog catalog =
        flags.generated ? zvsample::generatedCatalog(flags.payloadSize) : zvsample::Catalog();
    for (const auto& path : flags.manifests) {
        std::ifstream in(path);
        // Opening is checked here because a stream that failed to open would give no lines and
        // pass for an empty manifest.
        if (!in) throw std::runtime_error("cannot read manifest " + path);
        zvsample::loadManifest(in, catalog);
    }
    return catalog;
}

// Written beside and renamed, so a reader never sees a half-written number.
void writePortFile(const std::string& path, int port)
{
    if (!zvtools::replaceFile(path, std::to_string(port) + "\n")) throw std::runtime_error("cannot write " + path);
}

int makeCertificates(const std::string& directory)
{
    // main() calls this outside its own try block, so errors have to be turned into a message and
    // exit status here.
    try {
        zvservice::CertificatePaths paths = zvservice::makeServiceCertificates(directory, "zevavoruri sample CA");
        std::cout << "zevavoruri-sample-service: CA file " << paths.caFile << ", certificate "
                  << paths.certFile << ", key " << paths.keyFile << '\n';
    } catch (const std::exception& e) {
        std::cerr << "zevavoruri-sample-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Flags flags = parseFlags(argc, argv);
    if (!flags.certificatesOnly.empty()) return makeCertificates(flags.certificatesOnly);

    // A new thread inherits the signal mask of the one that starts it, so the signals have to be
    // blocked before the service is constructed. The returned set is what waitForStopSignal()
    // waits for below.
    const sigset_t stopSignals = zvservice::blockStopSignals();

    try {
        zvsample::SampleService service(buildCatalog(flags), flags.service);
        std::cout << "zevavoruri-sample-service: listening on " << service.baseUrl() << '\n'
                  << "  endpoint " << service.endpointUrl() << '\n'
                  << "  orv catalog " << service.baseUrl() << zvsample::kOrvCatalogPath << '\n'
                  << "  CA file  " << service.caFile() << std::endl;
        // The port comes from the running service and not from the flags, since --port 0 leaves
        // the choice of port open. A failed write ends the program with status 1.
        if (!flags.portFile.empty()) writePortFile(flags.portFile, service.port());

        const int received = zvservice::waitForStopSignal(stopSignals);
        std::cout << "zevavoruri-sample-service: stopping on signal " << received << std::endl;
        // Reached only after a stop signal. If an exception is thrown earlier, this call is
        // skipped and the service is just destroyed as the block is left.
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "zevavoruri-sample-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
