// Throw-away certificates for loopback TLS servers (the sample service, the
// benchmark's file server, the tests' servers), made with OpenSSL: EC P-256
// keys, valid from an hour ago for 30 days unless asked for longer. A CA
// kept in files (serve's --cert-dir) is read back with load().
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

#include <ctime>
#include <memory>
#include <string>
#include <vector>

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
    explicit CertificateAuthority(const std::string& name, long validDays = 30);
    // A CA from its certificate and key (PEM); throws std::runtime_error
    // saying why they cannot be taken as one: not PEM, not a CA, or a key
    // that does not belong to the certificate.
    static std::unique_ptr<CertificateAuthority> load(const std::string& certificatePem, const std::string& keyPem);
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    // The common name of the subject: name, a blank and 16 hex digits.
    const std::string& commonName() const;
    std::string certificatePem() const;
    std::string keyPem() const;  // unencrypted: keep it in a file of mode 0600

    // A server certificate signed by this CA for the names of altNames
    // (subjectAltName syntax, e.g. kLoopbackNames).
    IssuedCertificate issue(const std::string& commonName, const std::string& altNames, long validDays = 30) const;

private:
    struct Keys;
    explicit CertificateAuthority(std::unique_ptr<Keys> keys);
    std::unique_ptr<Keys> keys_;
    std::string commonName_;
};

// What a server certificate with its key is, read against the CA that
// should have issued it.
struct ServerCertificateFacts {
    // Empty: the three belong together, and the certificate and the CA are
    // valid (the certificate may have expired).
    std::string problem;
    bool expired = false;
    std::time_t notAfter = 0;
    // Of the names asked about ("IP:192.0.2.7", "DNS:host"), those it does not name.
    std::vector<std::string> missingNames;
};
ServerCertificateFacts checkServerCertificate(const std::string& caPem, const std::string& certificatePem,
                                              const std::string& keyPem, const std::vector<std::string>& names,
                                              std::time_t now);
// The end of a certificate's validity; throws std::runtime_error when it is not PEM.
std::time_t certificateNotAfter(const std::string& certificatePem);

// Writes text into a file created afresh with exactly `mode` (one already at
// path is replaced). Throws std::runtime_error naming the path.
void writeNewFile(const std::string& path, const std::string& text, mode_t mode);

}  // namespace zvtools
