#include "testCertificates.hpp"

#include "tempDir.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zvtest {
namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free_all(b); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const std::string& what) {
    char buf[256] = "no OpenSSL error queued";
    unsigned long e = ERR_get_error();
    if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
    throw std::runtime_error("test certificates: " + what + ": " + buf);
}

void check(int ok, const char* what) {
    if (ok != 1) fail(what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("EC key generation");
    return key;
}

struct CertProfile {
    std::string commonName;
    bool isCa = false;
    std::string subjectAltName;  // empty: none
};

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) fail("extension " + value);
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(ok, "X509_add_ext");
}

void setSerialAndValidity(X509* cert) {
    unsigned char raw[8];
    check(RAND_bytes(raw, sizeof raw), "RAND_bytes");
    raw[0] &= 0x7f;  // positive serial
    BIGNUM* bn = BN_bin2bn(raw, sizeof raw, nullptr);
    if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) == nullptr) {
        BN_free(bn);
        fail("serial number");
    }
    BN_free(bn);
    // Back-dated an hour so that clock skew between steps never matters.
    if (X509_gmtime_adj(X509_getm_notBefore(cert), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) == nullptr) {
        fail("validity");
    }
}

// Signs with signerCert and signerKey, or self-signs when signerCert is null.
Cert makeCert(const CertProfile& profile, EVP_PKEY* key, X509* signerCert, EVP_PKEY* signerKey) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    check(X509_set_version(cert.get(), 2), "X509_set_version");
    setSerialAndValidity(cert.get());
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("zevavoruri tests"),
                                     -1, -1, 0),
          "subject O");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(profile.commonName.c_str()),
                                     -1, -1, 0),
          "subject CN");
    X509* signer = signerCert != nullptr ? signerCert : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "signerCert name");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (profile.isCa) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!profile.subjectAltName.empty()) {
        addExtension(cert.get(), &ctx, NID_subject_alt_name, profile.subjectAltName);
    }
    if (X509_sign(cert.get(), signerKey != nullptr ? signerKey : key, EVP_sha256()) <= 0) {
        fail("X509_sign");
    }
    return cert;
}

void writeCert(const std::string& path, X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM of certificate");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    writeFile(path, std::string(data, static_cast<size_t>(len)), 0644);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("PEM of key");
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    writeFile(path, std::string(data, static_cast<size_t>(len)), 0600);
}

}  // namespace

const TestCertificates& TestCertificates::get() {
    static const TestCertificates certs;
    return certs;
}

TestCertificates::~TestCertificates() = default;

const std::string& TestCertificates::directory() const { return dir_->path(); }

TestCertificates::TestCertificates() : dir_(std::make_unique<TempDir>("zvtest-certs")) {
    Key caKey = makeKey();
    Cert ca = makeCert({"zevavoruri test CA", true, ""}, caKey.get(), nullptr, nullptr);
    Key otherKey = makeKey();
    Cert other = makeCert({"unrelated test CA", true, ""}, otherKey.get(), nullptr, nullptr);

    Key serverKey = makeKey();
    Cert server = makeCert({"localhost", false, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                           serverKey.get(), ca.get(), caKey.get());
    Key wrongKey = makeKey();
    Cert wrong = makeCert({"wrong-host.invalid", false, "DNS:wrong-host.invalid"},
                          wrongKey.get(), ca.get(), caKey.get());

    caFile_ = dir_->file("ca.pem");
    otherCaFile_ = dir_->file("other-ca.pem");
    serverCert_ = dir_->file("server.pem");
    serverKey_ = dir_->file("server-key.pem");
    wrongHostCert_ = dir_->file("wrong-host.pem");
    wrongHostKey_ = dir_->file("wrong-host-key.pem");
    writeCert(caFile_, ca.get());
    writeCert(otherCaFile_, other.get());
    writeCert(serverCert_, server.get());
    writeKey(serverKey_, serverKey.get());
    writeCert(wrongHostCert_, wrong.get());
    writeKey(wrongHostKey_, wrongKey.get());
}

}  // namespace zvtest
