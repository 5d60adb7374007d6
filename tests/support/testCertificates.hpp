// Certificates for the loopback TLS servers, made once per test process with
// the certificate maker the sample service uses (EC P-256, quick to generate)
// in a private temporary directory that is removed at exit. Nothing here is
// ever committed.
//
//   const auto& certs = zvtest::TestCertificates::get();
//   curl_easy_setopt(h, CURLOPT_CAINFO, certs.caFile().c_str());
//
// caFile()        test CA that signed both server certificates
// otherCaFile()   unrelated CA: verifying the server against it must fail
// serverCertFile()/serverKeyFile()        CN localhost, SANs 127.0.0.1, ::1, localhost
// wrongHostCertFile()/wrongHostKeyFile()  signed by the test CA, but only for
//                                         wrong-host.invalid
#pragma once

#include <memory>
#include <string>

namespace zvtest {

class TempDir;

class TestCertificates {
public:
    // Made on first use; throws std::runtime_error when OpenSSL fails.
    static const TestCertificates& get();

    const std::string& caFile() const { return caFile_; }
    const std::string& otherCaFile() const { return otherCaFile_; }
    const std::string& serverCertFile() const { return serverCert_; }
    const std::string& serverKeyFile() const { return serverKey_; }
    const std::string& wrongHostCertFile() const { return wrongHostCert_; }
    const std::string& wrongHostKeyFile() const { return wrongHostKey_; }
    const std::string& directory() const;

    ~TestCertificates();

private:
    TestCertificates();
    std::unique_ptr<TempDir> dir_;
    std::string caFile_, otherCaFile_, serverCert_, serverKey_, wrongHostCert_, wrongHostKey_;
};

}  // namespace zvtest
