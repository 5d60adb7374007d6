// The table printed at the end of a run: one row per fix ID, then totals
// and the run result code in words.
#pragma once

#include "runModel.hpp"

#include <string>
#include <vector>

namespace zvcli {

std::string formatSummary(const RunModel& model, const std::vector<std::string>& missingFixIds,
                          int runCode);

// "failed: Checksum mismatch", "succeeded", ...
std::string fixIdResultText(const FixIdRecord& fix);

// What the run was for: its target text, or the content node's fields.
std::string runLabel(const RunRecord& run);

}  // namespace zvcli
