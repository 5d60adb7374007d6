#include "testConnectionCommand.hpp"

#include "caFileCheck.hpp"
#include "acquireCommand.hpp"
#include "connectionDiagnosis.hpp"
#include "fdWrite.hpp"
#include "interruptWatch.hpp"
#include "jsonOutput.hpp"
#include "terminal.hpp"
#include "testConnectionOptions.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <curl/curl.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <cmath>
#include <optional>
#include <sstream>

namespace zvcli {
namespace {

// What libcurl measured for one probe, in milliseconds.
struct StepTimes {
    double resolve = 0;
    double connect = 0;
    std::optional<double> tls;  // none for plain HTTP
    double firstByte = 0;
};

// The library's times of its probe, in the steps shown.
StepTimes stepTimes(const ConnectionProbeFacts& probe)
{
    StepTimes t;
    t.resolve = probe.resolveMs;
    t.connect = probe.connectMs;
    if (probe.tlsMs >= 0) t.tls = probe.tlsMs;
    t.firstByte = probe.firstByteMs;
    return t;
}

TlsVerification tlsVerification(const ConnectionProbeFacts& probe)
{
    switch (probe.tlsCheck) {
    case ConnectionProbeFacts::TLS_CHECK_CHAIN: return TlsVerification::ChainFailed;
    case ConnectionProbeFacts::TLS_CHECK_HOST_NAME: return TlsVerification::HostNameFailed;
    default: return TlsVerification::Unknown;
    }
}

// The URL for messages: a password in it is masked.
std::string shownUrl(const std::string& url)
{
    try {
        return Korvex::Uri(url).to_string();
    } catch (const std::exception&) {
        return url.find('@') == std::string::npos ? url : "(the URL given)";
    }
}

// The proxy for messages and the JSON result: neither its user nor its
// password is shown.
std::string shownProxy(const TestConnectionOptions& o)
{
    if (!o.proxy) return std::string();
    ProxyUrl shown = *o.proxy;
    shown.user.clear();
    return proxyUrlText(shown);
}

const char* targetName(ConnectionTarget target)
{
    switch (target) {
    case ConnectionTarget::Quillon: return "quillon";
    case ConnectionTarget::Orv: return "orv";
    case ConnectionTarget::ProxyOnly: return "proxy";
    default: return "url";
    }
}

std::string password(const TestConnectionOptions& o)
{
    if (!o.proxy || o.proxy->user.empty()) return std::string();
    try {
        return readSecret(o.proxyPassword, kProxyPasswordVariable,
                          "Proxy password for " + proxyUrlText(*o.proxy) + ": ")
            .value;
    } catch (const SecretError& e) {
        throw UsageError(!o.proxyPassword.file.empty()                  ? "--proxy-password-file"
                         : !o.proxyPassword.environmentVariable.empty() ? "--proxy-password-env"
                                                                        : "--proxy",
                         e.what());
    }
}

AcquireTestConnection prepareTest(const TestConnectionOptions& o, const std::string& proxyPassword)
{
    AcquireTestConnection test;
    if (o.proxy) {
        test.proxyProtocol = o.proxy->protocol;
        test.proxyHost = o.proxy->host;
        test.proxyPort = o.proxy->port;
        test.proxyUser = o.proxy->user;
        test.proxyPassword = proxyPassword;
        test.proxyCACert = o.proxyCaFile;
        test.proxyInsecure = o.proxyInsecure;
    }
    test.insecure = o.insecure;
    test.caCert = o.caFile;
    // The settings the library would otherwise read from the configuration
    // file: the tool has read that file already, and passes what it took.
    test.serviceLocation = o.serviceLocation;
    test.timeoutSeconds = o.timeout;
    test.url = o.target == ConnectionTarget::Url ? o.url : std::string();
    return test;
}

// The library's limit of each probe when nothing sets one.
constexpr long kDefaultProbeSeconds = 60;

// One line before each step, so that a peer that accepts and then stalls
// does not leave the screen silent for minutes. The steps are the library's
// own, in the order of its TestConnection and CheckProxy.
class StepLines {
public:
    StepLines(std::ostream& out, long limit) : out_(out), limit_(limit) {}
    void announce(const std::string& what, bool limited = true)
    {
        out_ << "  " << what;
        if (limited) out_ << " (up to " << limit_ << " s)";
        out_ << " ...\n";
        out_.flush();
    }

private:
    std::ostream& out_;
    long limit_;
};

int checkProxySteps(AcquireTestConnection& test, StepLines& lines)
{
    if (test.proxyHost.empty()) return 0;
    lines.announce("a request to the proxy's own address");
    const int reached = test.CheckConnProxy();
    if (reached == 0) return 0;
    lines.announce("a ping of the proxy's host", false);
    return test.CheckPingProxy() != 0 ? 2 : reached;
}

int urlSteps(AcquireTestConnection& test, StepLines& lines)
{
    if (test.url.empty()) return checkProxySteps(test, lines);
    try {
        Korvex::Uri parsed(test.url);
    } catch (...) {
        return 5;
    }
    lines.announce("GET");
    if (test.TestGet() == 0) return 0;
    lines.announce("POST");
    const int posted = test.TestPost();
    if (posted == 0) return 0;
    const int proxy = checkProxySteps(test, lines);
    return proxy != 0 ? proxy : posted;
}

int runTest(AcquireTestConnection& test, ConnectionTarget target, StepLines& lines)
{
    switch (target) {
    case ConnectionTarget::Quillon:
        lines.announce("POST to the Quillon endpoint, then the proxy if that fails");
        return test.TestVarnelConnection();
    case ConnectionTarget::Orv:
        lines.announce("GET of the Harth service-provider document, then the proxy if that fails");
        return test.TestHarthConnection();
    case ConnectionTarget::ProxyOnly: return checkProxySteps(test, lines);
    default: return urlSteps(test, lines);
    }
}

// The ping's output goes to a private directory of the tool's, never into
// (or through a link in) the user's working directory, and is shown or
// kept from there. Removed on every way out.
class PrivateWorkplace {
public:
    PrivateWorkplace()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zevavoruri-test-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a private directory");
        dir_ = pattern;
        onSignal_ = std::make_unique<ScopedInterruptAction>([this](int) {
            remove();
            return std::string();
        });
    }
    ~PrivateWorkplace()
    {
        onSignal_.reset();
        remove();
    }
    PrivateWorkplace(const PrivateWorkplace&) = delete;
    PrivateWorkplace& operator=(const PrivateWorkplace&) = delete;

