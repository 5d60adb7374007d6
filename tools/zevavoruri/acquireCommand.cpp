#include "acquireCommand.hpp"

#include "caFileCheck.hpp"
#include "lockWait.hpp"
#include "fdWrite.hpp"
#include "cliOptions.hpp"
#include "interruptWatch.hpp"
#include "orvRoot.hpp"
#include "jsonReport.hpp"
#include "runLog.hpp"
#include "runRecord.hpp"
#include "runResult.hpp"
#include "osTable.hpp"
#include "progressSession.hpp"
#include "summary.hpp"
#include "terminal.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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
                                   "Preview password for " + o.previewUser + ": ", &s.proxy);
    } catch (const SecretError& e) {
        throw UsageError(!o.previewPassword.file.empty() ? "--preview-password-file"
                         : !o.previewPassword.environmentVariable.empty() ? "--preview-password-env"
                                                                          : "--preview-user",
                         e.what());
    }
    // Also the ones this run did not need: nothing started later sees them.
    erasePasswordVariables({o.proxyPassword.environmentVariable, o.previewPassword.environmentVariable});
    return s;
}

void applySelection(Korvex::AcquireManager& m, const AcquireOptions& o)
{
    m.SetDownloadPath(o.downloadDirectory);
    m.SetMachineTypes(o.machineTypes);
    // A name both services know has each service's own pair.
    std::vector<Korvex::OperatingSystem> systems;
    for (const auto& os : o.operatingSystems) systems.push_back(servicePair(o.service, os));
    m.SetOperatingSystems(systems);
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

// The tool's defaults turn on what the library leaves off.
Korvex::TransferSettings transferSettings(const AcquireOptions& o)
{
    Korvex::TransferSettings t;
    t.attempts = o.attempts;
    t.resume = !o.noResume;
    t.keepInterruptedAboveBytes = o.noResume || o.attempts == 0 ? 0 : kKeepInterruptedAboveBytes;
    t.rateLimitBytesPerSecond = o.limitRate;
    t.checkFreeSpace = !o.noSpaceCheck;
    t.syncFiles = !o.noSync;
    return t;
}

// What a run stopped by a signal leaves for the next one.
std::string stoppedRunText(const RunModel& model, int signo, const std::string& downloadDirectory)
{
    std::string text = std::string("zevavoruri: interrupted by ") + signalName(signo) +
                       "; the transfers were stopped and every finished file kept\n";
    for (const KeptFile& kept : model.keptFiles()) {
        text += "zevavoruri: kept " + std::to_string(kept.keptBytes) + " of " + std::to_string(kept.declaredBytes) +
                " bytes of " + printable(kept.name) + " in " + printable(downloadDirectory) +
                "; the next run into it goes on from them\n";
    }
    return text;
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
    m.SetTransferSettings(transferSettings(o));
    // The library's settings instead of the environment and the
    // configuration file, which stay the defaults under them.
    const std::string& location = o.service == Korvex::SERVER_ORV ? o.orvCatalog : o.serviceUrl;
    if (!location.empty()) m.SetServiceLocation(location);
    // The tool says which fix IDs were not found in its own words.
    m.SetPrintsFixIdsNotFound(false);
    // The tool's default of workers, unless ACQUIRE_THREAD_NUM says.
    const int threads = o.threads > 0 ? o.threads : (std::getenv("ACQUIRE_THREAD_NUM") ? 0 : kDefaultWorkers);
    if (threads > 0) m.SetWorkerCount(threads);
}

// A directory that exists but takes no file (read-only, not the user's,
// full of inodes) is found now, by making a file in it, and not by every
// file of the run after the query. A report run writes no package file.
void prepareDownloadDirectory(const std::string& path, bool report)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path))
        throw SetupError{kExitCannotCreate, "--download-dir: cannot create " + path + ": " +
                                                (error ? error.message() : "not a directory")};
    if (report) return;
    std::string probe = (std::filesystem::path(path) / ".zevavoruri-write-check-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        throw SetupError{kExitCannotCreate,
                         "--download-dir: cannot write into " + path + ": " + std::strerror(errno)};
    ::close(fd);
    ::unlink(probe.c_str());
}

using zvtools::writeWhole;

mode_t creationMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where the JSON report goes. A file is written under a temporary name
// beside it and renamed into place when complete, so that a run that does
// not finish never leaves a truncated report in place of an earlier one.
// With "-" the report is the only text on standard output: the library
// prints nothing there (SetPrintsFixIdsNotFound) and the tool's summary
// goes to standard error.
class ReportSink {
public:
    explicit ReportSink(const std::string& target) : target_(target), toStdout_(target == "-")
    {
        if (target.empty() || toStdout_) return;
        openTemporary();
    }
    ~ReportSink() { onSignal_.reset(); }
    ReportSink(const ReportSink&) = delete;
    ReportSink& operator=(const ReportSink&) = delete;

    bool wanted() const { return toStdout_ || file_; }

