#include "certificateAuthority.hpp"
#include "hexText.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvtools {
namespace {

struct KeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CertDeleter { void operator()(X509* p) const { X509_free(p); } };
struct BioDeleter { void operator()(BIO* p) const { BIO_free_all(p); } };
struct BnDeleter { void operator()(BIGNUM* p) const { BN_free(p); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

[[noreturn]] void raise(const std::string& step)
{
    char reason[256] = "no detail";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    throw std::runtime_error("certificate " + step + " failed: " + reason);
}

void require(bool ok, const std::string& step)
{
    if (!ok) raise(step);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

std::string randomHex(std::size_t bytes)
{
    unsigned char raw[32];
    require(bytes <= sizeof raw && RAND_bytes(raw, static_cast<int>(bytes)) == 1, "random bytes");
    return zvtools::lowerHex(raw, bytes);
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    require(ext != nullptr, "extension " + value);
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    require(ok == 1, "extension");
}

void setSerial(X509* cert)
{
    unsigned char raw[12];
    require(RAND_bytes(raw, sizeof raw) == 1, "serial number");
    raw[0] &= 0x7F;  // positive
    BnPtr bn(BN_bin2bn(raw, sizeof raw, nullptr));
    require(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr,
            "serial number");
}

void setSubject(X509* cert, const std::string& commonName)
{
    X509_NAME* name = X509_get_subject_name(cert);
    const auto* org = reinterpret_cast<const unsigned char*>("zevavoruri");
    const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
    require(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, org, -1, -1, 0) == 1, "subject");
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1, "subject");
}

// A certificate for `key` with everything but its extensions; signer null:
// self-signed.
CertPtr newCertificate(const std::string& commonName, EVP_PKEY* key, X509* signer)
{
    CertPtr cert(X509_new());
    require(cert != nullptr, "allocation");
    require(X509_set_version(cert.get(), 2) == 1, "version");
    setSerial(cert.get());
    // Valid from an hour ago so that small clock differences never matter.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr,
            "validity");
    require(X509_set_pubkey(cert.get(), key) == 1, "public key");
    setSubject(cert.get(), commonName);
    X509_NAME* issuer = X509_get_subject_name(signer != nullptr ? signer : cert.get());
    require(X509_set_issuer_name(cert.get(), issuer) == 1, "issuer");
    return cert;
}

void sign(X509* cert, EVP_PKEY* signerKey)
{
    require(X509_sign(cert, signerKey, EVP_sha256()) > 0, "signature");
}

std::string pemOf(const BioPtr& bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificateText(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
    return pemOf(bio);
}

std::string keyText(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                            nullptr) == 1,
            "PEM encoding");
    return pemOf(bio);
}

}  // namespace

struct CertificateAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

CertificateAuthority::CertificateAuthority(const std::string& name)
    : keys_(std::make_unique<Keys>()), commonName_(name + " " + randomHex(8))
{
    keys_->key = newKey();
    keys_->cert = newCertificate(commonName_, keys_->key.get(), nullptr);
    X509* cert = keys_->cert.get();
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    sign(cert, keys_->key.get());
}

CertificateAuthority::~CertificateAuthority() = default;

const std::string& CertificateAuthority::commonName() const { return commonName_; }

std::string CertificateAuthority::certificatePem() const { return certificateText(keys_->cert.get()); }

IssuedCertificate CertificateAuthority::issue(const std::string& commonName,
                                              const std::string& altNames) const
{
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(commonName, key.get(), keys_->cert.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, keys_->cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
    sign(cert.get(), keys_->key.get());
    return {certificateText(cert.get()), keyText(key.get())};
}

void writeNewFile(const std::string& path, const std::string& text, mode_t mode)
{
    ::unlink(path.c_str());  // a new file gets exactly `mode`
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    ssize_t written = ::write(fd, text.data(), text.size());
    bool ok = written == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace zvtools
