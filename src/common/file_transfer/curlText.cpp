#include "curlText.hpp"

#include "curlOwners.hpp"

#include <climits>
#include <string>

namespace zvfile {

const char* const kSecretMask = "******";

namespace {

const std::string kTokenMarker = "?__token__";

}  // namespace

// curl_easy_escape and curl_easy_unescape ignore their handle on every
// platform but EBCDIC ones, so none is created (that would also start
// libcurl's global initialisation).
std::string percentEncode(const std::string& text)
{
    if (text.size() > static_cast<std::string::size_type>(INT_MAX)) {
        return std::string();
    }
    CurlText escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) {
        return std::string();
    }
    return std::string(escaped.get());
}

bool percentDecode(const std::string& text, std::string& decoded)
{
    if (text.size() > static_cast<std::string::size_type>(INT_MAX)) {
        return false;
    }
    int length = 0;
    CurlText plain(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!plain || length < 0) {
        return false;
    }
    decoded.assign(plain.get(), static_cast<std::string::size_type>(length));
    return true;
}

namespace {

// Where the password of the text's user information lies: from the colon up
// to the '@' (both excluded). The authority is what follows "://", or the
// text's start for a bare "user:password@host[:port]". False when there is
// none.
bool passwordSpan(const std::string& text, std::string::size_type& colon, std::string::size_type& at)
{
    const std::string::size_type schemeEnd = text.find("://");
    const std::string::size_type authorityBegin = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::string::size_type authorityEnd = text.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text.size();
    }
    at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityBegin || at >= authorityEnd) {
        return false;
    }
    colon = text.find(':', authorityBegin);
    return colon != std::string::npos && colon < at;
}

}  // namespace

std::string maskUrlPassword(const std::string& text)
{
    std::string::size_type colon = 0;
    std::string::size_type at = 0;
    if (!passwordSpan(text, colon, at)) {
        return text;
    }
    return text.substr(0, colon + 1) + "******" + text.substr(at);
}

bool holdsUrlPassword(const std::string& text)
{
    std::string::size_type colon = 0;
    std::string::size_type at = 0;
    return passwordSpan(text, colon, at);
}

bool holdsLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

namespace {

// Where the authority after a scheme separator at `from` ends: at the first
// character that cannot belong to it in a URL, or at "\/", a slash in the
// JSON text of one.
std::string::size_type authorityEnd(const std::string& text, std::string::size_type from)
{
    static const std::string kEnds = "/?#\" \t\r\n<>";
    for (std::string::size_type i = from; i < text.size(); ++i) {
        if (kEnds.find(text[i]) != std::string::npos) {
            return i;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            return i;
        }
    }
    return text.size();
}

// The last "@" of the authority [from, end), also in its JSON form
// "\u0040"; npos when there is none. atLength is set to its length.
std::string::size_type lastAt(const std::string& text, std::string::size_type from, std::string::size_type end,
                              std::string::size_type& atLength)
{
    std::string::size_type found = std::string::npos;
    for (std::string::size_type i = from; i < end; ++i) {
        if (text[i] == '@') {
            found = i;
            atLength = 1;
        } else if (text[i] == '\\' && i + 6 <= end && text[i + 1] == 'u' && text.compare(i + 2, 4, "0040") == 0) {
            found = i;
            atLength = 6;
        }
    }
    return found;
}

}  // namespace

std::string maskUserInfo(const std::string& text)
{
    static const char* const kSeparators[] = {"://", ":\\/\\/"};
    std::string masked = text;
    for (const char* separator : kSeparators) {
        const std::string sep = separator;
        std::string::size_type from = 0;
        for (;;) {
            const std::string::size_type at = masked.find(sep, from);
            if (at == std::string::npos) {
                break;
            }
            const std::string::size_type start = at + sep.size();
            const std::string::size_type end = authorityEnd(masked, start);
            std::string::size_type atLength = 1;
            const std::string::size_type userEnd = lastAt(masked, start, end, atLength);
            if (userEnd != std::string::npos) {
                masked.replace(start, userEnd - start, kSecretMask);
                from = start + std::char_traits<char>::length(kSecretMask) + atLength;
            } else {
                from = start;
            }
        }
    }
    return masked;
}

std::string maskUrl(const std::string& url)
{
    std::string masked = url.substr(0, url.find(kTokenMarker));
    if (masked.size() < url.size()) {
        masked += kSecretMask;
    }
    return maskUserInfo(masked);
}

std::string maskAnswerTokens(const std::string& answer)
{
    std::string masked;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type marker = answer.find(kTokenMarker, from);
        if (marker == std::string::npos) {
            masked.append(answer, from, std::string::npos);
            return maskUserInfo(masked);
        }
        const std::string::size_type tokenStart = marker + kTokenMarker.size();
        masked.append(answer, from, tokenStart - from);
        masked += kSecretMask;
        from = answer.find('"', tokenStart);
        if (from == std::string::npos) {
            return maskUserInfo(masked);
        }
    }
}

}  // namespace zvfile
