#pragma once

// How much of a service's answer is held in memory. The Quillon query answer
// and the orv catalog are each read whole before they are parsed; without a
// bound a broken or hostile service makes its caller hold whatever it sends.
// Both readers append through appendAnswerPiece as the bytes arrive and stop
// the transfer the moment it says no, so nothing past the bound is held.

#include <cstddef>
#include <string>

namespace zvbound {

// Far above any real answer (the largest seen are a few MiB).
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// Appends a piece of an answer. False, with nothing appended, when the
// answer would then pass kMaxAnswerBytes.
inline bool appendAnswerPiece(std::string& answer, const char* data, std::size_t size)
{
    if (answer.size() > kMaxAnswerBytes || size > kMaxAnswerBytes - answer.size()) {
        return false;
    }
    answer.append(data, size);
    return true;
}

// The words for an answer refused there: "<what> is larger than the limit of
// 67108864 bytes".
inline std::string answerTooLargeText(const std::string& what)
{
    return what + " is larger than the limit of " + std::to_string(kMaxAnswerBytes) + " bytes";
}

}  // namespace zvbound