    std::string pingOutput() const { return dir_ + "/stdout.txt"; }

private:
    void remove()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
    std::unique_ptr<ScopedInterruptAction> onSignal_;
};

// Shown below the result, or kept in the file the user named: a new file
// put in place by rename, so a link there is replaced, never followed.
void passOnPingOutput(const TestConnectionOptions& o, const std::string& produced, std::ostream& text)
{
    std::ifstream in(produced);
    if (!in) return;
    std::ostringstream output;
    output << in.rdbuf();
    if (o.pingOutput.empty()) {
        text << "ping output:\n";
        std::istringstream lines(output.str());
        for (std::string line; std::getline(lines, line);) text << "  " << printable(line) << "\n";
        return;
    }
    if (!zvtools::replaceFile(o.pingOutput, output.str())) {
        std::cerr << "zevavoruri test-connection: --ping-output: cannot write " << printable(o.pingOutput) << "\n";
        return;
    }
    text << "ping output kept in " << printable(o.pingOutput) << "\n";
}

struct Outcome {
    Diagnosis diagnosis;
    std::optional<StepTimes> times;
    std::string url;  // shown form; empty for a proxy check
};

Outcome examine(AcquireTestConnection& test, int code)
{
    Outcome outcome;
    outcome.url = test.url.empty() ? std::string() : shownUrl(test.url);
    // The library's facts of its own probe: no second probe, no guess.
    const ConnectionProbeFacts& probe = test.lastProbe;
    outcome.diagnosis = diagnose(code, tlsVerification(probe));
    if (code == 0 && !test.url.empty() && probe.performed && probe.curlCode == CURLE_OK)
        outcome.times = stepTimes(probe);
    return outcome;
}

void printTimes(std::ostream& out, const StepTimes& t)
{
    out << std::fixed << std::setprecision(3);
    out << "  resolve     " << std::setw(10) << t.resolve << " ms\n";
    out << "  connect     " << std::setw(10) << t.connect << " ms\n";
    if (t.tls) out << "  TLS         " << std::setw(10) << *t.tls << " ms\n";
    else out << "  TLS                  - (plain HTTP)\n";
    out << "  first byte  " << std::setw(10) << t.firstByte << " ms\n";
    out.unsetf(std::ios::floatfield);
}

void printHeader(std::ostream& out, const TestConnectionOptions& o, const std::string& url)
{
    // The URLs are the user's text: shown, they must not drive the terminal.
    const std::string proxy = printable(shownProxy(o));
    if (o.target == ConnectionTarget::ProxyOnly) out << "Testing the proxy " << proxy << "\n";
    else out << "Testing " << printable(url) << (o.proxy ? " through the proxy " + proxy : " directly") << "\n";
    out.flush();
}

// The service's own endpoints are known only once the library has tested
// them: their header comes with the result.
bool headerFirst(const TestConnectionOptions& o)
{
    return o.target == ConnectionTarget::Url || o.target == ConnectionTarget::ProxyOnly;
}

void printOutcome(std::ostream& out, const TestConnectionOptions& o, const Outcome& outcome)
{
    if (!headerFirst(o)) printHeader(out, o, outcome.url);
    const Diagnosis& d = outcome.diagnosis;
    if (d.ok) {
        out << "ok (code 0)\n";
        if (outcome.times) printTimes(out, *outcome.times);
        return;
    }
    out << "failed: code " << d.code << ", layer: " << d.layer << "\n";
    out << "  " << d.summary << "\n";
    out << "  advice: " << d.advice << "\n";
}

// A time libcurl did not measure has no member: the result holds no null.
void timeMember(zvtools::PrettyJsonWriter& json, const char* key, std::optional<double> milliseconds)
{
    if (milliseconds && std::isfinite(*milliseconds)) zvtools::member(json, key, *milliseconds);
}

void writeTimes(zvtools::PrettyJsonWriter& json, const StepTimes& t)
{
    json.Key("timing");
    json.StartObject();
    timeMember(json, "resolveMs", t.resolve);
    timeMember(json, "connectMs", t.connect);
    timeMember(json, "tlsMs", t.tls);
    timeMember(json, "firstByteMs", t.firstByte);
    json.EndObject();
}

void writeJson(std::ostream& out, const TestConnectionOptions& o, const Outcome& outcome)
{
    const Diagnosis& d = outcome.diagnosis;
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "code", d.code);
    zvtools::member(json, "ok", d.ok);
    zvtools::member(json, "layer", d.layer);
    zvtools::member(json, "advice", d.advice);
    zvtools::member(json, "summary", d.summary);
    zvtools::member(json, "target", targetName(o.target));
    // Absent members are left out, as in the acquire report.
    zvtools::memberUnlessEmpty(json, "url", outcome.url);
    if (o.proxy) zvtools::memberUnlessEmpty(json, "proxy", shownProxy(o));
    if (d.httpStatus != 0) zvtools::member(json, "httpStatus", d.httpStatus);
    if (d.curlError != 0) zvtools::member(json, "curlError", d.curlError);
    if (outcome.times) writeTimes(json, *outcome.times);
    json.EndObject();
    out << zvtools::finishDocument(buffer, json);
}

