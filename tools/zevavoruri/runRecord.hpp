// What an acquisition adds to its run record (runLog.hpp): each query,
// each failed file with its reason in words, the fix IDs not found, the
// counts and the run result code with its meaning.
#pragma once

#include "runLog.hpp"
#include "runModel.hpp"

#include <string>
#include <vector>

namespace zvcli {

void recordAcquisition(RunLog& log, const RunModel& model, const std::vector<std::string>& missingFixIds,
                       int runCode, bool report);

}  // namespace zvcli
