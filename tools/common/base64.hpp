#pragma once

#include <optional>
#include <string>

namespace zvtools {

// Standard alphabet with padding, through OpenSSL; nothing when the text is
// not Base64 (a stray character, a length that is no multiple of four).
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace zvtools
