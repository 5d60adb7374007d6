#pragma once

// The answer reader as it was written on Boost's property tree: the
// reference the library's reader is held against. Same contract as
// JsonInterface::ParseJson.

#include <string>

#include "JsonInterface.hpp"

namespace reference {

bool ParseJsonWithPropertyTree(const std::string& text, QuillonQueryResult& result);

}  // namespace reference
