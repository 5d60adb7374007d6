// Certificates for a service on loopback and for serve.
//
// makeServiceCertificates: a throw-away CA and one server certificate for
// 127.0.0.1, ::1 and localhost (and any further names asked for), made fresh
// at every start; the CA's private key is never written anywhere, so the CA
// file a client trusts can vouch for this one server certificate and nothing
// else. Each CA has a subject of its own, so that the CA files of several
// services can be put together into one.
//
// keepServiceCertificates: serve's CA, kept in a directory across restarts,
// because a whole fleet trusts it. It is made only when the directory holds
// none of its files; what is there is used, checked, and never overwritten:
// only the server certificate is renewed from the kept CA key.
#pragma once

#include <ctime>
#include <string>
#include <vector>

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

constexpr const char* kCaKeyFileName = "ca-key.pem";
constexpr long kKeptCaDays = 3650;
constexpr long kKeptCertificateDays = 365;
// A server certificate with less left than this is renewed when the CA key is at hand.
constexpr long kRenewWithinDays = 30;

struct KeptCertificates {
    CertificatePaths paths;
    // What was made or renewed, and what the operator should know (a
    // certificate that cannot be renewed, a name it lacks), one line each.
    std::vector<std::string> notes;
};

// The CA in `directory` (ca.pem, ca-key.pem, server.pem, server-key.pem;
// keys mode 0600; the directory made with mode 0700 when missing): all four
// made when none is there; a server certificate issued by the kept CA when
// there is none, when it has expired, ends within kRenewWithinDays or lacks
// one of extraNames; ca.pem with server.pem and server-key.pem and no CA key
// used as they are. Anything else (part of a set, unreadable or mismatched
// files, a CA that has expired) is refused with std::runtime_error saying
// why and what to do: nothing there is ever replaced but a server
// certificate the kept CA renews. Several instances may share a directory:
// they take turns through a lock on it.
KeptCertificates keepServiceCertificates(const std::string& directory, const std::string& caName,
                                         const std::vector<std::string>& extraNames, std::time_t now);

}  // namespace zvservice
