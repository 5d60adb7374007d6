#pragma once

// How an SSH host key is shown to a user: the SHA256 fingerprint that
// OpenSSH's tools print for it.

#include <cstddef>
#include <string>

namespace zvfile {

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's blob. The key
// is the raw blob when length is not 0, else a NUL-terminated base64 text of
// it (as libcurl hands keys over). Empty when the key cannot be read.
std::string hostKeyFingerprint(const char* key, std::size_t length);

}  // namespace zvfile
