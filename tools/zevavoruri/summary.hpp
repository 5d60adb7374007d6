// The table printed at the end of a run: one row per fix ID, then totals
// and the run result code in words.
#pragma once

#include "libraryLog.hpp"
#include "proxyUrl.hpp"
#include "runModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

// What the summary tells beside the model.
struct SummaryContext {
    std::vector<std::string> missingFixIds;
    std::vector<QueryRecord> queries;               // from the library's log
    std::optional<EnvironmentProxy> environmentProxy;  // only when --proxy is not given
};

std::string formatSummary(const RunModel& model, const SummaryContext& context, int runCode);

// "failed: Checksum mismatch", "succeeded", ...
std::string fixIdResultText(const FixIdRecord& fix);

// What the run was for: its target text, or the content node's fields.
std::string runLabel(const RunRecord& run);

}  // namespace zvcli
