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

// True when the text holds a CR, an LF or a NUL: such a name would end a
// protocol command early and start another one.
bool holdsLineBreak(const std::string& text);

}  // namespace zvfile
