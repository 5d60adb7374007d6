/*
 * Makes a fresh CA, has it issue one server certificate for the loopback names plus any extra
 * ones, and writes both certificates and the server's key into the directory.
 */
#include "serviceCertificates.hpp"

#include "certificateAuthority.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvservice {

CertificatePaths makeServiceCertificates(const std::string& directory, const std::string& caName,
                                         const std::string& extraNames)
{
    // A directory that already exists is accepted and keeps its mode; missing parent directories
    // are not created.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));

    // The CA object, and with it the CA's private key, ends here.
    zvtools::CertificateAuthority ca(caName);
    std::string names = zvtools::kLoopbackNames;
    // The comma is added only when there are extra names, so the list never ends in an empty
    // entry.
    if (!extraNames.empty()) names += "," + extraNames;
    zvtools::IssuedCertificate server = ca.issue("localhost", names);

    CertificatePaths paths{directory + "/ca.pem", directory + "/server.pem",
                           directory + "/server-key.pem"};
    zvtools::writeNewFile(paths.caFile, ca.certificatePem(), 0644);
    zvtools::writeNewFile(paths.certFile, server.certificatePem, 0644);
    // Only the key is limited to its owner; clients need to read the certificates.
    zvtools::writeNewFile(paths.keyFile, server.keyPem, 0600);
    return paths;
}

}  // namespace zvservice
