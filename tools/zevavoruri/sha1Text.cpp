#include "sha1Text.hpp"

#include "hexText.hpp"

#include <cctype>

namespace zvcli {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> normalSha1(const std::string& text)
{
    if (text.size() != 40) return std::nullopt;
    std::string lower;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

Sha1Digest Sha1Digest::fromText(const std::string& text)
{
    Sha1Digest digest;
    if (text.size() != 2 * digest.bytes_.size()) return digest;
    for (std::size_t i = 0; i < digest.bytes_.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // One bad digit discards the bytes decoded so far; known_ is set only after all 20 are
        // good.
        if (high < 0 || low < 0) return Sha1Digest();
        // The first digit is the upper half: "af" gives 10 << 4 | 15, which is 175.
        digest.bytes_[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    digest.known_ = true;
    return digest;
}

std::string Sha1Digest::text() const
{
    std::array<char, 40> out;
    // The view points into the local array, so it is copied into a string before returning.
    return std::string(text(out));
}

std::string_view Sha1Digest::text(std::array<char, 40>& out) const
{
    if (!known_) return std::string_view();
    zvtools::writeLowerHex(bytes_.data(), bytes_.size(), out.data());
    return std::string_view(out.data(), out.size());
}

}  // namespace zvcli