// Opened before the test runs, so that a bad path is reported at once.
struct JsonTarget {
    explicit JsonTarget(const std::string& path) : toStdout(path == "-")
    {
        if (path.empty() || toStdout) return;
        file.open(path, std::ios::out | std::ios::trunc);
        if (!file) throw std::runtime_error("--json: cannot create " + path);
    }
    bool wanted() const { return toStdout || file.is_open(); }
    std::ostream& stream() { return toStdout ? std::cout : file; }

    bool toStdout;
    std::ofstream file;
};

int testConnection(const TestConnectionOptions& o, RunLog& log)
{
    const std::string proxyPassword = password(o);
    // Also the ones this run did not need: the ping started later must not see them.
    erasePasswordVariables({o.proxyPassword.environmentVariable});
    JsonTarget report(o.jsonFile);
    // With the JSON on standard output, the words go to standard error.
    std::ostream& text = report.toStdout ? std::cerr : std::cout;

    if (headerFirst(o)) printHeader(text, o, shownUrl(o.url));
    std::optional<Outcome> result;
    {
        PrivateWorkplace workplace;
        StepLines lines(text, o.timeout > 0 ? o.timeout : kDefaultProbeSeconds);
        AcquireTestConnection test = prepareTest(o, proxyPassword);
        test.pingOutputFile = workplace.pingOutput();
        const int code = runTest(test, o.target, lines);
        result = examine(test, code);
        printOutcome(text, o, *result);
        passOnPingOutput(o, workplace.pingOutput(), text);
    }
    const Outcome& outcome = *result;
    text.flush();
    const Diagnosis& d = outcome.diagnosis;
    log.write("result", (outcome.url.empty() ? std::string("the proxy") : outcome.url) + ": " + d.summary +
                            (d.ok ? std::string() : " (" + d.layer + "; " + d.advice + ")"));
    if (report.wanted()) {
        writeJson(report.stream(), o, outcome);
        report.stream().flush();
        if (!report.stream()) {
            std::cerr << "zevavoruri test-connection: --json: the result could not be written\n";
            return kExitCannotCreate;
        }
    }
    return outcome.diagnosis.exitStatus;
}

}  // namespace

int runTestConnectionCommand(const std::vector<std::string>& args)
{
    try {
        const ToolConfig config = loadToolConfig();
        const TestConnectionOptions options = parseTestConnectionOptions(args, config);
        if (options.help) {
            std::cout << testConnectionHelpText();
            return 0;
        }
        std::cerr << warningLines(config, "test-connection");
        requireConfiguredService(options);
        const std::string caProblem =
            caFlagsProblem(options.caFile, options.proxyCaFile, options.caFileOrigin, options.proxyCaFileOrigin);
        if (!caProblem.empty()) {
            std::cerr << "zevavoruri test-connection: " << printable(caProblem) << '\n';
            return kExitCannotRead;
        }
        return withRunRecord(options.log, "test-connection", args, [&](RunLog& log, const LogSettings&) {
            try {
                // The ping's private directory goes when the run is interrupted.
                startInterruptWatch();
                return testConnection(options, log);
            } catch (const std::runtime_error& e) {
                log.write("error", e.what());
                throw;
            }
        });
    } catch (const UsageError& e) {
        std::cerr << "zevavoruri test-connection: " << printable(e.what()) << '\n';
        return kExitUsage;
    } catch (const ConfigError& e) {
        std::cerr << "zevavoruri test-connection: " << e.what() << '\n';
        return kExitConfig;
    } catch (const std::runtime_error& e) {
        std::cerr << "zevavoruri test-connection: " << e.what() << '\n';
        return kExitCannotCreate;
    }
}

}  // namespace zvcli
