// `zevavoruri remote`: one operation on a remote file or directory, on top
// of the library's curl_session, RemoteFileOpt and file operators.
#pragma once

#include <string>
#include <vector>

namespace zvcli {

// The arguments after "remote"; returns the exit status (remoteOptions.hpp).
int runRemoteCommand(const std::vector<std::string>& args);

}  // namespace zvcli
