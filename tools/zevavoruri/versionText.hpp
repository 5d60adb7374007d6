// What `zevavoruri --version` prints: the tool, the library and the TLS and
// transfer libraries it runs with, one per line.
#pragma once

#include <string>

namespace zvcli {

std::string versionText();

// "zevavoruri 1.0.0": what a file the tool writes names as its maker.
std::string toolNameAndVersion();

}  // namespace zvcli
