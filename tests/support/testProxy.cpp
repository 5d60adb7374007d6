/*
 * Runs tinyproxy and squid as child processes on loopback, each listening on the same port for
 * IPv4 and IPv6. ForwardProxy holds the shared life cycle: start() hands startOnFreePort callbacks
 * that write the configuration and launch the program, wait for it to answer, and read its logs.
 * The derived classes supply prepare(), which writes the files and returns the command line, and
 * call start() from their own constructors. A random token placed in each proxy's error page ties
 * an answer to the instance that was started.
 */
#include "testProxy.hpp"

#include "childProcess.hpp"
#include "netUtil.hpp"
#include "tempDir.hpp"

#include <atomic>
#include <crypt.h>
#include <cstdio>
#include <pwd.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zvtest {
namespace {

// The failure message in waitReady spells out 15 s, so change both together.
constexpr auto kStartDeadline = std::chrono::seconds(15);

// Gives two digits per byte, so randomHex(8) is 16 characters long; the byte 0xa7 becomes "a7".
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

// The package name serves only the error message.
std::string requireProgram(const std::string& name, const std::string& package) {
    std::string path = findProgram(name);
    if (path.empty()) {
        throw std::runtime_error(name + " not found; install the Debian package " + package);
    }
    return path;
}

// Config values go into files the proxies parse; refuse anything that could
// break out of a token.
void requirePlain(const std::string& what, const std::string& value) {
    // An empty value passes, and an empty user means a proxy without authentication. Where char is
    // signed, bytes from 0x80 up are negative and so are refused as well.
    for (char c : value) {
        if (c <= ' ' || c == '"' || c == '\\' || c == '#' || c == 0x7f) {
            throw std::invalid_argument("proxy " + what + " must not contain spaces, quotes, '#' or '\\'");
        }
    }
}

}  // namespace

// ---- ForwardProxy -------------------------------------------------------------

ForwardProxy::ForwardProxy(std::string name, ProxyOptions options)
    : name_(std::move(name)),
      options_(std::move(options)),
      token_("zvtest-" + randomHex(8)),
      dir_(std::make_unique<TempDir>("zvtest-" + name_)) {
    logFiles_ = {dir_->file("output.log")};
    // Checked before the derived constructors call start(), so no configuration file is written
    // with a refused value.
    requirePlain("user", options_.user);
    requirePlain("password", options_.password);
}

// The child is stopped before the members go, so its directory still exists while it shuts down.
ForwardProxy::~ForwardProxy() { stop(); }

std::string ForwardProxy::host(Family family) const {
    return family == Family::V6 ? "::1" : "127.0.0.1";
}

std::string ForwardProxy::url(Family family) const {
    std::string h = family == Family::V6 ? "[::1]" : "127.0.0.1";
    return "http://" + h + ":" + std::to_string(port_);
}

pid_t ForwardProxy::pid() const { return child_ ? child_->pid() : -1; }

std::string ForwardProxy::log() const { return readLogFiles(logFiles_); }

void ForwardProxy::stop() {
    if (child_) child_->stop();
}

void ForwardProxy::start() {
    ServerStart how;
    how.name = name_;
    // prepare() runs inside the callback because the port is part of the configuration: each
    // launch writes its files anew for the port it is given.
    how.launch = [this](int port) {
        return std::make_unique<ChildProcess>(prepare(port), dir_->file("output.log"), identity());
    };
    // waitReady probes port_, not an argument, so port_ must hold the port being tried by the time
    // this runs.
    how.ready = [this](ChildProcess& child, std::string* why) { return waitReady(child, why); };
    how.log = [this] { return log(); };
    child_ = startOnFreePort(how, port_);
}

bool ForwardProxy::waitReady(ChildProcess& child, std::string* why) {
    // The request names no host to forward to, so the proxy answers with an error page of its own.
    // The token gets there through error.html for tinyproxy and visible_hostname for squid.
    const std::string probe = "GET / HTTP/1.0\r\n\r\n";
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    bool v4 = false;
    bool v6 = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // A proxy that exits, for instance over a bad configuration, fails here at once instead of
        // using up the deadline.
        if (!child.running()) {
            *why = "it " + child.state();
            return false;
        }
        // The token in the proxy's error page shows that our proxy, not some
        // other process on the port, is answering.
        if (!v4) v4 = exchange(Family::V4, port_, probe, std::chrono::seconds(2)).find(token_) != std::string::npos;
        // Each family is asked until it has answered once; both listeners must be up before the
        // proxy counts as ready.
        if (!v6) v6 = exchange(Family::V6, port_, probe, std::chrono::seconds(2)).find(token_) != std::string::npos;
        if (v4 && v6) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = std::string("no answer on port ") + std::to_string(port_) + (v4 ? "" : " of 127.0.0.1") +
           (v6 ? "" : " of ::1") + " within 15 s";
    return false;
}

// ---- TinyProxy ------------------------------------------------------------------

TinyProxy::TinyProxy(ProxyOptions options) : ForwardProxy("tinyproxy", std::move(options)) {
    // Called here and not in the base constructor, where a virtual call could not yet reach this
    // class's prepare().
    start();
}

