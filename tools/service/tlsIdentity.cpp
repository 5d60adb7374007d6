/*
 * Reads a PEM certificate, its chain and its key into one pair and hands that pair to TLS
 * handshakes through OpenSSL's certificate callback. load builds and checks the new pair on its
 * own and swaps the shared pointer under the mutex as its last step, so a load that throws leaves
 * the pair in use untouched. selectPair copies the pointer under the same mutex and works on its
 * copy without the lock.
 */
#include "tlsIdentity.hpp"

#include "httpsServer.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace zvservice {

// Owns its three OpenSSL objects, so a load that throws halfway frees what it had read; the free
// functions accept null for members not yet filled.
struct TlsIdentity::Pair {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;
    Pair() = default;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openPem(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "re"));
    if (!file) throw std::runtime_error("cannot read " + path);
    return file;
}

}  // namespace

TlsIdentity::TlsIdentity() = default;
TlsIdentity::~TlsIdentity() = default;

void TlsIdentity::load(const TlsFiles& files)
{
    auto pair = std::make_shared<Pair>();
    {
        FilePtr certs = openPem(files.certFile);
        pair->cert = PEM_read_X509(certs.get(), nullptr, nullptr, nullptr);
        if (pair->cert == nullptr) throw std::runtime_error(files.certFile + " holds no PEM certificate");
        pair->chain = sk_X509_new_null();
        while (X509* more = PEM_read_X509(certs.get(), nullptr, nullptr, nullptr)) sk_X509_push(pair->chain, more);
    }
    {
        FilePtr key = openPem(files.keyFile);
        // No passphrase callback: an encrypted key is refused, never prompted for.
        pair->key = PEM_read_PrivateKey(key.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
        if (pair->key == nullptr) throw std::runtime_error(files.keyFile + " holds no unencrypted PEM private key");
    }
    const bool matches = X509_check_private_key(pair->cert, pair->key) == 1;
    // The loop that reads the chain ends with a failed read at the end of the file, which leaves
    // an error in this thread's queue; a later TLS call could take it for its own.
    ERR_clear_error();
    if (!matches) throw std::runtime_error("the key " + files.keyFile + " does not belong to " + files.certFile);
    std::lock_guard<std::mutex> guard(mutex_);
    // A handshake that copied the old pointer keeps that pair alive until it is done.
    current_ = std::move(pair);
}

void TlsIdentity::install(SSL_CTX* ctx)
{
    SSL_CTX_set_cert_cb(ctx, &TlsIdentity::selectPair, this);
}

int TlsIdentity::selectPair(SSL* ssl, void* self)
{
    auto* identity = static_cast<TlsIdentity*>(self);
    std::shared_ptr<const Pair> pair;
    {
        std::lock_guard<std::mutex> guard(identity->mutex_);
        pair = identity->current_;
    }
    // Nothing loaded: the context's own pair stays.
    if (!pair) return 1;
    // The SSL object takes references of its own: the pair may be replaced
    // at once.
    return SSL_use_cert_and_key(ssl, pair->cert, pair->key, pair->chain, 1) == 1 ? 1 : 0;
}

}  // namespace zvservice
