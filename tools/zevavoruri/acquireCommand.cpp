#include "acquireCommand.hpp"

#include "cliOptions.hpp"
#include "orvRoot.hpp"
#include "jsonReport.hpp"
#include "osTable.hpp"
#include "progressSession.hpp"
#include "summary.hpp"
#include "terminal.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace zvcli {
namespace {

struct Secrets {
    Secret proxy{"", "none"};
    Secret preview{"", "none"};
};

// Failures before the run that are not about the command line itself.
struct SetupError {
    int exitCode;
    std::string message;
};

Secrets readSecrets(const AcquireOptions& o)
{
    Secrets s;
    try {
        if (o.proxy && !o.proxy->user.empty())
            s.proxy = readSecret(o.proxyPassword, kProxyPasswordVariable,
                                 "Proxy password for " + proxyUrlText(*o.proxy) + ": ");
    } catch (const SecretError& e) {
        throw UsageError(!o.proxyPassword.file.empty() ? "--proxy-password-file"
                         : !o.proxyPassword.environmentVariable.empty() ? "--proxy-password-env"
                                                                        : "--proxy",
                         e.what());
    }
    try {
        if (!o.previewUser.empty())
            s.preview = readSecret(o.previewPassword, kPreviewPasswordVariable,
                                   "Preview password for " + o.previewUser + ": ");
    } catch (const SecretError& e) {
        throw UsageError(!o.previewPassword.file.empty() ? "--preview-password-file"
                         : !o.previewPassword.environmentVariable.empty() ? "--preview-password-env"
                                                                          : "--preview-user",
                         e.what());
    }
    return s;
}

void applySelection(Korvex::AcquireManager& m, const AcquireOptions& o)
{
    m.SetDownloadPath(o.downloadDirectory);
    m.SetMachineTypes(o.machineTypes);
    m.SetOperatingSystems(o.operatingSystems);
    m.SetFixIds(o.fixIds);
    m.SetSerialNumber(o.serialNumbers);
    m.SetCountryCode(o.countryCodes);
    m.SetUpdateType(o.updateType);
    m.SetIsReport(o.report);
    m.SetIsLatest(o.latest);
    m.SetIncludeFirmwareOnly(o.includeFirmwareOnly);
    m.SetExcludeFirmwareOnly(o.excludeFirmwareOnly);
    m.SetIncludeFirmwareAndDriver(o.includeFirmwareAndDriver);
    m.SetIncludeSuperceded(o.includeSuperseded);
    m.SetIsNosupersede(o.noSupersede);
    m.SetExcludePayload(o.excludePayload);
    m.SetIncludeData(o.includeData);
    m.SetIncludeMetaData(o.includeMetaData);
    m.SetIncludePrerequisite(o.includePrerequisites);
    m.SetIsPreview(o.preview);
    if (!o.category.empty()) m.SetCategory(o.category);
    if (!o.submitterName.empty()) m.SetSubmitterName(o.submitterName);
    if (!o.submitterVersion.empty()) m.SetSubmitterVersion(o.submitterVersion);
    if (!o.subjectVersion.empty()) m.SetSubjectVersion(o.subjectVersion);
}

void applyConnection(Korvex::AcquireManager& m, const AcquireOptions& o, const Secrets& s)
{
    if (!o.previewUser.empty()) m.SetPreviewAccount(o.previewUser, s.preview.value);
    if (o.proxy) {
        Korvex::NETProxyInfo proxy;
        proxy.enabled = true;
        proxy.host = o.proxy->host;
        proxy.port = o.proxy->port;
        proxy.protocol = o.proxy->protocol;
        proxy.user = o.proxy->user;
        proxy.password = s.proxy.value;
        proxy.proxyCACert = o.proxyCaFile;
        proxy.proxyInsecure = o.proxyInsecure;
        m.SetProxy(proxy);
    }
    if (!o.caFile.empty()) m.SetCACert(o.caFile);
    m.SetInsecure(o.insecure);
    m.SetPayloadDownloadTimeout(o.payloadTimeout);
}

void prepareDownloadDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path))
        throw SetupError{kExitCannotCreate, "--download-dir: cannot create " + path + ": " +
                                                (error ? error.message() : "not a directory")};
}

