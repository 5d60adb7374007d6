#include "serveOptions.hpp"

#include "clientAddress.hpp"
#include "cliOptions.hpp"
#include "filesBaseUrl.hpp"
#include "flagParser.hpp"
#include "helpLayout.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zvcli {
namespace {

using Flag = CommandFlag<ServeOptions>;
using Apply = decltype(Flag::apply);

// ADDR:PORT, with an IPv6 address in brackets ([::1]:8443).
void setListen(ServeOptions& o, const std::string& value, const std::string& flag)
{
    std::string host;
    std::string port;
    // An IPv6 address has colons of its own, so the brackets mark where it ends. In "[::1]:8443"
    // the bracket closes at index 4: the host is the 3 characters from index 1, "::1", and the
    // port starts at index 6.
    if (!value.empty() && value[0] == '[') {
        const std::string::size_type close = value.find(']');
        // The length test comes before the character after the bracket is read; "[::1]" has
        // nothing there and is refused.
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':')
            throw UsageError(flag, "expected [IPV6]:PORT, got '" + value + "'");
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        const std::string::size_type colon = value.rfind(':');
        // The first and the last colon must be the same one. "::1:8443" has them at 0 and 3 and is
        // refused, since it does not say where the address ends.
        if (colon == std::string::npos || value.find(':') != colon)
            throw UsageError(flag, "expected ADDR:PORT (an IPv6 address in brackets), got '" + value + "'");
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    // Both forms can get here with no host: ":8443" and "[]:8443".
    if (host.empty()) throw UsageError(flag, "names no address");
    o.host = host;
    // The range given to parseInteger is what makes the narrowing to int lossless.
    o.port = static_cast<int>(parseInteger(flag, port, 0, 65535));
}

// A host name or an IP address the hosts reach serve by.
void addCertName(ServeOptions& o, const std::string& value, const std::string& flag)
{
    const std::string address = zvservice::normalizedAddress(value);
    if (!address.empty()) {
        o.certNames.push_back("IP:" + address);
        return;
    }
    const bool hostName = !value.empty() && value.size() <= 253 && value.front() != '-' && value.front() != '.' &&
                          std::all_of(value.begin(), value.end(), [](unsigned char c) {
                              return std::isalnum(c) || c == '-' || c == '.';
                          });
    if (!hostName) throw UsageError(flag, "expected a host name or an IP address, got '" + value + "'");
    o.certNames.push_back("DNS:" + value);
}

void setFilesBaseUrl(ServeOptions& o, const std::string& value, const std::string& flag)
{
    // checkedFilesBaseUrl is not told which flag it works for, so its complaint is thrown again
    // with the flag's name.
    try {
        o.filesBaseUrl = checkedFilesBaseUrl(value);
    } catch (const std::invalid_argument& e) {
        throw UsageError(flag, e.what());
    }
}

// An entry with a mandatory value and no short letter; the 0 is what serveHelpText tests before it
// writes a "-c, " prefix.
Flag valued(const char* name, const char* valueName, const char* help, Apply apply)
{
    return {name, 0, FlagValue::Required, valueName, help, std::move(apply)};
}

// For values stored as given: the lambda keeps the pointer to the member, so one function serves
// all plain text flags.
Flag text(const char* name, const char* valueName, const char* help, std::string ServeOptions::*member)
{
    return valued(name, valueName, help,
                  [member](ServeOptions& o, const std::string& v, const std::string&) { o.*member = v; });
}

const std::vector<Flag>& flags()
{
    using O = ServeOptions;
    static const std::vector<Flag> table = {
        text("--repo", "DIR", "the repository: DIR/index.json and DIR/files (required)", &O::repository),
        valued("--listen", "ADDR:PORT", "address and port to listen on (default 127.0.0.1:8443; port 0: any free one)",
               setListen),
        text("--cert", "FILE", "the server certificate (PEM), with --key", &O::certFile),
        text("--key", "FILE", "the private key of --cert (PEM)", &O::keyFile),
        text("--cert-dir", "DIR", "without --cert: the CA the hosts trust, kept here (made when DIR holds none)",
             &O::certDirectory),
        valued("--cert-name", "NAME",
               "a host name or address the hosts use, named in the generated certificate (repeatable)",
               addCertName),
        valued("--files-base-url", "URL", "answers name the files at URL/files/NAME (https) instead of here",
               setFilesBaseUrl),
        text("--port-file", "FILE", "write the port number to FILE once listening", &O::portFile),
        text("--access-log", "FILE", "append the access log to FILE (reopened on SIGHUP) instead of standard error",
             &O::accessLog),
        valued("--trusted-proxy", "ADDR",
               "log the client a proxy at ADDR names in X-Forwarded-For (IP address; repeatable)",
               [](O& o, const std::string& v, const std::string& f) {
                   if (zvservice::normalizedAddress(v).empty())
                       throw UsageError(f, "expected an IPv4 or IPv6 address, got '" + v + "'");
                   o.trustedProxies.push_back(v);
               }),
        {"--no-watch", 0, FlagValue::None, nullptr,
         "read DIR/index.json again only on SIGHUP, not whenever it changes",
         [](O& o, const std::string&, const std::string&) { o.watchIndex = false; }},
        valued("--threads", "N", "requests served at once, 1 to 8192 (default 512)",
               [](O& o, const std::string& v, const std::string& f) {
                   o.threads = parseInteger(f, v, 1, kMaxServeThreads);
               }),
        logFileFlag<O>(&O::log),
        {"--help", 'h', FlagValue::None, nullptr, "show this help",
         [](O& o, const std::string&, const std::string&) { o.help = true; }},
    };
    return table;
}

void checkCombinations(const ServeOptions& o)
{
    if (o.repository.empty()) throw UsageError("--repo", "required");
    if (o.certFile.empty() != o.keyFile.empty())
        throw UsageError(o.certFile.empty() ? "--key" : "--cert", "give both --cert and --key");
    if (!o.certFile.empty() && !o.certDirectory.empty())
        throw UsageError("--cert-dir", "only for the generated CA, not with --cert");
    if (!o.certFile.empty() && !o.certNames.empty())
        throw UsageError("--cert-name", "only for the generated certificate, not with --cert");
}

}  // namespace

