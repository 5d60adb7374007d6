#include "remoteServers.hpp"

#include "childProcess.hpp"
#include "netUtil.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zvtest {
namespace {

constexpr const char* kStateDir = "/var/lib/zevavoruri-tests";
constexpr auto kStartDeadline = std::chrono::seconds(20);

std::string requireProgram(const std::string& name, const std::string& package) {
    std::string path = findProgram(name);
    if (path.empty()) throw std::runtime_error(name + " not found; install the Debian package " + package);
    return path;
}

void requireRoot(const std::string& what) {
    if (::geteuid() != 0) throw std::runtime_error(what + " needs root (logins of a system account)");
}

// Runs a program to its end without a shell; stdin from `input` (or
// /dev/null). Throws when it fails.
void run(const std::vector<std::string>& argv, const std::string& input = "/dev/null",
         const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    }
}

std::string randomHex(std::size_t bytes) {
    std::random_device rd;
    std::string out;
    const char* digits = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xff;
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 15]);
    }
    return out;
}

// Test processes run in parallel: one of them at a time makes or removes the
// account.
class StateLock {
public:
    StateLock() {
        ::mkdir(kStateDir, 0700);
        fd_ = ::open((std::string(kStateDir) + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the test user state");
    }
    ~StateLock() { ::close(fd_); }

private:
    int fd_ = -1;
};

std::string passwordFile() { return std::string(kStateDir) + "/" + kTestUserName + ".password"; }

// Removes the account and its password file; its home directory only where
// earlier versions of these tests made one for it.
void removeAccount() {
    const passwd* pw = ::getpwnam(kTestUserName);
    if (pw == nullptr) return;
    std::vector<std::string> userdel = {requireProgram("userdel", "passwd"), "--force"};
    struct stat home {};
    if (std::string(pw->pw_dir) == std::string("/home/") + kTestUserName && ::stat(pw->pw_dir, &home) == 0 &&
        home.st_uid == pw->pw_uid) {
        userdel.push_back("--remove");
    }
    userdel.push_back(kTestUserName);
    run(userdel);
    ::unlink(passwordFile().c_str());
}

// A system account without a shell: the servers run no program as it (sshd
// serves it with its built-in SFTP server). It has no home directory of its
// own either; vsftpd changes to "/" before the served directory. Its
// password is new each time.
void makeAccount() {
    removeAccount();
    run({requireProgram("useradd", "passwd"), "--system", "--no-create-home", "--home-dir", "/",
         "--shell", "/usr/sbin/nologin", "--user-group", kTestUserName});
    const std::string password = randomHex(12);
    TempDir scratch("zvtest-user");
    writeFile(scratch.file("input"), std::string(kTestUserName) + ":" + password + "\n", 0600);
    run({requireProgram("chpasswd", "passwd")}, scratch.file("input"));
    writeFile(passwordFile(), password, 0600);
}

// The account exists while test processes use it. Each holds a shared lock
// on the holders file as long as it lives; the kernel drops it however the
// process ends. The last one to leave removes the account. One killed last
// leaves it behind (without a shell, its password readable by root only)
// until the next process finds no holder, makes it afresh, and the end of
// that run removes it.
class AccountLease {
public:
    AccountLease() : owner_(::getpid()) {
        requireRoot("the test account");
        StateLock lock;
        fd_ = ::open((std::string(kStateDir) + "/holders").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw std::runtime_error("cannot open the test account's holders file");
        try {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) makeAccount();
            if (::flock(fd_, LOCK_SH) != 0) throw std::runtime_error("cannot hold the test account");
            user_ = readAccount();
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    ~AccountLease() {
        // A forked child shares the lock and leaves the account to its parent.
        if (::getpid() != owner_) return;
        try {
            StateLock lock;
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) removeAccount();
        } catch (const std::exception&) {
            // Left for the next run, which makes it afresh.
        }
        ::close(fd_);
    }
    AccountLease(const AccountLease&) = delete;
    AccountLease& operator=(const AccountLease&) = delete;

    const TestUser& user() const { return user_; }

private:
    static TestUser readAccount() {
        const passwd* pw = ::getpwnam(kTestUserName);
        if (pw == nullptr) throw std::runtime_error("the test account could not be made");
        TestUser user;
        user.name = kTestUserName;
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
        user.password = readFile(passwordFile());
        return user;
    }

    pid_t owner_;
    int fd_ = -1;
    TestUser user_;
};

void giveToUser(const std::string& path) {
    const TestUser& user = testUser();
    if (::chown(path.c_str(), user.uid, user.gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to " + user.name + ": " + std::strerror(errno));
    }
}

// A temporary directory the servers' unprivileged processes can pass.
void openForTraversal(const std::string& path) { ::chmod(path.c_str(), 0711); }

std::string firstLine(const std::string& text) {
    std::string::size_type end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

bool banner(int port, const std::string& expected) {
    int fd = connectLoopback(Family::V4, port);
    if (fd < 0) return false;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    return n > 0 && std::string(buffer, static_cast<size_t>(n)).compare(0, expected.size(), expected) == 0;
}

}  // namespace

const TestUser& testUser() {
    static const AccountLease lease;
    return lease.user();
}

bool waitForText(const std::string& file, const std::string& text, std::chrono::milliseconds maxWait) {
    auto deadline = std::chrono::steady_clock::now() + maxWait;
    for (;;) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void putUserFile(const std::string& path, const std::string& data) {
    writeFile(path, data, 0644);
    giveToUser(path);
}

void makeUserDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    }
    giveToUser(path);
}

std::string makeEd25519Key(const std::string& path) {
    run({requireProgram("ssh-keygen", "openssh-client"), "-q", "-t", "ed25519", "-N", "", "-C", "zvtest", "-f",
         path});
    return firstLine(readFile(path + ".pub"));
}

// ---- RemoteServer ---------------------------------------------------------

RemoteServer::RemoteServer(const std::string& name)
    : name_(name), dir_(std::make_unique<TempDir>("zvtest-" + name)) {
    requireRoot(name);
    openForTraversal(dir_->path());
    dataDir_ = dir_->file("data");
    makeUserDir(dataDir_);
    logFile_ = dir_->file("requests.log");
    outputFile_ = dir_->file("output.log");
    putUserFile(logFile_, "");
    // The served files are the test's own; the log is not one of them.
    ::chmod(logFile_.c_str(), 0644);
}

RemoteServer::~RemoteServer() { stop(); }

std::string RemoteServer::log() const { return readLogFiles({logFile_, outputFile_}); }

void RemoteServer::stop() {
    if (child_) child_->stop();
}

void RemoteServer::start() {
    ServerStart how;
    how.name = name_;
    how.launch = [this](int port) { return std::make_unique<ChildProcess>(prepare(port), outputFile_); };
    how.ready = [this](ChildProcess& child, std::string* why) {
        const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!child.running()) {
                *why = "it " + child.state();
                return false;
            }
            if (answers()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        *why = "no answer on port " + std::to_string(port_) + " within 20 s";
        return false;
    };
    how.log = [this] { return log(); };
    child_ = startOnFreePort(how, port_);
}

namespace {

// "256 SHA256:... zvtest (ED25519)" of ssh-keygen -l for a public key file.
std::string fingerprintOf(const std::string& publicKeyFile, const std::string& scratch) {
    run({requireProgram("ssh-keygen", "openssh-client"), "-l", "-E", "sha256", "-f", publicKeyFile}, "/dev/null",
        scratch);
    std::istringstream line(readFile(scratch));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

}  // namespace

// ---- SshServer --------------------------------------------------------------

SshServer::SshServer() : RemoteServer("sshd") {
    // sshd's privilege separation needs this directory; Debian makes it only
    // when its own service starts.
    ::mkdir("/run/sshd", 0755);
    std::string hostKey = dir().file("host_ed25519");
    hostKeyLine_ = makeEd25519Key(hostKey);
    clientKey_ = dir().file("client_ed25519");
    makeEd25519Key(clientKey_);
    clientPublicKey_ = clientKey_ + ".pub";
    authorizedKeys_ = dir().file("authorized_keys");
    writeFile(authorizedKeys_, readFile(clientPublicKey_), 0644);
    hostKeyFingerprint_ = fingerprintOf(hostKey + ".pub", dir().file("host_fingerprint"));
    knownHosts_ = dir().file("known_hosts");
    start();
}

std::vector<std::string> SshServer::prepare(int port) {
    std::string sshd = requireProgram("sshd", "openssh-server");
    std::string env = requireProgram("env", "coreutils");
    std::string p = std::to_string(port);
    writeFile(knownHosts_, "[127.0.0.1]:" + p + " " + hostKeyLine_ + "\n[::1]:" + p + " " + hostKeyLine_ + "\n", 0644);
    // The test account has no shell, so sshd could not start sftp-server for
    // it: its built-in SFTP server serves it and nothing else may run.
    const std::string sftp = "internal-sftp -l INFO -d " + dataDir_;
    std::ostringstream conf;
    conf << "Port " << port << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "ListenAddress ::1\n"
         << "HostKey " << dir().file("host_ed25519") << "\n"
         << "PidFile " << dir().file("sshd.pid") << "\n"
         << "AuthorizedKeysFile " << dir().file("authorized_keys") << "\n"
         // The files live under /tmp, which every user may write to.
         << "StrictModes no\n"
         << "PasswordAuthentication yes\n"
         << "PubkeyAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "UsePAM no\n"
         << "UseDNS no\n"
         << "MaxStartups 200\n"
         << "MaxSessions 50\n"
         << "AllowUsers " << testUser().name << "\n"
         << "LogLevel VERBOSE\n"
         << "Subsystem sftp " << sftp << "\n"
         << "Match User " << testUser().name << "\n"
         << "  ForceCommand " << sftp << "\n";
    std::string path = dir().file("sshd_config");
    writeFile(path, conf.str(), 0600);
    // The built-in server logs each request to the system log; the preloaded
    // library appends those lines to the request log instead.
    return {env, std::string("LD_PRELOAD=") + ZVTEST_SYSLOG_TO_FILE, "ZVTEST_SYSLOG_FILE=" + logFile_,
            sshd, "-D", "-e", "-f", path};
}

bool SshServer::answers() { return banner(port(), "SSH-2.0-"); }

std::string SshServer::url(const std::string& path) const {
    return "sftp://127.0.0.1:" + std::to_string(port()) + path;
}

void SshServer::authorizeKey(const std::string& publicKeyLine) {
    writeFile(authorizedKeys_, readFile(authorizedKeys_) + publicKeyLine + "\n", 0644);
}

std::string SshServer::daemonLog() const {
    try {
        return readFile(outputFile_);
    } catch (const std::exception&) {
        return {};
    }
}

// ---- FtpServer --------------------------------------------------------------

FtpServer::FtpServer() : RemoteServer("vsftpd") { start(); }

std::vector<std::string> FtpServer::prepare(int port) {
    std::string vsftpd = requireProgram("vsftpd", "vsftpd");
    std::string empty = dir().file("empty");
    ::mkdir(empty.c_str(), 0755);
    std::ostringstream conf;
    conf << "listen=YES\n"
         << "listen_ipv6=NO\n"
         << "listen_address=127.0.0.1\n"
         << "listen_port=" << port << "\n"
         << "background=NO\n"
         << "anonymous_enable=NO\n"
         << "local_enable=YES\n"
         << "write_enable=YES\n"
         << "local_umask=022\n"
         << "local_root=" << dataDir_ << "\n"
         << "chroot_local_user=NO\n"
         << "pasv_enable=YES\n"
         << "pasv_address=127.0.0.1\n"
         << "port_enable=NO\n"
         // The sandbox kills the session on system calls of this kernel.
         << "seccomp_sandbox=NO\n"
         << "secure_chroot_dir=" << empty << "\n"
         << "xferlog_enable=YES\n"
         << "xferlog_std_format=NO\n"
         << "log_ftp_protocol=YES\n"
         << "vsftpd_log_file=" << logFile_ << "\n"
         << "syslog_enable=NO\n"
         << "dual_log_enable=NO\n"
         << "userlist_enable=NO\n"
         << "max_clients=200\n"
         << "max_per_ip=200\n"
         // The test account's shell is not in /etc/shells: vsftpd's own PAM
         // rules (pam_shells) and, without PAM, vsftpd itself would refuse it.
         // The system's default rules check the password alone.
         << "pam_service_name=other\n"
         << "check_shell=NO\n";
    std::string path = dir().file("vsftpd.conf");
    writeFile(path, conf.str(), 0600);
    return {vsftpd, path};
}

bool FtpServer::answers() { return banner(port(), "220"); }

std::string FtpServer::url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port()) + path;
}

// ---- NginxDav ---------------------------------------------------------------

NginxDav::NginxDav() : RemoteServer("nginx") {
    // nginx's workers run as nobody and write the served files.
    ::chmod(dataDir_.c_str(), 0777);
    ::mkdir(dir().file("nginx").c_str(), 0755);
    start();
}

namespace {

// What every nginx of the tests shares: its files under prefix, the error
// log, one worker, and inside http {} the temporary directories and an
// access log of `format`; then the caller's blocks.
std::string nginxConfig(const std::string& prefix, const std::string& errorLog, const std::string& accessLog,
                        const std::string& mainBlocks, const std::string& format, const std::string& httpBlocks) {
    std::ostringstream conf;
    conf << mainBlocks << "pid " << prefix << "/nginx.pid;\n"
         << "error_log " << errorLog << " warn;\n"
         << "worker_processes 1;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format requests '" << format << "';\n"
         << "  access_log " << accessLog << " requests;\n"
         << "  client_body_temp_path " << prefix << "/body;\n"
         << "  proxy_temp_path " << prefix << "/proxy;\n"
         << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
         << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
         << "  scgi_temp_path " << prefix << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << httpBlocks << "}\n";
    return conf.str();
}

}  // namespace

std::vector<std::string> NginxDav::prepare(int port) {
    std::string nginx = requireProgram("nginx", "nginx-light");
    tlsPort_ = pickFreePort();
    const TestCertificates& certs = TestCertificates::get();
    std::string prefix = dir().file("nginx");
    std::string errorLog = outputFile_;
    // PROPFIND (what the remote operations look at before they remove) comes
    // from the dav-ext module.
    const std::string davExt = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
    if (::access(davExt.c_str(), R_OK) != 0) {
        throw std::runtime_error("nginx's WebDAV PROPFIND module not found (libnginx-mod-http-dav-ext)");
    }
    std::ostringstream server;
    server << "  server {\n"
           << "    listen 127.0.0.1:" << port << ";\n"
           << "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
           << "    ssl_certificate " << certs.serverCertFile() << ";\n"
           << "    ssl_certificate_key " << certs.serverKeyFile() << ";\n"
           << "    root " << dataDir_ << ";\n"
           << "    dav_methods PUT DELETE MKCOL MOVE;\n"
           << "    dav_ext_methods PROPFIND OPTIONS;\n"
           << "    create_full_put_path on;\n"
           << "    dav_access user:rw group:rw all:r;\n"
           << "  }\n";
    std::string path = prefix + "/nginx.conf";
    writeFile(path,
              nginxConfig(prefix, errorLog, logFile_, "load_module " + davExt + ";\n",
                          "$request_method $request_uri $status", server.str()),
              0644);
    // The workers read the key as nobody only if the master hands it over;
    // nginx's master reads it as root before forking, so 0600 is fine.
    return {nginx, "-p", prefix, "-c", path, "-e", errorLog, "-g", "daemon off;"};
}

bool NginxDav::answers() {
    return exchange(Family::V4, port(), "HEAD / HTTP/1.0\r\n\r\n", std::chrono::seconds(2)).find("HTTP/1.1") !=
           std::string::npos;
}

std::string NginxDav::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string NginxDav::tlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

// ---- NginxSite --------------------------------------------------------------

NginxSite::NginxSite(Blocks blocks) : RemoteServer("nginx"), blocks_(std::move(blocks)) {
    ::mkdir(dir().file("nginx").c_str(), 0755);
    start();
}

std::vector<std::string> NginxSite::prepare(int port) {
    std::string nginx = requireProgram("nginx", "nginx-light");
    tlsPort_ = pickFreePort();
    std::string prefix = dir().file("nginx");
    // The readiness check's own server, on the plain port.
    const std::string ready = "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                              ";\n    location = /ready { return 204; }\n  }\n";
    std::string path = prefix + "/nginx.conf";
    writeFile(path,
              nginxConfig(prefix, outputFile_, logFile_, "",
                          "$remote_addr $request_method $request_uri $status upstream=$upstream_addr",
                          ready + blocks_(tlsPort_)),
              0644);
    return {nginx, "-p", prefix, "-c", path, "-e", outputFile_, "-g", "daemon off;"};
}

bool NginxSite::answers() {
    return exchange(Family::V4, port(), "GET /ready HTTP/1.0\r\n\r\n", std::chrono::seconds(2)).find("HTTP/1.1 204") !=
           std::string::npos;
}

std::string NginxSite::tlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

}  // namespace zvtest