    // False when the document could not be written completely; the target
    // is then left as it was.
    bool write(const ReportInput& input)
    {
        if (toStdout_) {
            std::cout.flush();
            zvtools::FdStreamBuf buffer(STDOUT_FILENO);
            std::ostream out(&buffer);
            writeJsonReport(out, input);
            out.flush();
            return out.good() && !buffer.failed();
        }
        bool written = false;
        {
            zvtools::FdStreamBuf buffer(file_->fd());
            std::ostream out(&buffer);
            writeJsonReport(out, input);
            out.flush();
            written = out.good() && !buffer.failed();
        }
        if (!written || !file_->finish(creationMode())) return false;
        auto noSignal = holdInterrupts();
        if (!file_->putInPlace()) return false;
        placed_ = true;
        return true;
    }

private:
    void openTemporary()
    {
        struct stat info{};
        bool exists = ::stat(target_.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode))
            throw SetupError{kExitCannotCreate, "--json: cannot create " + target_ + ": it is a directory"};
        // Beside the target, so that the rename stays on one file system.
        errno = 0;
        file_ = std::make_unique<zvtools::BesideFile>(target_);
        const int error = errno;
        if (!file_->valid())
            throw SetupError{kExitCannotCreate, "--json: cannot create " + target_ +
                                                    (error != 0 ? std::string(": ") + std::strerror(error) : "")};
        const std::string shown = printable(target_);
        // Runs under the same lock as the rename in write(): the file is
        // either still beside the target or the report is complete.
        onSignal_ = std::make_unique<ScopedInterruptAction>([this, exists, shown](int) {
            if (placed_) return std::string();
            file_->discard();
            return "zevavoruri: the JSON report " + shown + " was not written" +
                   (exists ? "; the earlier one is unchanged\n" : "\n");
        });
    }

    std::string target_;
    std::unique_ptr<zvtools::BesideFile> file_;
    bool placed_ = false;
    bool toStdout_ = false;
    std::unique_ptr<ScopedInterruptAction> onSignal_;  // last, so it goes first
};

// The package files of a run take their names from the service and are
// stored directly in the download directory, and nearly any name can be a
// package file's: a report written there could be overwritten by a file
// of the run, or overwrite one, and be counted as fetched. So a --json path
// directly in the download directory is refused before anything is asked,
// unless its name is one no package file can have. A report run writes no
// package file: its report may lie there.
void refuseReportAmongPackageFiles(const AcquireOptions& o)
{
    if (o.jsonFile.empty() || o.jsonFile == "-" || o.report) return;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path report = fs::weakly_canonical(fs::absolute(o.jsonFile, error), error);
    const fs::path downloads = fs::weakly_canonical(fs::absolute(o.downloadDirectory, error), error);
    if (error || report.parent_path() != downloads) return;
    if (!Korvex::AcquireManager::IsPackageFileName(report.filename().string())) return;
    throw UsageError("--json", o.jsonFile + " lies in the download directory " + o.downloadDirectory +
                                   ", where a package file of the run may have its name; write the report elsewhere");
}

std::string absoluteDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : absolute.string();
}

bool colourWanted(int fd)
{
    const char* noColour = std::getenv("NO_COLOR");
    return isTerminal(fd) && !isDumbTerminal() && (noColour == nullptr || *noColour == '\0');
}

std::unique_ptr<ProgressView> chooseView(const AcquireOptions& o)
{
    const bool colour = colourWanted(STDERR_FILENO);
    if (o.quiet) return makeQuietView(std::cerr, colour);
    // The steps of -v, one line each, would break into a view redrawn in
    // place; a terminal that cannot move the cursor gets plain lines.
    const bool verbose = o.log.verbosity > 0;
    bool live = o.progress == ProgressMode::Live ||
                (o.progress == ProgressMode::Auto && !verbose && isTerminal(STDERR_FILENO) && !isDumbTerminal());
    if (!live) return makePlainView(std::cerr, colour, verbose);
    return makeLiveView(STDERR_FILENO, colour);
}

// acquire itself adds nothing to the run.
class PlainAcquisition : public AcquisitionSteps {};

}  // namespace