ServeOptions parseServeOptions(const std::vector<std::string>& args)
{
    ServeOptions options;
    parseCommandFlags<ServeOptions>(
        args, flags(), options, [](const std::string& operand) { throw UsageError(operand, "unexpected argument"); },
        "zevavoruri serve --help");
    // Help must work without --repo, so the combinations are not checked for it.
    if (!options.help) checkCombinations(options);
    return options;
}

std::vector<std::string> serveFlagNames()
{
    return listedFlagNames(flags());
}

std::string serveHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri serve --repo DIR [options]\n"
           "\n"
        << helpParagraph("Answers Quillon queries (POST /services/ContentService/SearchDrivers) and orv "
                         "clients (GET /orv/catalog.json) over HTTPS from a mirror repository, and serves its "
                         "files at /files/NAME; GET /health says which index it serves. Only reads DIR.\n"
                         "Follows DIR/index.json: looks every second whether it changed, and serves a new one "
                         "once it is read whole and valid (a broken one is said once and the one in use kept). "
                         "Runs until SIGTERM or SIGINT; SIGHUP reopens the access log and reads DIR/index.json "
                         "and the certificate again, keeping those in use when the new ones are broken.")
        << "\n";
    for (const Flag& flag : flags()) {
        if (flag.help == nullptr) continue;
        std::string head = flag.shortName != 0 ? std::string("-") + flag.shortName + ", " : std::string();
        head += std::string(flag.name) + (flag.valueName ? std::string(" ") + flag.valueName : "");
        out << helpRow(head, flag.help, 31);
    }
    out << "\n"
        << helpParagraph("Without --cert, serve uses the CA kept in --cert-dir, making one only when the "
                         "directory holds none, and renews its server certificate from it; without --cert-dir "
                         "a CA is made for this run alone. The path of ca.pem is printed. One access log line "
                         "per request: time, client address, method, path, status and bytes.\n"
                         "\n"
                         "Exit status: 0 stopped by a signal; 64 a bad command line; 65 index.json is "
                         "malformed or of an unknown schema version; 66 DIR/index.json or DIR/files cannot be "
                         "read; 69 the certificate, --cert-dir, the listening socket, the access log or the "
                         "port file failed; 73 the log file cannot be opened.");
    return out.str();
}

}  // namespace zvcli
