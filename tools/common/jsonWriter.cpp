/*
 * Writes JSON to a stream as the calls come in, without building a document in memory. stack_
 * holds the open containers with their member counts, and afterKey_ says that a name is waiting
 * for its value. key() and beforeValue() use both to place commas and line breaks and throw
 * std::logic_error on calls out of order; what was written before the throw stays in the stream.
 * Begin and end calls must pair up, and finish() comes last.
 */
#include "jsonWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zvtools {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 if none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // ASCII bytes match no range below and give 0 as well, so jsonEscape() asks only about bytes
    // from 0x80 up.
    unsigned char lead = byte(i);
    std::size_t length;
    unsigned minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    unsigned code = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Rejects what the lead byte alone can't: F4 90 80 80 decodes to 0x110000, above the last code
    // point.
    if (code < minimum || code > 0x10FFFF || surrogate) return 0;
    return length;
}

void appendCodeUnit(std::string& out, unsigned value)
{
    // Four hex digits make six characters and a terminator. The callers pass a single byte, so the
    // value fits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

}  // namespace

namespace {

// True when the text is written as it stands: printable ASCII without a
// quote or backslash (the common case, checked before any copy).
bool needsNoEscape(std::string_view text)
{
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::string jsonEscape(std::string_view text)
{
    // The quick test also sends every byte from 0x7F up to the loop, so valid UTF-8 text takes the
    // slow path and still comes out unchanged.
    if (needsNoEscape(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                appendCodeUnit(out, c);
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) appendCodeUnit(out, c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

JsonWriter::JsonWriter(std::ostream& out, bool pretty) : out_(out), pretty_(pretty) {}

void JsonWriter::newline()
{
    if (!pretty_) return;
    // One write per line break: answers of many thousand packages have
    // hundreds of thousands of them.
    static const std::string spaces(64, ' ');
    out_.put('\n');
    // Two spaces per open container, written in pieces of at most 64: at depth 40 the 80 spaces go
    // out as 64 and 16.
    for (std::size_t left = 2 * stack_.size(); left > 0;) {
        const std::size_t n = std::min(left, spaces.size());
        out_.write(spaces.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Runs before each value or opening bracket. After a key the comma and line break are already out,
// so it only clears the flag; in an array it writes them itself, and at the top level it writes
// nothing.
void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    if (stack_.back().object) throw std::logic_error("JSON member without a key");
    if (stack_.back().count++ > 0) out_ << ',';
    newline();
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    // afterKey_ is tested too, so two names in a row are refused.
    if (stack_.empty() || !stack_.back().object || afterKey_)
        throw std::logic_error("JSON key outside an object");
    if (stack_.back().count++ > 0) out_ << ',';
    newline();
    out_ << '"' << jsonEscape(name) << (pretty_ ? "\": " : "\":");
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    out_ << '{';
    stack_.push_back({true, 0});
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    out_ << '[';
    stack_.push_back({false, 0});
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    if (stack_.empty() || !stack_.back().object || afterKey_)
        throw std::logic_error("unbalanced JSON object");
    bool empty = stack_.back().count == 0;
    // The level is popped before the line break, so the closing brace lines up with the parent's
    // members. An empty object skips the break and stays "{}".
    stack_.pop_back();
    if (!empty) newline();
    out_ << '}';
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    // No test of afterKey_ is needed here: key() refuses to run while an array is innermost.
    if (stack_.empty() || stack_.back().object) throw std::logic_error("unbalanced JSON array");
    bool empty = stack_.back().count == 0;
    stack_.pop_back();
    if (!empty) newline();
    out_ << ']';
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    beforeValue();
    out_ << '"' << jsonEscape(text) << '"';
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    beforeValue();
    out_ << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(long long number)
{
    beforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(unsigned long long number)
{
    beforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    // Must come before beforeValue(), because null() calls that itself. A second call would find
    // afterKey_ cleared and throw inside an object, or write an extra comma in an array.
    if (!std::isfinite(number)) return null();
    beforeValue();
    char buf[32];
    // Always three decimals, so 2.5 is written as 2.500.
    std::snprintf(buf, sizeof buf, "%.3f", number);
    out_ << buf;
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    out_ << "null";
    return *this;
}

JsonWriter& JsonWriter::stringArray(std::string_view name, const std::vector<std::string>& items)
{
    key(name);
    beginArray();
    for (const auto& item : items) value(item);
    return endArray();
}

void JsonWriter::finish()
{
    // Throws while a container is open or a name lacks its value. The stream is not flushed here.
    if (!stack_.empty() || afterKey_) throw std::logic_error("unfinished JSON document");
    out_ << '\n';
}

}  // namespace zvtools
