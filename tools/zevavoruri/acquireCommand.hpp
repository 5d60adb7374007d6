// `zevavoruri acquire`: one acquisition through the library's public
// interface, with progress, a summary and an optional JSON report.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

// args: everything after "acquire". Returns the exit status.
int runAcquireCommand(const std::vector<std::string>& args);

// One line naming the flag at fault, on standard error; returns kExitUsage.
int reportUsageError(const std::string& message);

}  // namespace zvcli
