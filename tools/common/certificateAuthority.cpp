/*
 * Creates a self-signed P-256 CA or loads one from PEM, issues server certificates under it, and
 * checks a server certificate against its CA. A CertificateAuthority owns one key and certificate
 * pair, which issue() uses without changing it. Making a certificate follows a fixed order:
 * newCertificate() fills the fields, addExtension() adds to them, and sign() comes last because
 * the signature covers all of it. A failed OpenSSL step is thrown as std::runtime_error, which
 * checkServerCertificate() turns into a stated problem instead.
 */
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

// With these deleters an object is also freed when require() throws halfway through building a
// certificate.
struct KeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CertDeleter { void operator()(X509* p) const { X509_free(p); } };
struct BioDeleter { void operator()(BIO* p) const { BIO_free_all(p); } };
struct BnDeleter { void operator()(BIGNUM* p) const { BN_free(p); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// Reports the oldest entry of the thread's OpenSSL error queue. This is why the functions below
// clear the queue after a failure they explain themselves: a stale entry would show up here as the
// reason for a later, unrelated step.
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
    // The bound is tested first, so a request above 32 bytes throws before anything is written to
    // the buffer.
    require(bytes <= sizeof raw && RAND_bytes(raw, static_cast<int>(bytes)) == 1, "random bytes");
    return zvtools::lowerHex(raw, bytes);
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// as critical.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    require(ext != nullptr, "extension " + value);
    int ok = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, and before require() can
    // throw past it.
    X509_EXTENSION_free(ext);
    require(ok == 1, "extension");
}

void setSerial(X509* cert)
{
    unsigned char raw[12];
    require(RAND_bytes(raw, sizeof raw) == 1, "serial number");
    // Of the 96 random bits 95 remain, enough that serial numbers need no record of those already
    // used.
    raw[0] &= 0x7F;  // positive
    BnPtr bn(BN_bin2bn(raw, sizeof raw, nullptr));
    require(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr,
            "serial number");
}

// The name belongs to the certificate, so entries added here change it directly and there is
// nothing to free. OpenSSL refuses a common name that is empty or longer than 64 characters, which
// ends in an exception.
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
CertPtr newCertificate(const std::string& commonName, EVP_PKEY* key, X509* signer, long validDays)
{
    CertPtr cert(X509_new());
    require(cert != nullptr, "allocation");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    require(X509_set_version(cert.get(), 2) == 1, "version");
    setSerial(cert.get());
    // Valid from an hour ago so that small clock differences never matter.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * 24 * 3600) != nullptr,
            "validity");
    require(X509_set_pubkey(cert.get(), key) == 1, "public key");
    setSubject(cert.get(), commonName);
    // Must come after setSubject(): a self-signed certificate takes its issuer from the subject
    // just set.
    X509_NAME* issuer = X509_get_subject_name(signer != nullptr ? signer : cert.get());
    require(X509_set_issuer_name(cert.get(), issuer) == 1, "issuer");
    return cert;
}

void sign(X509* cert, EVP_PKEY* signerKey)
{
    // X509_sign returns the length of the signature, not 1, hence the comparison with 0.
    require(X509_sign(cert, signerKey, EVP_sha256()) > 0, "signature");
}

std::string pemOf(const BioPtr& bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // The pointer leads into the BIO's own buffer, so the text is copied while the BIO still
    // exists.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificateText(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
    return pemOf(bio);
}

// No cipher is passed, so the result is the private key in the clear, the form readKey() accepts.
std::string keyText(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                            nullptr) == 1,
            "PEM encoding");
    return pemOf(bio);
}

// Reads the first certificate of the text; `what` names the input in the message. The parser's own
// errors are cleared, as this message replaces them.
CertPtr readCertificate(const std::string& pem, const std::string& what)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!cert) throw std::runtime_error(what + " is not a PEM certificate");
    return cert;
}

KeyPtr readKey(const std::string& pem, const std::string& what)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // No passphrase callback: an encrypted key is refused, never prompted for.
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                   : nullptr);
    ERR_clear_error();
    if (!key) throw std::runtime_error(what + " is not an unencrypted PEM private key");
    return key;
}

std::time_t timeOf(const ASN1_TIME* time)
{
    std::tm parts{};
    // A time that cannot be read gives 0. Certificate times are in UTC, hence timegm and not
    // mktime.
    if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return ::timegm(&parts);
}

// Gives an empty string when the subject has no common name, and cuts a longer one at 255 bytes.
std::string commonNameOf(X509* cert)
{
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
    return text;
}

bool names(X509* cert, const std::string& name)
{
    if (name.compare(0, 3, "IP:") == 0) return X509_check_ip_asc(cert, name.c_str() + 3, 0) == 1;
    if (name.compare(0, 4, "DNS:") == 0) return X509_check_host(cert, name.c_str() + 4, 0, 0, nullptr) == 1;
    return false;
}

}  // namespace

struct CertificateAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

