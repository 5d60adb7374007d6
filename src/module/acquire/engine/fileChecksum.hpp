#pragma once

#include <string>

namespace Korvex {
namespace engine {

// SHA-1 of a file as 40 lower-case hex digits; empty when unreadable.
std::string sha1OfFile(const std::string& path);
// Bytes as two lower-case hex digits each.
std::string toLowerHex(const unsigned char* bytes, std::size_t length);

}  // namespace engine
}  // namespace Korvex
