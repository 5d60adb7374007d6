/*
 * Decodes padded Base64 through OpenSSL's block decoder, then trims the bytes that stand for
 * padding.
 */
#include "base64.hpp"

#include <openssl/evp.h>

#include <climits>
#include <vector>

namespace zvtools {

std::optional<std::string> base64Decode(const std::string& text)
{
    // The decoder takes its length as an int.
    if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
    if (text.empty()) return std::string();
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as data.
    std::size_t size = static_cast<std::size_t>(written);
    // "aGk=" decodes to 3 bytes; its one '=' takes off one, leaving "hi".
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace zvtools
