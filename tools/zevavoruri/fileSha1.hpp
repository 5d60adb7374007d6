// The SHA-1 of a file the library wrote, for the JSON report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zvcli {

// Lower-case hex digest of the regular file at path (never through a
// symbolic link), or nothing when it cannot be read or its size is no
// longer expectedBytes (something changed it since the library wrote it).
std::optional<std::string> fileSha1(const std::string& path, std::int64_t expectedBytes);

// A SHA-1 as services write it (40 hex digits, either case) in lower case,
// or nothing when the text is not one.
std::optional<std::string> normalSha1(const std::string& text);

}  // namespace zvcli
