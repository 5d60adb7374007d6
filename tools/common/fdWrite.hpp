#pragma once

#include <string>

namespace zvtools {

// Writes all of text to the descriptor, again after an interrupted or short
// write; false when the system refuses.
bool writeWhole(int fd, const std::string& text);

}  // namespace zvtools
