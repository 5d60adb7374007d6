/*
 * Hashes an SSH host key with SHA-256 and encodes the digest as text. Base64 input first goes
 * through decodeBase64, so the raw and the text form of one key end in the same fingerprint, and a
 * step that fails ends in an empty string.
 */
#include "hostKeyText.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace zvfile {
namespace {

bool decodeBase64(const char* text, std::vector<unsigned char>& blob)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length % 4 != 0) {
        return false;
    }
    blob.resize(length / 4 * 3);
    const int written = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(text),
                                        static_cast<int>(length));
    if (written < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as data.
    std::size_t size = static_cast<std::size_t>(written);
    // Each '=' stands for one byte too many: "QUI=" is counted as 3 bytes, and taking one off
    // leaves the 2 real ones.
    for (std::size_t i = length; i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    blob.resize(size);
    return true;
}

}  // namespace

std::string hostKeyFingerprint(const char* key, std::size_t length)
{
    if (key == nullptr) {
        return std::string();
    }
    std::vector<unsigned char> blob;
    if (length != 0) {
        blob.assign(key, key + length);
    } else if (!decodeBase64(key, blob)) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    unsigned char text[2 * EVP_MAX_MD_SIZE];
    int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    // A 32-byte digest encodes to 44 characters with one '=' at the end, which leaves 43.
    while (textLength > 0 && text[textLength - 1] == '=') {
        --textLength;
    }
    return "SHA256:" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(textLength));
}

}  // namespace zvfile
