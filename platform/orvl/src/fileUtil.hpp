#pragma once

#include <string>

namespace orvl {
namespace detail {

std::string joinPath(const std::string& dir, const std::string& name);
// "KEY = value": true with both trimmed; false for comments and blanks.
bool parsePropertyLine(const std::string& line, std::string& key, std::string& value);
// Writes the file; atomically: into a temporary file beside it, then renamed
// over it. False when it could not be written.
bool writeWholeFile(const std::string& path, const std::string& data, bool atomically);
std::string trim(const std::string& text);

}  // namespace detail
}  // namespace orvl
