// JSON documents of the tool and the sample service, written with
// RapidJSON's writer, plus the few conveniences they all use.
//
// Texts from a service or the file system (file names, descriptions, error
// texts) can hold bytes that are not UTF-8. RapidJSON copies such bytes
// unchanged unless asked to validate, and validating makes the writer fail
// the whole document, so the tool passes every text through validUtf8()
// first: each byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD. Control characters, quotes and backslashes are RapidJSON's to
// escape.
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zvtools {

// The text itself when it is valid UTF-8 (the common case, checked before
// any copy), else a copy with every stray byte replaced by U+FFFD.
std::string validUtf8(std::string_view text);
bool isValidUtf8(std::string_view text);

using JsonBuffer = rapidjson::StringBuffer;
using PrettyJsonWriter = rapidjson::PrettyWriter<JsonBuffer>;
using CompactJsonWriter = rapidjson::Writer<JsonBuffer>;

// Two-space indentation, at most three decimals.
void configure(PrettyJsonWriter& json);
void configure(CompactJsonWriter& json);

// The document with a final newline; throws std::logic_error when a
// container is still open (a fault of the writing code).
template <typename Writer>
std::string finishDocument(const JsonBuffer& buffer, const Writer& json)
{
    if (!json.IsComplete()) throw std::logic_error("unfinished JSON document");
    return std::string(buffer.GetString(), buffer.GetSize()) + '\n';
}

template <typename Writer>
void putText(Writer& json, std::string_view text)
{
    if (isValidUtf8(text)) {
        json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return;
    }
    const std::string valid = validUtf8(text);
    json.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

// Rounded to three decimals (RapidJSON would cut the rest off). Numbers
// that are not finite have no JSON form: null.
template <typename Writer>
void putNumber(Writer& json, double number)
{
    if (!std::isfinite(number)) {
        json.Null();
        return;
    }
    const double rounded = std::round(number * 1000) / 1000;
    json.Double(std::isfinite(rounded) ? rounded : number);
}

template <typename Writer, typename Integer,
          typename = std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>>>
void putNumber(Writer& json, Integer number)
{
    if constexpr (std::is_signed_v<Integer>) json.Int64(static_cast<std::int64_t>(number));
    else json.Uint64(static_cast<std::uint64_t>(number));
}

// member(json, "name", value): the key, then the value by its type. The
// const char* overload keeps a literal from becoming a bool.
template <typename Writer>
void member(Writer& json, const char* key, std::string_view text)
{
    json.Key(key);
    putText(json, text);
}

template <typename Writer>
void member(Writer& json, const char* key, const char* text)
{
    member(json, key, std::string_view(text));
}

template <typename Writer>
void member(Writer& json, const char* key, bool flag)
{
    json.Key(key);
    json.Bool(flag);
}

template <typename Writer, typename Number,
          typename = std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>>>
void member(Writer& json, const char* key, Number number)
{
    json.Key(key);
    putNumber(json, number);
}

// The member only when the text is not empty.
template <typename Writer>
void memberUnlessEmpty(Writer& json, const char* key, std::string_view text)
{
    if (!text.empty()) member(json, key, text);
}

template <typename Writer>
void stringArray(Writer& json, const char* key, const std::vector<std::string>& items)
{
    json.Key(key);
    json.StartArray();
    for (const auto& item : items) putText(json, item);
    json.EndArray();
}

}  // namespace zvtools
