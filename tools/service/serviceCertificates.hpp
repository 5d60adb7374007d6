// A throw-away certificate authority for a loopback service: one CA and one
// server certificate for 127.0.0.1, ::1 and localhost (and any further
// names asked for), made fresh at every start. The CA's private key is never
// written anywhere, so the CA file a client trusts can vouch for this one
// server certificate and nothing else. Each CA has a subject of its own, so
// that the CA files of several services can be put together into one.
#pragma once

#include <string>

namespace zvservice {

struct CertificatePaths {
    std::string caFile;      // <dir>/ca.pem, the file to pass to --ca-file
    std::string certFile;    // <dir>/server.pem
    std::string keyFile;     // <dir>/server-key.pem, mode 0600
};

// Writes the three files into `directory` (created with mode 0700 when
// missing). extraNames: more subjectAltName entries ("IP:192.0.2.7"),
// comma-separated. Throws std::runtime_error naming the failed step.
CertificatePaths makeServiceCertificates(const std::string& directory, const std::string& caName,
                                         const std::string& extraNames = std::string());

}  // namespace zvservice
