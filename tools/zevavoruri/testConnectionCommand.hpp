// `zevavoruri test-connection`: the library's connectivity test, with the
// failing layer and what to check in words, and an optional JSON result.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

// args: everything after "test-connection". Returns the exit status.
int runTestConnectionCommand(const std::vector<std::string>& args);

}  // namespace zvcli
