/*
 * Computes the SHA-1 of a file as lowercase hex, provided it is a regular file of exactly the
 * expected size, and brings a SHA-1 given as text into the same form, so that the two compare as
 * plain strings. A failure comes back as an empty optional, without its reason.
 */
#include "fileSha1.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

namespace zvcli {
namespace {

// Closes the descriptor on every return path of fileSha1(). Copying is deleted because two owners
// would close the same number twice.
struct FileDescriptor {
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::optional<std::string> fileSha1(const std::string& path, std::int64_t expectedBytes)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. fstat() asks
    // about the descriptor, not the path, so the file checked is the one read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != expectedBytes)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 16);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        // Interrupted by a signal before any data arrived, so nothing is lost by trying again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += n;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    // Read to its end: a file that grew or shrank meanwhile has no one digest.
    if (total != expectedBytes) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return hex(digest, length);
}

std::optional<std::string> normalSha1(const std::string& text)
{
    if (text.size() != 40) return std::nullopt;
    std::string lower;
    for (char c : text) {
        // The cast matters: a negative char passed to isxdigit() or tolower() is undefined
        // behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

}  // namespace zvcli