std::vector<std::string> TinyProxy::prepare(int port) {
    std::string program = requireProgram("tinyproxy", "tinyproxy");
    // tinyproxy fills in the names in braces when it sends the page; the token stays as written.
    writeFile(dir().file("error.html"), token() + " {errno} {cause}\n", 0644);
    std::ostringstream conf;
    conf << "Port " << port << "\n"
         << "Listen 127.0.0.1\n"
         << "Listen ::1\n"
         << "Timeout 120\n"
         << "MaxClients 200\n"
         << "LogLevel Info\n"
         << "DefaultErrorFile \"" << dir().file("error.html") << "\"\n";
    if (!options().user.empty()) {
        conf << "BasicAuth " << options().user << " " << options().password << "\n";
    }
    // With no ConnectPort line tinyproxy allows CONNECT to any port, so an empty list means no
    // restriction.
    for (int p : options().connectPorts) conf << "ConnectPort " << p << "\n";
    // tinyproxy keeps the password in clear in its configuration; the file is
    // readable by the owner only and removed with the directory.
    std::string path = dir().file("tinyproxy.conf");
    writeFile(path, conf.str(), 0600);
    // -d keeps tinyproxy in the foreground, so the child process is the proxy itself and can be
    // watched and stopped.
    return {program, "-d", "-c", path};
}

// ---- SquidProxy -----------------------------------------------------------------

namespace {
// Counts the squid instances of this process from 1. With pid 4321 the second one gets the service
// name zvtest4321n2.
std::atomic<int> squidSerial{0};

// As root, squid runs as this user; its files must belong to it.
const passwd* squidUser() {
    // Null means there is no account to switch to: giveTo then does nothing and identity() returns
    // its default. That is also the result for root when neither account exists.
    if (geteuid() != 0) return nullptr;
    const passwd* pw = getpwnam("proxy");
    return pw != nullptr ? pw : getpwnam("nobody");
}

void giveTo(const passwd* pw, const std::string& path) {
    if (pw != nullptr && chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to user " + pw->pw_name);
    }
}
}  // namespace

SquidProxy::SquidProxy(ProxyOptions options)
    : ForwardProxy("squid", std::move(options)), serial_(++squidSerial) {
    // Added before start(), whose log callback reads logFiles_.
    logFiles_.push_back(dir().file("cache.log"));
    start();
}

ChildProcess::Identity SquidProxy::identity() const {
    ChildProcess::Identity id;
    if (const passwd* pw = squidUser()) {
        id.uid = pw->pw_uid;
        id.gid = pw->pw_gid;
    }
    return id;
}

void SquidProxy::writePasswordFile(const std::string& path) const {
    // MD5-crypt, which squid's NCSA authenticator checks; only the hash is stored.
    std::string salt = "$1$" + randomHex(4) + "$";
    // crypt_data is large, so it lives on the heap; make_unique also zeroes it, which crypt_r
    // needs before its first use.
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(options().password.c_str(), salt.c_str(), data.get());
    // Depending on the library, failure is a null pointer or a string starting with an asterisk.
    if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt_r failed for the squid password file");
    writeFile(path, options().user + ":" + hash + "\n", 0600);
}

std::vector<std::string> SquidProxy::prepare(int port) {
    std::string program = requireProgram("squid", "squid");
    std::string authenticator = "/usr/lib/squid/basic_ncsa_auth";
    const passwd* pw = squidUser();
    std::ostringstream conf;
    conf << "http_port 127.0.0.1:" << port << "\n"
         << "http_port [::1]:" << port << "\n"
         << "pid_filename " << dir().file("squid.pid") << "\n"
         << "cache_log " << dir().file("cache.log") << "\n"
         << "access_log stdio:" << dir().file("access.log") << "\n"
         << "cache_store_log none\n"
         << "cache deny all\n"
         << "cache_mem 0 MB\n"
         << "coredump_dir " << dir().path() << "\n"
         << "shutdown_lifetime 0 seconds\n"
         << "pinger_enable off\n"
         << "max_filedescriptors 1024\n"
         << "visible_hostname " << token() << "\n";
    conf << "acl CONNECT method CONNECT\n";
    // squid takes the first http_access rule that matches, so this denial must come before the
    // allow rules below. With connectPorts {443}, CONNECT to 8443 is refused while plain GET
    // requests pass on to the later rules.
    if (!options().connectPorts.empty()) {
        conf << "acl zvtest_ports port";
        for (int p : options().connectPorts) conf << " " << p;
        conf << "\nhttp_access deny CONNECT !zvtest_ports\n";
    }
    if (!options().user.empty()) {
        // Checked here so that a missing helper is named in the exception instead of showing up as
        // a squid that does not start.
        if (access(authenticator.c_str(), X_OK) != 0) {
            throw std::runtime_error(authenticator + " not found (package squid)");
        }
        std::string passwords = dir().file("passwd");
        writePasswordFile(passwords);
        // The file has mode 0600, so the helper, running as squid's user, can read it only as its
        // owner.
        giveTo(pw, passwords);
        conf << "auth_param basic program " << authenticator << " " << passwords << "\n"
             << "auth_param basic children 2 startup=1 idle=1\n"
             << "auth_param basic realm zevavoruri-test\n"
             << "acl authenticated proxy_auth REQUIRED\n"
             << "http_access allow authenticated\n"
             << "http_access deny all\n";
    } else {
        conf << "http_access allow all\n";
    }
    std::string path = dir().file("squid.conf");
    writeFile(path, conf.str(), 0644);
    giveTo(pw, path);
    // mkdtemp made the directory with mode 0700, so squid's user must own it to reach its
    // configuration and create the pid and log files there.
    giveTo(pw, dir().path());
    // A service name of its own keeps parallel instances apart.
    std::string service = "zvtest" + std::to_string(getpid()) + "n" + std::to_string(serial_);
    // -N keeps squid in the foreground as a single process, so the child's pid is squid's own.
    return {program, "-N", "-n", service, "-f", path};
}

}  // namespace zvtest
