// The certificate and key a TLS server presents, replaceable while it runs:
// each handshake takes the pair in use when it starts (through the
// context's certificate callback, on that connection's own SSL object), so
// a new pair never touches the shared context or a connection already up.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>

namespace zvservice {

struct TlsFiles;

class TlsIdentity {
public:
    TlsIdentity();
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    // Reads the certificate (with any chain after it) and its key; throws
    // std::runtime_error saying why the pair cannot be used, the one in use
    // kept.
    void load(const TlsFiles& files);
    // Makes the context's handshakes present the current pair; once,
    // before the server accepts connections. The identity outlives ctx's use.
    void install(SSL_CTX* ctx);

private:
    struct Pair;
    static int selectPair(SSL* ssl, void* self);

    std::mutex mutex_;
    std::shared_ptr<const Pair> current_;
};

}  // namespace zvservice
