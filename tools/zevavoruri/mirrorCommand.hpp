// `zevavoruri mirror`: an acquisition into a repository's files/ that
// records what the service answered in the repository's index.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

// args: everything after "mirror". Returns the exit status.
int runMirrorCommand(const std::vector<std::string>& args);

}  // namespace zvcli
