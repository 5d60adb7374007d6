// Real file servers on loopback for the remote file operations, one per
// fixture object, each with its configuration, keys, logs and served
// directory in a temporary directory of its own:
//
//   SshServer    OpenSSH's sshd (ed25519 host key) whose built-in SFTP
//                server logs every request and is all the test user may
//                use; password and key logins; the login directory is
//                dataDir().
//   FtpServer    vsftpd in the foreground, local login of the test user,
//                passive mode on loopback, every command and reply logged;
//                the login directory is dataDir().
//   NginxSite    nginx with the caller's server blocks (a proxy, a load
//                balancer); one access log line per request:
//                "CLIENT METHOD URI STATUS upstream=ADDRESSES".
//   NginxDav     nginx with its WebDAV methods (PUT DELETE MKCOL MOVE, and
//                PROPFIND from the dav-ext module) over
//                HTTP and HTTPS (test CA), serving dataDir(); one access log
//                line per request: "METHOD URI STATUS".
//
// The test user (testUser()) is a system account made on first use, without
// a shell or a home directory of its own, with a random password kept in a file only root
// can read; it is removed when the last test process using it ends. The
// servers need root: a case that starts one begins with
// ZVTEST_NEEDS_TEST_ACCOUNT(), and the constructors throw std::runtime_error
// naming the reason (or a missing program) otherwise, and when a server does
// not come up, with its log. Destructors kill the servers by PID.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Skips the case unless this process may make the test account.
#define ZVTEST_NEEDS_TEST_ACCOUNT() \
    if (::geteuid() == 0) {         \
    } else                          \
        GTEST_SKIP() << "needs root to create the test account " << ::zvtest::kTestUserName

namespace zvtest {

inline constexpr const char* kTestUserName = "zvremote";

class ChildProcess;
class TempDir;

struct TestUser {
    std::string name;
    std::string password;
    unsigned uid = 0;
    unsigned gid = 0;
};
const TestUser& testUser();

// Waits until the file holds `text` (a server's log written after it has
// answered); false after maxWait.
bool waitForText(const std::string& file, const std::string& text,
                 std::chrono::milliseconds maxWait = std::chrono::seconds(20));

// A file or directory under a served directory, owned by the test user so
// that the server may change it.
void putUserFile(const std::string& path, const std::string& data);
void makeUserDir(const std::string& path);

class RemoteServer {
public:
    virtual ~RemoteServer();
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    int port() const { return port_; }
    // The login (or served) directory, owned by the test user.
    const std::string& dataDir() const { return dataDir_; }
    std::string dataFile(const std::string& relative) const { return dataDir_ + "/" + relative; }
    // What the server has logged so far.
    std::string log() const;
    const std::string& logFile() const { return logFile_; }
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds maxWait = std::chrono::seconds(20)) const {
        return waitForText(logFile_, text, maxWait);
    }
    void stop();

protected:
    RemoteServer(const std::string& name);
    // Writes the configuration for a port and returns the command line.
    virtual std::vector<std::string> prepare(int port) = 0;
    // True once the server answers on its port.
    virtual bool answers() = 0;
    void start();

    TempDir& dir() { return *dir_; }
    std::string name_;
    std::string dataDir_;
    std::string logFile_;     // requests and commands
    std::string outputFile_;  // the program's own output

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

class SshServer : public RemoteServer {
public:
    SshServer();
    // "sftp://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    // A known-hosts file naming this server's key for 127.0.0.1 and ::1.
    const std::string& knownHostsFile() const { return knownHosts_; }
    // The host's public key line ("ssh-ed25519 AAAA...").
    const std::string& hostKeyLine() const { return hostKeyLine_; }
    // The client key pair the test user may log in with.
    const std::string& clientKey() const { return clientKey_; }
    const std::string& clientPublicKey() const { return clientPublicKey_; }
    // The host key's SHA256 fingerprint as ssh-keygen -l prints it.
    const std::string& hostKeyFingerprint() const { return hostKeyFingerprint_; }
    // Lets the test user log in with this public key too ("ssh-ed25519
    // AAAA..."); sshd reads the file at every login.
    void authorizeKey(const std::string& publicKeyLine);
    // sshd's own log (VERBOSE): logins and sessions.
    std::string daemonLog() const;

private:
    std::vector<std::string> prepare(int port) override;
    bool answers() override;
    std::string knownHosts_, hostKeyLine_, clientKey_, clientPublicKey_;
    std::string authorizedKeys_, hostKeyFingerprint_;
};

class FtpServer : public RemoteServer {
public:
    FtpServer();
    // "ftp://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;

private:
    std::vector<std::string> prepare(int port) override;
    bool answers() override;
};

class NginxDav : public RemoteServer {
public:
    NginxDav();
    // "http://127.0.0.1:PORT" + path and "https://127.0.0.1:TLSPORT" + path
    std::string url(const std::string& path) const;
    std::string tlsUrl(const std::string& path) const;
    int tlsPort() const { return tlsPort_; }

private:
    std::vector<std::string> prepare(int port) override;
    bool answers() override;
    int tlsPort_ = 0;
};

class NginxSite : public RemoteServer {
public:
    // The blocks inside http {} for a TLS port picked for them (the server
    // certificate of TestCertificates fits 127.0.0.1); a plain port is the
    // readiness check's.
    using Blocks = std::function<std::string(int tlsPort)>;
    explicit NginxSite(Blocks blocks);
    // "https://127.0.0.1:TLSPORT" + path
    std::string tlsUrl(const std::string& path) const;
    int tlsPort() const { return tlsPort_; }

private:
    std::vector<std::string> prepare(int port) override;
    bool answers() override;
    Blocks blocks_;
    int tlsPort_ = 0;
};

// "ssh-keygen -t ed25519" into path (and path.pub); returns the public line.
std::string makeEd25519Key(const std::string& path);

}  // namespace zvtest
