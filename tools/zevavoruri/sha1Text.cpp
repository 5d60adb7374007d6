#include "sha1Text.hpp"

#include <cctype>

namespace zvcli {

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

}  // namespace zvcli
