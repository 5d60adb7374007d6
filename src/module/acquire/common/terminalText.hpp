#pragma once

// Text from a service answer made safe to print on a terminal: it cannot
// drive the terminal (move the cursor, clear the screen, set the title...).

#include <string>

namespace Korvex {

// Control characters become escapes: C0 controls and DEL as \xHH, the C1
// controls U+0080 to U+009F (as UTF-8, or as bare bytes) and every byte that
// is not part of valid UTF-8 likewise byte by byte; a backslash is doubled so
// that an escape in the output is never ambiguous. Printable text, UTF-8
// included, stays as it is.
inline std::string terminalSafe(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escapeByte = [&out](unsigned char c) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    };
    for (std::string::size_type i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            escapeByte(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::string::size_type length = 0;
        unsigned long code = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::string::size_type k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                !(code >= 0xd800 && code <= 0xdfff) && code <= 0x10ffff;
        if (valid && !(code >= 0x80 && code <= 0x9f)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        const std::string::size_type span = valid ? length : 1;
        for (std::string::size_type k = 0; k < span; ++k) {
            escapeByte(static_cast<unsigned char>(text[i + k]));
        }
        i += span;
    }
    return out;
}

}  // namespace Korvex
