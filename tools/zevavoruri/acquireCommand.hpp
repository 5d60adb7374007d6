// `zevavoruri acquire`: one acquisition through the library's public
// interface, with progress, a summary and an optional JSON report; and the
// run itself, which `zevavoruri mirror` goes through too.
#pragma once

#include "cliOptions.hpp"
#include "mirrorMerge.hpp"
#include "runModel.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <string>
#include <vector>

namespace zvcli {

class ProgressSession;

// Failures before or after the run that are not about the command line.
struct SetupError {
    int exitCode;
    std::string message;
};

// What a command adds to an acquisition; acquire adds nothing.
class AcquisitionSteps {
public:
    virtual ~AcquisitionSteps() = default;
    // Before the library is set up, after the interrupt watch has started.
    // May throw SetupError.
    virtual void prepare() {}
    // What the library reports to; the session sees everything it is told.
    virtual Korvex::AcquireCallbackIfc& callback(ProgressSession& session);
    virtual Korvex::AcquireFactsIfc& facts(ProgressSession& session);
    // After the library's run, before the summary; returns the exit status.
    virtual int finish(const RunModel&, int runCode) { return runCode; }
    // Lines after the summary's own.
    virtual std::string summary() const { return std::string(); }
    // The report's "tool", and its mirror section (nullptr: none).
    virtual std::string reportTool() const { return "zevavoruri acquire"; }
    // Where the files end up, as the summary and the report name it.
    virtual std::string filesDirectory(const AcquireOptions& o) const { return o.downloadDirectory; }
    virtual const MirrorReport* mirrorReport() const { return nullptr; }
};

// The whole acquisition of the options, told to log as it ends. Throws
// SetupError and UsageError.
int runAcquisition(const AcquireOptions& options, AcquisitionSteps& steps, RunLog& log);
// The same with its setup failures said on standard error and in the log;
// returns the exit status.
int runLoggedAcquisition(const AcquireOptions& options, AcquisitionSteps& steps, RunLog& log, const char* command);

// args: everything after "acquire". Returns the exit status.
int runAcquireCommand(const std::vector<std::string>& args);

// The words of an acquisition's exit status below 64: its run result code's.
std::string acquisitionStatusMeaning(int status);

// One line naming the flag at fault, on standard error; returns kExitUsage.
int reportUsageError(const std::string& message, const char* command = "acquire");

}  // namespace zvcli
