// The one way the tool, serve and the sample service read JSON: RapidJSON's
// iterative parser (no recursion however deep the text nests) into a
// document whose nesting is bounded, so that what the readers do with the
// document afterwards (copying, writing, walking) stays shallow too.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zvtools {

// Deeper than anything the library takes from a service (its answer reader
// stops at 256 levels) with room for the mirror index's own levels around a
// recorded answer; far beyond any real query, answer or index.
constexpr std::size_t kMaxJsonDepth = 512;

struct JsonReadOptions {
    std::size_t maxDepth = kMaxJsonDepth;
    // JSON is UTF-8: other bytes are refused unless this is false, when
    // they are kept as they are.
    bool validateUtf8 = true;
};

struct JsonReadResult {
    bool ok = false;
    bool tooDeep = false;
    std::size_t offset = 0;  // where reading stopped, in bytes
    std::string error;       // empty when ok: "not JSON: ... at byte N"

    explicit operator bool() const { return ok; }
};

// Reads one JSON document from text into document (left null on failure).
JsonReadResult readJson(std::string_view text, rapidjson::Document& document, const JsonReadOptions& options = {});

}  // namespace zvtools
