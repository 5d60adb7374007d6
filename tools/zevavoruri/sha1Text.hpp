// SHA-1 values as the report writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zvcli {

// A SHA-1 as services write it (40 hex digits, either case) in lower case,
// or nothing when the text is not one.
std::optional<std::string> normalSha1(const std::string& text);

// A SHA-1 kept as its 20 bytes: a run of many files holds two per file, and
// the text of each would be a heap block of its own.
class Sha1Digest {
public:
    Sha1Digest() = default;
    // From text as normalSha1 takes it; any other text gives an empty digest.
    static Sha1Digest fromText(const std::string& text);
    bool empty() const { return !known_; }
    // 40 lower-case hex digits; empty for an empty digest.
    std::string text() const;
    // The same into out, for a caller writing many without allocating;
    // the view is into out.
    std::string_view text(std::array<char, 40>& out) const;

private:
    std::array<std::uint8_t, 20> bytes_{};
    bool known_ = false;
};

}  // namespace zvcli
