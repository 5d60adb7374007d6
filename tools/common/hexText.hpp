#pragma once

#include <cstddef>
#include <string>

namespace zvtools {

// Bytes as lower-case hex, two digits each: into out (2 × size characters),
// or as a string.
void writeLowerHex(const unsigned char* bytes, std::size_t size, char* out);
std::string lowerHex(const unsigned char* bytes, std::size_t size);

}  // namespace zvtools
