// `zevavoruri verify REPORT.json`: whether the files a report says were
// fetched or present are still in its download directory with their size
// and SHA-1, without asking the service.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

constexpr int kExitFilesDiffer = 1;

struct VerifyOptions {
    std::string report;
    std::string downloadDirectory;  // empty: the report's
    bool quiet = false;
    bool help = false;
};

// args: everything after "verify". Throws UsageError.
VerifyOptions parseVerifyOptions(const std::vector<std::string>& args);
std::string verifyHelpText();
// "--name" and "-c" of every flag the help lists.
std::vector<std::string> verifyFlagNames();

// Returns the exit status: 0 every file matches, 1 any differs, 64 a bad
// command line, 65 a report this tool does not read, 66 one it cannot read.
int runVerifyCommand(const std::vector<std::string>& args);

}  // namespace zvcli
