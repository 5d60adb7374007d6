// Throw-away certificates for loopback TLS servers (the sample service, the
// benchmark's file server, the tests' servers), made with OpenSSL: EC P-256
// keys, valid from an hour ago for 30 days.
//
// Every CertificateAuthority has a subject of its own ("<name> <random hex>"),
// and the certificates it issues name it by that subject alone (no authority
// key identifier): a verifier takes the first CA of its CA file with the
// issuer's subject, so CAs that share one CA file, as when a client trusts
// two services at once, must not share a subject.
//
//   zvtools::CertificateAuthority ca("zevavoruri sample CA");
//   zvtools::IssuedCertificate server = ca.issue("localhost", zvtools::kLoopbackNames);
//   zvtools::writeNewFile(dir + "/ca.pem", ca.certificatePem(), 0644);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace zvtools {

// The subjectAltName of a server on any loopback address.
constexpr const char* kLoopbackNames = "IP:127.0.0.1,IP:::1,DNS:localhost";

struct IssuedCertificate {
    std::string certificatePem;
    std::string keyPem;  // unencrypted: keep it in a file of mode 0600
};

class CertificateAuthority {
public:
    // Throws std::runtime_error naming the OpenSSL step that failed.
    explicit CertificateAuthority(const std::string& name);
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    // The common name of the subject: name, a blank and 16 hex digits.
    const std::string& commonName() const;
    std::string certificatePem() const;

    // A server certificate signed by this CA for the names of altNames
    // (subjectAltName syntax, e.g. kLoopbackNames).
    IssuedCertificate issue(const std::string& commonName, const std::string& altNames) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string commonName_;
};

// Writes text into a file created afresh with exactly `mode` (one already at
// path is replaced). Throws std::runtime_error naming the path.
void writeNewFile(const std::string& path, const std::string& text, mode_t mode);

}  // namespace zvtools
