#pragma once

#include <string>

namespace zvtools {

// Standard alphabet; decoding stops at '=' padding or at the first
// character outside the alphabet.
std::string base64Decode(const std::string& text);

}  // namespace zvtools
