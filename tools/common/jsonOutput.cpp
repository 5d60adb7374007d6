/*
 * Checks and repairs UTF-8 ahead of RapidJSON and sets the writers' number and indentation format.
 * Both text functions step through the input by sequenceLength(), whose 0 marks a stray byte;
 * isValidUtf8() stops there, while validUtf8() substitutes and goes on.
 */
#include "jsonOutput.hpp"

namespace zvtools {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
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
    if (length > text.size() - i) return 0;
    // Keeps the payload bits of the lead byte. With length 3 the mask is 0x0F, so E2 82 AC gives
    // 2, then 130, then 0x20AC.
    unsigned code = lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The lead ranges still let some bad forms in: E0 80 80 decodes to 0, below its minimum of
    // 0x800.
    if (code < minimum || code > 0x10FFFF || surrogate) return 0;
    return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            // Moves on one byte only, since the next byte may start a good sequence.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

void configure(PrettyJsonWriter& json)
{
    json.SetIndent(' ', 2);
    json.SetMaxDecimalPlaces(3);
}

void configure(CompactJsonWriter& json)
{
    json.SetMaxDecimalPlaces(3);
}

}  // namespace zvtools
