/*
 * Turns bytes into lower-case hex by table lookup, high half first, so 0x3f becomes "3f";
 * writeLowerHex() adds no closing null.
 */
#include "hexText.hpp"

namespace zvtools {

void writeLowerHex(const unsigned char* bytes, std::size_t size, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xf];
    }
}

std::string lowerHex(const unsigned char* bytes, std::size_t size)
{
    std::string text(2 * size, '\0');
    writeLowerHex(bytes, size, text.data());
    return text;
}

}  // namespace zvtools
