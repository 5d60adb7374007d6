#pragma once

// Text conversions shared by the file-transfer units and the URI class.

#include <string>

namespace zvfile {

// libcurl's percent-encoding of the whole string (curl_easy_escape); empty
// when the conversion fails.
std::string percentEncode(const std::string& text);

// %XX escapes decoded as libcurl decodes a URL's path (curl_easy_unescape);
// nothing else changes. False when libcurl cannot decode.
bool percentDecode(const std::string& text, std::string& decoded);

// The text with the password of its user information replaced by "******":
// "sftp://u:p@host/x" becomes "sftp://u:******@host/x". Texts without a
// password come back unchanged. For every log line that may show a URL or a
// proxy address.
std::string maskUrlPassword(const std::string& text);

// True when the text's user information holds a password (the same parse as
// maskUrlPassword; an empty password counts). Every URL taken from outside
// that is stored, shown or passed on is checked with this: a password is
// given by the setting meant for it, never inside a URL.
bool holdsUrlPassword(const std::string& text);

// Mask text standing for a secret in a log line.
extern const char* const kSecretMask;
// Any text for the log: the user information (user and password) of every
// URL in it (after "://", or its JSON form ":\/\/") replaced by the mask.
std::string maskUserInfo(const std::string& text);
// A URL for the log: everything from "?__token__" on and the whole user
// information replaced by the mask.
std::string maskUrl(const std::string& url);
// A service answer for the log: after each "?__token__" the text up to the
// next double quote replaced by the mask, and the user information of every
// URL in it as well.
std::string maskAnswerTokens(const std::string& answer);

// True when the text holds a CR, an LF or a NUL: such a name would end a
// protocol command early and start another one.
bool holdsLineBreak(const std::string& text);

}  // namespace zvfile
