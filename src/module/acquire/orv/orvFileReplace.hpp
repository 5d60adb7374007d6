#pragma once

#include <string>

namespace Korvex {

// Writes the text into a temporary file beside path and renames it over
// path, so that a crash or a full disk mid-write leaves the old file whole.
// False (and the old file untouched) when that fails.
bool replaceFileAtomically(const std::string& path, const std::string& text);

}  // namespace Korvex
