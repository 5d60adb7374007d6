// The flags of `zevavoruri serve`: the repository, where to listen, the
// certificate, where the files are said to be, and the access log.
#pragma once

#include "runLog.hpp"
#include <string>
#include <vector>

namespace zvcli {

constexpr int kExitBadIndex = 65;    // index.json is malformed or of an unknown schema version
constexpr int kExitNoRepository = 66;  // DIR/index.json or DIR/files cannot be read
constexpr int kExitCannotServe = 69;  // no certificate, no listening socket, no port file

// Every kept-alive connection holds a thread: room for a fleet of hosts,
// each with the library's download slots open at once.
constexpr long kDefaultServeThreads = 512;
constexpr long kMaxServeThreads = 8192;

// How often serve looks whether DIR/index.json has changed. mirror --prune
// waits a few of these before it removes what the new index no longer lists.
constexpr long kIndexWatchSeconds = 1;

struct ServeOptions {
    std::string repository;
    std::string host = "127.0.0.1";
    int port = 8443;
    std::string certFile;
    std::string keyFile;
    std::string filesBaseUrl;  // checked, without a final "/"; empty: this server
    std::string portFile;
    std::string certDirectory;  // the generated CA's files; empty: a private directory removed at exit
    // More names of the generated certificate, as subjectAltName entries ("DNS:mirror.example", "IP:192.0.2.7").
    std::vector<std::string> certNames;
    long threads = kDefaultServeThreads;  // connections served at once
    std::string accessLog;  // empty: standard error
    std::vector<std::string> trustedProxies;  // checked IP addresses whose X-Forwarded-For is believed
    bool watchIndex = true;  // follow DIR/index.json by itself; false: only on SIGHUP
    LogOptions log;  // --log-file
    bool help = false;
};

// args: everything after "serve". Throws UsageError.
ServeOptions parseServeOptions(const std::vector<std::string>& args);

std::string serveHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> serveFlagNames();

}  // namespace zvcli