// The random suffix keeps two authorities made with the same name apart. It adds 17 characters, a
// space and 16 hex digits, so at most 47 of the 64 allowed are left for `name`.
CertificateAuthority::CertificateAuthority(const std::string& name, long validDays)
    : keys_(std::make_unique<Keys>()), commonName_(name + " " + randomHex(8))
{
    keys_->key = newKey();
    keys_->cert = newCertificate(commonName_, keys_->key.get(), nullptr, validDays);
    X509* cert = keys_->cert.get();
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // pathlen:0 lets this CA issue server certificates but no further CA below it.
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken from the public key, which newCertificate() has already set.
    addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    sign(cert, keys_->key.get());
}

// The name is read through keys_, as the argument is empty once moved from. The class must
// therefore declare keys_ before commonName_.
CertificateAuthority::CertificateAuthority(std::unique_ptr<Keys> keys)
    : keys_(std::move(keys)), commonName_(commonNameOf(keys_->cert.get()))
{
}

std::unique_ptr<CertificateAuthority> CertificateAuthority::load(const std::string& certificatePem,
                                                                 const std::string& keyPem)
{
    auto keys = std::make_unique<Keys>();
    keys->cert = readCertificate(certificatePem, "the CA certificate");
    keys->key = readKey(keyPem, "the CA key");
    if (X509_check_ca(keys->cert.get()) < 1) throw std::runtime_error("the CA certificate is not one of a CA");
    // With a key of another pair, issue() would still sign, but its certificates would not verify
    // against this CA.
    if (X509_check_private_key(keys->cert.get(), keys->key.get()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("the CA key does not belong to the CA certificate");
    }
    return std::unique_ptr<CertificateAuthority>(new CertificateAuthority(std::move(keys)));
}

// Defaulted here, where Keys is complete: the unique_ptr needs the full type to delete it.
CertificateAuthority::~CertificateAuthority() = default;

std::string CertificateAuthority::keyPem() const { return keyText(keys_->key.get()); }

const std::string& CertificateAuthority::commonName() const { return commonName_; }

std::string CertificateAuthority::certificatePem() const { return certificateText(keys_->cert.get()); }

IssuedCertificate CertificateAuthority::issue(const std::string& commonName, const std::string& altNames,
                                              long validDays) const
{
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(commonName, key.get(), keys_->cert.get(), validDays);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Here the issuer is the CA and the subject the new certificate, so the key identifier below
    // is that of the new key.
    X509V3_set_ctx(&ctx, keys_->cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
    sign(cert.get(), keys_->key.get());
    return {certificateText(cert.get()), keyText(key.get())};
}

// `problem` holds the first fault found, in the order key, issuer, start date, CA expiry. Expiry
// and missing names have fields of their own and are filled in even beside a problem. If one of
// the PEM texts cannot be read, the checks are skipped and only `problem` tells why.
ServerCertificateFacts checkServerCertificate(const std::string& caPem, const std::string& certificatePem,
                                              const std::string& keyPem, const std::vector<std::string>& wanted,
                                              std::time_t now)
{
    ServerCertificateFacts facts;
    try {
        CertPtr ca = readCertificate(caPem, "the CA certificate");
        CertPtr cert = readCertificate(certificatePem, "the server certificate");
        KeyPtr key = readKey(keyPem, "the server key");
        facts.notAfter = timeOf(X509_get0_notAfter(cert.get()));
        if (X509_check_private_key(cert.get(), key.get()) != 1)
            facts.problem = "the server key does not belong to the server certificate";
        else if (X509_verify(cert.get(), X509_get0_pubkey(ca.get())) != 1)
            facts.problem = "the server certificate was not issued by the CA";
        else if (X509_cmp_time(X509_get0_notBefore(cert.get()), &now) > 0)
            facts.problem = "the server certificate is not valid yet";
        else if (X509_cmp_time(X509_get0_notAfter(ca.get()), &now) <= 0)
            facts.problem = "the CA certificate has expired";
        // X509_cmp_time gives -1 for a time before or equal to `now`, and 0 for one it cannot
        // read. A certificate ending exactly now thus counts as expired.
        facts.expired = X509_cmp_time(X509_get0_notAfter(cert.get()), &now) <= 0;
        for (const std::string& name : wanted)
            if (!names(cert.get(), name)) facts.missingNames.push_back(name);
    } catch (const std::runtime_error& e) {
        facts.problem = e.what();
    }
    // A mismatch above leaves entries in the error queue.
    ERR_clear_error();
    return facts;
}

std::time_t certificateNotAfter(const std::string& certificatePem)
{
    // The certificate is a temporary that lives until the end of this statement, and the time
    // points into it. Keeping that pointer in a variable for a later statement would leave it
    // dangling.
    return timeOf(X509_get0_notAfter(readCertificate(certificatePem, "the certificate").get()));
}

void writeNewFile(const std::string& path, const std::string& text, mode_t mode)
{
    ::unlink(path.c_str());  // a new file gets exactly `mode`
    // O_EXCL makes the call fail if something, even a symbolic link, has appeared at the path
    // since the unlink.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    ssize_t written = ::write(fd, text.data(), text.size());
    bool ok = written == static_cast<ssize_t>(text.size());
    // close() stands first so that it runs even after a failed write; its own error counts too, as
    // some write errors only show there.
    ok = (::close(fd) == 0) && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace zvtools
