// The command line of `zevavoruri remote`: one operation on a remote file or
// directory over SFTP, FTP, HTTP or HTTPS.
#pragma once

#include "runLog.hpp"
#include "proxyUrl.hpp"
#include "secretInput.hpp"
#include "urlParts.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

// Exit statuses of `zevavoruri remote` besides 0 (done; for exists: found)
// and kExitUsage (64).
constexpr int kExitRemoteMissing = 1;  // exists: the file is not there
constexpr int kExitRemoteFailed = 2;   // the server or libcurl failed the operation
constexpr int kExitNoInput = 66;       // put: the local file cannot be read
// get: the local file cannot be created, and --json FILE: 73 (kExitCannotCreate)

struct RemoteOptions {
    std::string command;  // ls size exists rm rmdir mv mkdir get put
    std::string url;
    std::string second;  // mv: the new URL; get and put: the local file (get: empty for the remote name)
    std::string user;    // empty: the URL's own user, if any
    SecretSource password;
    std::string key;  // SFTP: private key file for a public-key login
    SecretSource keyPassphrase;
    bool agent = false;  // SFTP: log in with the keys of ssh-agent (SSH_AUTH_SOCK)
    bool recursive = false;  // rmdir over WebDAV: also a collection that is not empty
    bool force = false;      // mv: replace an existing target
    bool longListing = false;  // ls -l: the server's long lines, with sizes and times
    std::string knownHosts;  // empty: ~/.ssh/known_hosts
    std::string caFile;
    bool insecure = false;
    std::optional<ProxyUrl> proxy;
    SecretSource proxyPassword;
    std::string jsonFile;  // "-": standard output
    LogOptions log;  // --log-file
    bool help = false;
};

// Throws UsageError (cliOptions.hpp): also for a password inside a URL.
RemoteOptions parseRemoteOptions(const std::vector<std::string>& args);

std::string remoteHelpText();

// "--name" and "-c" of every flag the help lists; the operations' names.
std::vector<std::string> remoteFlagNames();
std::vector<std::string> remoteOperationNames();

// The URL split as libcurl reads it; all empty when it cannot be read
// (parseRemoteOptions has refused such a URL already).
zvurl::UrlParts remoteUrlParts(const std::string& url);
// The URL's scheme in lower case; empty when it has none.
std::string urlScheme(const std::string& url);
// "host:port" of the URL in lower case, the scheme's port when it names
// none; brackets of an IPv6 address kept, user information left out.
// Hosts are compared as written: 127.0.0.1 and localhost differ.
std::string urlServer(const std::string& url);
std::string lowerCase(std::string text);

}  // namespace zvcli
