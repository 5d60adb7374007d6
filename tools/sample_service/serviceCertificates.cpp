/*
 * Creates a certificate authority, has it issue a server certificate for the loopback names, and
 * writes the CA certificate, the server certificate and the server key into one directory. The
 * returned paths are built from that directory.
 */
#include "serviceCertificates.hpp"

#include "certificateAuthority.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvsample {

CertificatePaths makeServiceCertificates(const std::string& directory)
{
    // An existing directory is accepted. Only the last level is created, so a missing parent ends
    // in the exception.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));

    // The CA object, and with it the CA's private key, ends here.
    zvtools::CertificateAuthority ca("zevavoruri sample CA");
    zvtools::IssuedCertificate server = ca.issue("localhost", zvtools::kLoopbackNames);

    CertificatePaths paths{directory + "/ca.pem", directory + "/server.pem",
                           directory + "/server-key.pem"};
    zvtools::writeNewFile(paths.caFile, ca.certificatePem(), 0644);
    zvtools::writeNewFile(paths.certFile, server.certificatePem, 0644);
    // The key is readable by its owner only, unlike the two certificates.
    zvtools::writeNewFile(paths.keyFile, server.keyPem, 0600);
    return paths;
}

}  // namespace zvsample
