/*
 * Checks the CA files a user named: caFlagsProblem takes the two paths in order and passes each
 * one that is not empty to caFileProblem, which looks at type and size before OpenSSL opens the
 * file. Problems come back as text, not as exceptions.
 */
#include "caFileCheck.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zvcli {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

std::string caFileProblem(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes; a FIFO is refused before
    // opening it could block.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size > kMaxCaFileBytes)
        return "larger than " + std::to_string(kMaxCaFileBytes / (1024 * 1024)) + " MiB, no CA file";
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        // Saved first, since the calls after it may change errno.
        const int error = errno;
        ERR_clear_error();
        return error != 0 ? std::strerror(error) : "cannot be opened";
    }
    // One readable certificate is enough; the rest of a bundle is not parsed.
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert) return "holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return std::string();
}

std::string caFlagsProblem(const std::string& caFile, const std::string& proxyCaFile,
                           const std::string& caFileOrigin, const std::string& proxyCaFileOrigin)
{
    const std::pair<std::string, const std::string*> files[] = {
        {caFileOrigin.empty() ? "--ca-file" : caFileOrigin, &caFile},
        {proxyCaFileOrigin.empty() ? "--proxy-ca-file" : proxyCaFileOrigin, &proxyCaFile}};
    for (const auto& file : files) {
        if (file.second->empty()) continue;
        const std::string why = caFileProblem(*file.second);
        if (!why.empty()) return file.first + ": " + *file.second + ": " + why;
    }
    return std::string();
}

}  // namespace zvcli
