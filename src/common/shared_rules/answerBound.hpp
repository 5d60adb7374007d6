#pragma once

// How much of a service's answer is held in memory. The Quillon query answer
// and the orv catalog are each read whole before they are parsed; without a
// bound a broken or hostile service makes its caller hold whatever it sends.
// Both readers, and the remote listings, append through appendAnswerPiece as
// the bytes arrive and stop the transfer the moment it says no, so nothing
// past the bound is held.

#include <cstddef>
#include <streambuf>
#include <string>

namespace zvbound {

// Far above any real answer (the largest seen are a few MiB).
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// Appends a piece of an answer. False, with nothing appended, when the
// answer would then pass the bound (kMaxAnswerBytes unless a reader of
// smaller answers names its own).
inline bool appendAnswerPiece(std::string& answer, const char* data, std::size_t size,
                              std::size_t bound = kMaxAnswerBytes)
{
    if (answer.size() > bound || size > bound - answer.size()) {
        return false;
    }
    answer.append(data, size);
    return true;
}

// An output stream's buffer that holds an answer through appendAnswerPiece:
// past the bound the stream fails, and a transfer writing into it stops.
class BoundedAnswerBuf : public std::streambuf {
public:
    const std::string& text() const { return text_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        return appendAnswerPiece(text_, data, static_cast<std::size_t>(size)) ? size : 0;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char one = traits_type::to_char_type(c);
        return appendAnswerPiece(text_, &one, 1) ? c : traits_type::eof();
    }

private:
    std::string text_;
};

// The words for an answer refused there: "<what> is larger than the limit of
// 67108864 bytes".
inline std::string answerTooLargeText(const std::string& what)
{
    return what + " is larger than the limit of " + std::to_string(kMaxAnswerBytes) + " bytes";
}

}  // namespace zvbound
