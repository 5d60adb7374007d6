// What `zevavoruri --version` prints: the tool, the library and the TLS and
// transfer libraries it runs with, one per line.
#pragma once

#include <string>

namespace zvcli {

std::string versionText();

}  // namespace zvcli
