/*
 * Compares one file a report names with what the open download directory holds, and words the
 * outcome. checkFile goes through name, open, file type, size and digest in that order and returns
 * at the first difference, so a result names one problem even when several apply. The checks after
 * the open share one descriptor, so they describe the same file even if its name is meanwhile
 * given to another. differenceLine then turns the result into a line of text.
 */
#include "directoryCheck.hpp"

#include "descriptor.hpp"
#include "terminal.hpp"

#include <zevavoruri/acquireManager.hpp>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zvcli {
namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-1 of what fd holds, in lower-case hex; empty with why set when it
// cannot be read.
std::string sha1OfFile(int fd, std::string& why)
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        why = "no SHA-1 digest";
        return std::string();
    }
    char buffer[1 << 16];
    // read may return fewer bytes than asked, so only 0 marks the end of the file. A call
    // interrupted by a signal is repeated, not reported as a failure.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return std::string();
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high half first: 0xA7 becomes "a" (0xA7 >> 4 is 10) and then "7"
    // (0xA7 & 15 is 7).
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

FileCheck found(Difference difference, std::string detail = std::string())
{
    return FileCheck{difference, std::move(detail)};
}

}  // namespace

FileCheck checkFile(int directoryFd, const ReportedFile& file)
{
    // The library's own rule of what names a file of the download
    // directory: a hostile report's "../../etc/passwd" or "/etc/passwd" is
    // never opened.
    if (!Korvex::AcquireManager::IsPackageFileName(file.name))
        return found(Difference::Refused, "names no file of the download directory");
    // A link is none of the library's files; a FIFO must not block the check.
    zvtools::Descriptor fd(
        ::openat(directoryFd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return found(Difference::Missing);
        // With O_NOFOLLOW, openat fails with ELOOP when the name itself is a symbolic link.
        if (errno == ELOOP) return found(Difference::Unreadable, "a symbolic link, not the file");
        return found(Difference::Unreadable, std::strerror(errno));
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return found(Difference::Unreadable, std::strerror(errno));
    // A directory or a FIFO opens without error under these flags, so the type is tested before
    // the size or content is used.
    if (!S_ISREG(info.st_mode)) return found(Difference::Unreadable, "not a regular file");
    // Without a reported size this test is skipped.
    if (file.bytes && static_cast<std::int64_t>(info.st_size) != *file.bytes)
        return found(Difference::WrongSize, std::to_string(info.st_size) + " bytes, expected " +
                                                std::to_string(*file.bytes));
    // Without a reported digest the file passes on its name, type and size, and its content is not
    // read.
    if (file.sha1.empty()) return found(Difference::None);
    std::string why;
    const std::string sha1 = sha1OfFile(fd.get(), why);
    if (sha1.empty()) return found(Difference::Unreadable, why);
    // This compares text, so file.sha1 has to be in lower-case hex like the computed digest.
    if (sha1 != file.sha1) return found(Difference::WrongSha1, sha1 + ", expected " + file.sha1);
    return found(Difference::None);
}

std::string differenceLine(const ReportedFile& file, const FileCheck& check)
{
    const std::string name = printable(file.name);
    switch (check.difference) {
    case Difference::None: return "ok " + name;
    case Difference::Missing: return "missing " + name;
    case Difference::WrongSize: return "wrong size " + name + ": " + check.detail;
    case Difference::WrongSha1: return "wrong SHA-1 " + name + ": " + check.detail;
    case Difference::Unreadable: return "unreadable " + name + ": " + check.detail;
    case Difference::Refused: return "refused " + name + ": " + check.detail;
    }
    // Reached only by a value outside the enumerators.
    return name;
}

}  // namespace zvcli