// Where the JSON report goes. With "-" the report owns the original
// standard output and fd 1 is pointed at standard error, so that nothing
// else (the summary, text the library prints) can mix into the document.
class ReportSink {
public:
    explicit ReportSink(const std::string& target)
    {
        if (target.empty()) return;
        if (target == "-") {
            std::cout.flush();
            stdoutCopy_ = ::dup(STDOUT_FILENO);
            if (stdoutCopy_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
                throw SetupError{kExitCannotCreate, "--json: cannot set up standard output"};
            return;
        }
        file_.open(target, std::ios::out | std::ios::trunc);
        if (!file_) throw SetupError{kExitCannotCreate, "--json: cannot create " + target};
    }
    ~ReportSink()
    {
        if (stdoutCopy_ >= 0) ::close(stdoutCopy_);
    }
    ReportSink(const ReportSink&) = delete;
    ReportSink& operator=(const ReportSink&) = delete;

    bool wanted() const { return stdoutCopy_ >= 0 || file_.is_open(); }

    // False when the document could not be written completely.
    bool write(const ReportInput& input)
    {
        if (file_.is_open()) {
            writeJsonReport(file_, input);
            file_.flush();
            return static_cast<bool>(file_);
        }
        std::ostringstream text;
        writeJsonReport(text, input);
        writeAll(stdoutCopy_, text.str());
        return true;
    }

private:
    int stdoutCopy_ = -1;
    std::ofstream file_;
};

std::unique_ptr<ProgressView> chooseView(const AcquireOptions& o)
{
    if (o.quiet) return makeQuietView(std::cerr);
    bool live = o.progress == ProgressMode::Live ||
                (o.progress == ProgressMode::Auto && isTerminal(STDERR_FILENO));
    if (!live) return makePlainView(std::cerr);
    installInterruptCleanup();
    return makeLiveView(STDERR_FILENO);
}

int acquire(const AcquireOptions& o)
{
    Secrets secrets = readSecrets(o);
    prepareDownloadDirectory(o.downloadDirectory);
    ReportSink report(o.jsonFile);
    // The library takes its number of download threads from the environment.
    if (o.threads > 0) ::setenv("ACQUIRE_THREAD_NUM", std::to_string(o.threads).c_str(), 1);

    std::string orvRoot;
    if (o.service == Korvex::SERVER_ORV) {
        try {
            orvRoot = prepareOrvRoot(o);
        } catch (const std::runtime_error& e) {
            throw SetupError{kExitCannotCreate, e.what()};
        }
    }
    Korvex::AcquireManager manager(o.service);
    applySelection(manager, o);
    applyConnection(manager, o, secrets);
    ProgressSession session(chooseView(o));
    manager.SetCallbackIfc(&session);
    session.start();
    int code = manager.StartDownload(orvRoot);
    session.stop();
    manager.SetCallbackIfc(nullptr);

    const RunModel& model = session.model();
    std::vector<std::string> missing = model.missingFixIds(o.fixIds);
    std::cout << formatSummary(model, missing, code) << std::flush;
    if (report.wanted()) {
        ReportInput input{o, secrets.proxy.origin, secrets.preview.origin, model, missing,
                          manager.GetXMLFiles(), code};
        if (!report.write(input)) {
            std::cerr << "zevavoruri: --json: the report could not be written completely\n";
            return code == 0 ? kExitCannotCreate : code;
        }
    }
    return code;
}

}  // namespace

int reportUsageError(const std::string& message)
{
    std::cerr << "zevavoruri acquire: " << message << '\n';
    return kExitUsage;
}

int runAcquireCommand(const std::vector<std::string>& args)
{
    try {
        AcquireOptions options = parseAcquireOptions(args);
        if (options.help) {
            std::cout << acquireHelpText();
            return 0;
        }
        if (options.listOs) {
            std::cout << osTableText();
            return 0;
        }
        return acquire(options);
    } catch (const UsageError& e) {
        return reportUsageError(e.what());
    } catch (const SetupError& e) {
        std::cerr << "zevavoruri acquire: " << e.message << '\n';
        return e.exitCode;
    }
}

}  // namespace zvcli