int runAcquisition(const AcquireOptions& o, AcquisitionSteps& steps, RunLog& log)
{
    // First, before any thread exists: every later thread inherits the
    // blocked signals, and the environment is changed only here.
    startInterruptWatch();
    refuseReportAmongPackageFiles(o);
    requireConfiguredService(o);
    const std::string caProblem = caFlagsProblem(o.caFile, o.proxyCaFile, o.caFileOrigin, o.proxyCaFileOrigin);
    if (!caProblem.empty()) throw SetupError{kExitCannotRead, caProblem};
    steps.prepare();
    Secrets secrets = readSecrets(o);
    prepareDownloadDirectory(o.downloadDirectory, o.report);
    const std::string busy =
        waitForDirectory(o.downloadDirectory, "download directory", o.report, o.lockTimeout, std::cerr);
    if (!busy.empty()) throw SetupError{kExitLockTimeout, busy};
    ReportSink report(o.jsonFile);
    std::optional<EnvironmentProxy> environmentProxy;
    if (!o.proxy) environmentProxy = zvcli::environmentProxy();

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
    ProgressSession session(chooseView(o), o.downloadDirectory);
    session.model().setProxyUserGiven(o.proxy && !o.proxy->user.empty());
    // A signal asks the library to stop; the run unwinds by its own rules
    // and says what it kept.
    ScopedInterruptStop onSignal([&manager](int) { manager.CancelDownload(); });
    manager.SetCallbackIfc(&steps.callback(session));
    manager.SetFactsCallback(&steps.facts(session));
    session.start();
    const auto startedAt = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    int code = 0;
    code = manager.StartDownload(orvRoot);
    const auto endedAt = std::chrono::system_clock::now();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    session.stop();
    manager.SetFactsCallback(nullptr);
    manager.SetCallbackIfc(nullptr);

    const RunModel& model = session.model();
    int status = steps.finish(model, code);
    AcquireOptions shown = o;
    shown.downloadDirectory = steps.filesDirectory(o);
    SummaryContext context{model.missingFixIds(o.fixIds), environmentProxy, elapsed.count(),
                           absoluteDirectory(shown.downloadDirectory), o.report};
    // With the report on standard output the words go to standard error.
    const bool reportOnStdout = o.jsonFile == "-";
    std::ostream& text = reportOnStdout ? std::cerr : std::cout;
    const int textFd = reportOnStdout ? STDERR_FILENO : STDOUT_FILENO;
    // On a terminal the summary fits its width; in a file its lines stay whole.
    if (isTerminal(textFd)) context.columns = terminalColumns(textFd);
    // Quiet runs from cron say nothing when all went well: any output there
    // is mail.
    if (!o.quiet || status != 0) text << formatSummary(model, context, code) << steps.summary() << std::flush;
    recordAcquisition(log, model, context.missingFixIds, code, o.report);
    const int stoppedBy = onSignal.stopSignal();
    if (stoppedBy != 0) {
        std::cerr << stoppedRunText(model, stoppedBy, shown.downloadDirectory);
        status = 128 + stoppedBy;
    }
    if (report.wanted()) {
        ReportInput input{shown, secrets.proxy.origin, secrets.preview.origin, model, context.missingFixIds,
                          manager.GetXMLFiles(), code, model.queries(), environmentProxy,
                          startedAt, endedAt};
        input.tool = steps.reportTool();
        input.mirror = steps.mirrorReport();
        if (!report.write(input)) {
            if (o.jsonFile == "-")
                std::cerr << "zevavoruri: --json: the report could not be written completely to standard output\n";
            else
                std::cerr << "zevavoruri: --json: the report could not be written completely; " << o.jsonFile
                          << " is left as it was\n";
            return status == 0 ? kExitCannotCreate : status;
        }
    }
    return status;
}

Korvex::AcquireCallbackIfc& AcquisitionSteps::callback(ProgressSession& session)
{
    return session;
}

Korvex::AcquireFactsIfc& AcquisitionSteps::facts(ProgressSession& session)
{
    return session;
}

int reportUsageError(const std::string& message, const char* command)
{
    // The message quotes what was typed: it must not drive the terminal.
    std::cerr << "zevavoruri " << command << ": " << printable(message) << '\n';
    return kExitUsage;
}

int runAcquireCommand(const std::vector<std::string>& args)
{
    try {
        const ToolConfig config = loadToolConfig();
        AcquireOptions options = parseAcquireOptions(args, config);
        if (options.help) {
            std::cout << acquireHelpText();
            return 0;
        }
        if (options.listOs) {
            std::cout << osTableText();
            return 0;
        }
        std::cerr << warningLines(config, "acquire");
        return withRunRecord(
            options.log, "acquire", args,
            [&](RunLog& log, const LogSettings&) {
                PlainAcquisition plain;
                return runLoggedAcquisition(options, plain, log, "acquire");
            },
            acquisitionStatusMeaning);
    } catch (const UsageError& e) {
        return reportUsageError(e.what());
    } catch (const ConfigError& e) {
        std::cerr << "zevavoruri acquire: " << e.what() << '\n';
        return kExitConfig;
    }
}

std::string acquisitionStatusMeaning(int status)
{
    return runResultMeaning(status);
}

int runLoggedAcquisition(const AcquireOptions& options, AcquisitionSteps& steps, RunLog& log, const char* command)
{
    try {
        return runAcquisition(options, steps, log);
    } catch (const UsageError& e) {
        log.write("error", e.what());
        return reportUsageError(e.what(), command);
    } catch (const SetupError& e) {
        log.write("error", e.message);
        std::cerr << "zevavoruri " << command << ": " << printable(e.message) << '\n';
        return e.exitCode;
    }
}

}  // namespace zvcli
