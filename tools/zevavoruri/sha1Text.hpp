// SHA-1 values as the report writes them.
#pragma once

#include <optional>
#include <string>

namespace zvcli {

// A SHA-1 as services write it (40 hex digits, either case) in lower case,
// or nothing when the text is not one.
std::optional<std::string> normalSha1(const std::string& text);

}  // namespace zvcli
