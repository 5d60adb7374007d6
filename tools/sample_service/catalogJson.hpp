// The catalog's texts in the service's documents. They go out byte for byte,
// as a real service sends whatever it holds: a catalog with names that are
// not UTF-8 plays a hostile service, and the client must cope.
#pragma once

#include "jsonOutput.hpp"

#include <string_view>

namespace zvsample {

template <typename Writer>
void catalogText(Writer& json, std::string_view text)
{
    json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

template <typename Writer>
void catalogMember(Writer& json, const char* key, std::string_view text)
{
    json.Key(key);
    catalogText(json, text);
}

}  // namespace zvsample
