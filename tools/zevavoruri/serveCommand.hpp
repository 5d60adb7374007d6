// `zevavoruri serve`: answers a fleet's queries and serves its files from a
// mirror repository, over HTTPS, until SIGTERM or SIGINT.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

// args: everything after "serve". Returns the exit status.
int runServeCommand(const std::vector<std::string>& args);

}  // namespace zvcli
