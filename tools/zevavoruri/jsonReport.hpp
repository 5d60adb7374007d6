// The machine-readable account of a run (--json): the settings used, without
// any secret, every content node with its packages and their outcomes, the
// description files and the run result code.
#pragma once

#include "cliOptions.hpp"
#include "libraryLog.hpp"
#include "proxyUrl.hpp"
#include "runModel.hpp"

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zvcli {

struct ReportInput {
    const AcquireOptions& options;
    std::string proxyPasswordOrigin;    // "none", "terminal", "file PATH", ...
    std::string previewPasswordOrigin;
    const RunModel& model;
    std::vector<std::string> missingFixIds;
    std::set<std::string> xmlFiles;
    int runCode;
    std::vector<QueryRecord> queries;
    std::optional<EnvironmentProxy> environmentProxy;
};

void writeJsonReport(std::ostream& out, const ReportInput& input);

}  // namespace zvcli
