// The table printed at the end of a run: one row per fix ID with the reason
// of every failed file, the failed queries, then totals, time and rate, and
// the run result code in words; a report run ends with what it would fetch.
#pragma once

#include "proxyUrl.hpp"
#include "runModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

// What the summary tells beside the model.
struct SummaryContext {
    std::vector<std::string> missingFixIds;
    std::optional<EnvironmentProxy> environmentProxy;  // only when --proxy is not given
    double elapsedSeconds = -1;                        // below 0: not shown
    std::string downloadDirectory;                     // absolute; empty: not shown
    bool report = false;                               // --report
    int columns = 0;  // the lines' width at most (a terminal's); 0: no bound
};

std::string formatSummary(const RunModel& model, const SummaryContext& context, int runCode);

// "failed: Checksum mismatch", "succeeded", ...
std::string fixIdResultText(const FixIdRecord& fix);

// What the run was for: its target text, or the content node's fields.
std::string runLabel(const RunRecord& run);

}  // namespace zvcli
