/*
 * Makes the certificate files of a service, either afresh on every call or as a set kept in a
 * directory. The kept path takes a lock on the directory, reads whichever of the four files exist,
 * and decides from that combination whether to create, issue, renew, use or refuse. Refusals are
 * thrown with advice on starting again, while anything made or left for the operator to know goes
 * into the returned notes. Files of the kept set are written through installFile, with ca.pem last
 * when a new CA is made.
 */
#include "serviceCertificates.hpp"

#include "fdWrite.hpp"

#include "certificateAuthority.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zvservice {
namespace {

// An existing directory is accepted with the mode it has. Only the last path component is made, so
// the parent must exist.
void makeDirectory(const std::string& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// Held while the directory is looked at and written, so that instances
// started together make one CA between them.
class DirectoryLock {
public:
    // Locks the directory's own descriptor, so no lock file appears among the certificates.
    // O_DIRECTORY also refuses a path that exists but is something else, which makeDirectory lets
    // through.
    explicit DirectoryLock(const std::string& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0) throw std::runtime_error("cannot open " + directory + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                // Kept because close may change errno before the message is built.
                const int error = errno;
                ::close(fd_);
                throw std::runtime_error("cannot lock " + directory + ": " + std::strerror(error));
            }
    }
    // Closing the descriptor releases the lock, also when an exception unwinds the holder.
    ~DirectoryLock() { ::close(fd_); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

// A file of the set: its text, or nothing when it is not there.
std::optional<std::string> readMember(const std::string& path)
{
    struct stat st{};
    // lstat reports a link itself, so a link fails the regular file test below.
    if (::lstat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as absent. If other errors did too, a CA that cannot be read would
        // look like an empty directory and a new one would be made.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + " is not a regular file");
    // Key files are small; anything far larger is not one of ours.
    if (st.st_size > 1024 * 1024) throw std::runtime_error(path + " is larger than a certificate or key can be");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

// Written under a private name beside it and renamed into place, so that
// a file is either whole or its old self.
void installFile(const std::string& path, const std::string& text, mode_t mode)
{
    zvtools::BesideFile file(path);
    // Each step runs only when the one before it succeeded, so a failed write never reaches
    // putInPlace.
    if (!file.valid() || !zvtools::writeWhole(file.fd(), text) || !file.finish(mode) || !file.putInPlace()) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

// The day is taken in UTC, so the text does not depend on the host's time zone: 0 gives
// 1970-01-01.
std::string dayText(std::time_t when)
{
    char text[32];
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

std::string allNames(const std::vector<std::string>& extraNames)
{
    std::string names = zvtools::kLoopbackNames;
    // The test avoids a trailing comma when there are no further names.
    if (!extraNames.empty()) names += "," + joined(extraNames);
    return names;
}

void issueServerCertificate(const zvtools::CertificateAuthority& ca, const CertificatePaths& paths,
                            const std::vector<std::string>& extraNames)
{
    zvtools::IssuedCertificate server = ca.issue("localhost", allNames(extraNames), kKeptCertificateDays);
    // The key first: a certificate is never beside a key of another.
    installFile(paths.keyFile, server.keyPem, 0600);
    installFile(paths.certFile, server.certificatePem, 0644);
}

std::string startAfresh(const std::string& directory)
{
    return "; nothing there is replaced: to make a new CA, move " + directory +
           " aside (every host must then be given the new ca.pem)";
}

}  // namespace

// Takes no lock and reads nothing that is already in the directory, unlike
// keepServiceCertificates. The further names arrive here as one comma-separated text and are
// appended to the loopback names as they are.
CertificatePaths makeServiceCertificates(const std::string& directory, const std::string& caName,
                                         const std::string& extraNames)
{
    makeDirectory(directory);
    // The CA object, and with it the CA's private key, ends here.
    zvtools::CertificateAuthority ca(caName);
    std::string names = zvtools::kLoopbackNames;
    if (!extraNames.empty()) names += "," + extraNames;
    zvtools::IssuedCertificate server = ca.issue("localhost", names);

    CertificatePaths paths{directory + "/ca.pem", directory + "/server.pem",
                           directory + "/server-key.pem"};
    zvtools::writeNewFile(paths.caFile, ca.certificatePem(), 0644);
    zvtools::writeNewFile(paths.certFile, server.certificatePem, 0644);
    zvtools::writeNewFile(paths.keyFile, server.keyPem, 0600);
    return paths;
}

KeptCertificates keepServiceCertificates(const std::string& directory, const std::string& caName,
                                         const std::vector<std::string>& extraNames, std::time_t now)
{
    makeDirectory(directory);
    // Taken before the first read and held until return. An instance that starts meanwhile waits
    // here, then finds the finished set and uses it instead of making a second CA.
    DirectoryLock lock(directory);
    KeptCertificates kept;
    kept.paths = {directory + "/ca.pem", directory + "/server.pem", directory + "/server-key.pem"};
    const CertificatePaths& paths = kept.paths;
    const std::string caKeyFile = directory + "/" + kCaKeyFileName;
    std::optional<std::string> caPem, caKeyPem, certPem, keyPem;
    try {
        caPem = readMember(paths.caFile);
        caKeyPem = readMember(caKeyFile);
        certPem = readMember(paths.certFile);
        keyPem = readMember(paths.keyFile);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(e.what() + startAfresh(directory));
    }

    // A new CA is made only when all four files are absent; a single leftover leads to the checks
    // below.
    if (!caPem && !caKeyPem && !certPem && !keyPem) {
        zvtools::CertificateAuthority ca(caName, kKeptCaDays);
        // If the work stops after this and before ca.pem is in place, the next start finds a key
        // without ca.pem and refuses the directory.
        installFile(caKeyFile, ca.keyPem(), 0600);
        issueServerCertificate(ca, paths, extraNames);
        // Last: a directory with ca.pem holds the whole set.
        installFile(paths.caFile, ca.certificatePem(), 0644);
        kept.notes.push_back("made a new CA: give " + paths.caFile + " to the hosts (--ca-file)");
        return kept;
    }
    if (!caPem)
        throw std::runtime_error(directory + " holds part of a CA but no ca.pem" + startAfresh(directory));
    // The server certificate and its key are only usable as a pair, so one without the other is
    // refused even when the CA key could issue new ones.
    if (certPem.has_value() != keyPem.has_value())
        throw std::runtime_error(directory + " holds " + (certPem ? "server.pem without server-key.pem" :
                                                                    "server-key.pem without server.pem") +
                                 startAfresh(directory));

    // Stays null when there is no ca-key.pem; below, null means that nothing can be issued or
    // renewed.
    std::unique_ptr<zvtools::CertificateAuthority> ca;
    try {
        if (caKeyPem) ca = zvtools::CertificateAuthority::load(*caPem, *caKeyPem);
        // Checked with or without the CA key, since hosts cannot verify a server certificate
        // through an expired CA. An end equal to now already counts as expired.
        if (zvtools::certificateNotAfter(*caPem) <= now)
            throw std::runtime_error("the CA certificate expired on " + dayText(zvtools::certificateNotAfter(*caPem)));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(directory + ": " + e.what() + startAfresh(directory));
    }
    // The pair test above means that the server key is absent here too.
    if (!certPem) {
        if (!ca)
            throw std::runtime_error(directory + " holds ca.pem but neither its key (" + kCaKeyFileName +
                                     ") nor a server certificate" + startAfresh(directory));
        issueServerCertificate(*ca, paths, extraNames);
        kept.notes.push_back("issued a new server certificate from the CA in " + directory);
        return kept;
    }

    // Reached only with ca.pem, server.pem and server-key.pem all present.
    const zvtools::ServerCertificateFacts facts =
        zvtools::checkServerCertificate(*caPem, *certPem, *keyPem, extraNames, now);
    if (!facts.problem.empty())
        throw std::runtime_error(directory + ": " + facts.problem + startAfresh(directory));
    // The limit is 30 * 24 * 3600 = 2592000 seconds: with 29 days left (2505600) the certificate
    // counts as ending, with exactly 30 days it does not.
    const bool ending = facts.expired || facts.notAfter - now < kRenewWithinDays * 24 * 3600;
    // A missing name is reason enough to renew, however long the certificate still lasts. The new
    // one carries the names asked for in this call.
    if (ca && (ending || !facts.missingNames.empty())) {
        issueServerCertificate(*ca, paths, extraNames);
        kept.notes.push_back("renewed the server certificate from the CA in " + directory +
                             (ending ? " (the old one ended on " + dayText(facts.notAfter) + ")"
                                     : " (the old one did not name " + joined(facts.missingNames) + ")"));
        return kept;
    }
    // Past the renewal above, a certificate that is expired, ending or short of a name means there
    // is no CA key. Expiry stops the start; the other two only add notes and the files are used.
    if (facts.expired)
        throw std::runtime_error(directory + ": the server certificate expired on " + dayText(facts.notAfter) +
                                 " and without " + kCaKeyFileName + " it cannot be renewed" + startAfresh(directory));
    if (ending)
        kept.notes.push_back("the server certificate in " + directory + " ends on " + dayText(facts.notAfter) +
                             " and without " + kCaKeyFileName + " it cannot be renewed");
    if (!facts.missingNames.empty())
        kept.notes.push_back("the server certificate in " + directory + " does not name " +
                             joined(facts.missingNames) + ": hosts reaching serve by that name will refuse it");
    return kept;
}

}  // namespace zvservice
