/*
 * Issues the test CAs and server certificates and writes them as PEM files into one temporary
 * directory shared by the whole process. The constructor does all the work on the first get();
 * afterwards the accessors only hand out paths.
 */
#include "testCertificates.hpp"

#include "certificateAuthority.hpp"
#include "tempDir.hpp"

namespace zvtest {
namespace {

void writeIssued(const zvtools::IssuedCertificate& issued, const std::string& certFile,
                 const std::string& keyFile)
{
    // The certificate is readable by everyone, the private key by its owner only.
    writeFile(certFile, issued.certificatePem, 0644);
    writeFile(keyFile, issued.keyPem, 0600);
}

}  // namespace

const TestCertificates& TestCertificates::get() {
    // Concurrent first calls wait for one construction; if it throws, the next call tries again.
    static const TestCertificates certs;
    return certs;
}

// Defined here because unique_ptr needs the complete TempDir to delete it, and the header only
// declares that class.
TestCertificates::~TestCertificates() = default;

const std::string& TestCertificates::directory() const { return dir_->path(); }

TestCertificates::TestCertificates() : dir_(std::make_unique<TempDir>("zvtest-certs")) {
    zvtools::CertificateAuthority ca("zevavoruri test CA");
    zvtools::CertificateAuthority other("unrelated test CA");

    caFile_ = dir_->file("ca.pem");
    otherCaFile_ = dir_->file("other-ca.pem");
    serverCert_ = dir_->file("server.pem");
    serverKey_ = dir_->file("server-key.pem");
    wrongHostCert_ = dir_->file("wrong-host.pem");
    wrongHostKey_ = dir_->file("wrong-host-key.pem");
    writeFile(caFile_, ca.certificatePem(), 0644);
    writeFile(otherCaFile_, other.certificatePem(), 0644);
    writeIssued(ca.issue("localhost", zvtools::kLoopbackNames), serverCert_, serverKey_);
    writeIssued(ca.issue("wrong-host.invalid", "DNS:wrong-host.invalid"), wrongHostCert_, wrongHostKey_);
}

}  // namespace zvtest
