#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "Log.hpp"
#include "acquireImpVarnel.hpp"

namespace Korvex {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A fixed buffer: memory does not grow with the file.
constexpr size_t kChunk = 1024;
// The stream reads ahead in larger blocks than its default, so that hashing a
// large file is not one read call per 4 KiB.
constexpr size_t kReadBuffer = 128 * 1024;

std::string toHex(const unsigned char* bytes, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::string VarnelAcquireManagerImp::getFileCheckSum(const std::string& path)
{
    // Declared first: it must outlive the stream that uses it.
    std::unique_ptr<char[]> streamBuffer(new char[kReadBuffer]);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::string();
    }
    std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, kReadBuffer);
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context) {
        return std::string();
    }
    EVP_MD_CTX_reset(context.get());
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    unsigned char buffer[kChunk];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        EVP_DigestUpdate(context.get(), buffer, got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return toHex(digest, length);
}

bool VarnelAcquireManagerImp::checksumMatches(const std::string& path, const std::string& expected)
{
    std::string local = getFileCheckSum(path);
    if (local == expected) {
        return true;
    }
    if (!local.empty()) {
        KLOG(3) << "File: " << path << " Local check sum:" << local << " Package check sum:" << expected;
    }
    return false;
}

bool VarnelAcquireManagerImp::isVerifiedPresent(const std::string& path, const std::string& expected)
{
    // A directory opens for reading too, and hashes like an empty file.
    struct stat st;
    return !expected.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           checksumMatches(path, expected);
}

}  // namespace Korvex
