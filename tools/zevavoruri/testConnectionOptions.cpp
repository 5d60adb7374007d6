#include "testConnectionOptions.hpp"
#include "flagArgs.hpp"

#include <algorithm>
#include <cctype>

namespace zvcli {
namespace {

const std::vector<std::string> kValueFlags = {
    "--service", "--url", "--proxy", "--proxy-password-env", "--proxy-password-file",
    "--proxy-ca-file", "--ca-file", "--json",
};
const std::vector<std::string> kSwitches = {"--proxy-insecure", "--insecure", "--help", "-h"};

bool isOneOf(const std::string& name, const std::vector<std::string>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void setService(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    const std::string name = lower(value);
    if (name == "quillon") o.target = ConnectionTarget::Quillon;
    else if (name == "orv") o.target = ConnectionTarget::Orv;
    else throw UsageError(flag, "expected quillon or orv, got '" + value + "'");
}

void applyValue(TestConnectionOptions& o, const std::string& flag, const std::string& value, bool& serviceGiven)
{
    if (flag == "--service") {
        setService(o, value, flag);
        serviceGiven = true;
    } else if (flag == "--url") {
        o.url = value;
    } else if (flag == "--proxy") {
        try {
            o.proxy = parseProxyUrl(value);
        } catch (const std::invalid_argument& e) {
            throw UsageError(flag, e.what());
        }
    } else if (flag == "--proxy-password-env") {
        o.proxyPassword.environmentVariable = value;
    } else if (flag == "--proxy-password-file") {
        o.proxyPassword.file = value;
    } else if (flag == "--proxy-ca-file") {
        o.proxyCaFile = value;
    } else if (flag == "--ca-file") {
        o.caFile = value;
    } else if (flag == "--json") {
        o.jsonFile = value;
    }
}

void applySwitch(TestConnectionOptions& o, const std::string& flag)
{
    if (flag == "--proxy-insecure") o.proxyInsecure = true;
    else if (flag == "--insecure") o.insecure = true;
    else o.help = true;
}

void checkCombinations(TestConnectionOptions& o, bool serviceGiven)
{
    if (serviceGiven && !o.url.empty()) throw UsageError("--url", "give either --service or --url");
    if (!serviceGiven && o.url.empty()) {
        if (!o.proxy) throw UsageError("--url", "required (or --service, or --proxy to test only the proxy)");
        o.target = ConnectionTarget::ProxyOnly;
    }
    const SecretSource& secret = o.proxyPassword;
    if (!secret.environmentVariable.empty() && !secret.file.empty())
        throw UsageError("--proxy-password-file", "give either --proxy-password-env or --proxy-password-file");
    const bool passwordGiven = !secret.environmentVariable.empty() || !secret.file.empty();
    if (passwordGiven && (!o.proxy || o.proxy->user.empty()))
        throw UsageError(!secret.file.empty() ? "--proxy-password-file" : "--proxy-password-env",
                         "needs a user name in --proxy (user@host)");
    if (!o.proxy && !o.proxyCaFile.empty()) throw UsageError("--proxy-ca-file", "needs --proxy");
    if (!o.proxy && o.proxyInsecure) throw UsageError("--proxy-insecure", "needs --proxy");
}

}  // namespace

TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args)
{
    TestConnectionOptions options;
    bool serviceGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const FlagArg given = splitFlag(arg);
        const std::string& name = given.name;
        if (name == "--proxy-password" || name == "--password")
            throw UsageError(name, "passwords are not taken on the command line; use --proxy-password-env or "
                                   "--proxy-password-file");
        if (isOneOf(name, kSwitches)) {
            refuseValue(given);
            applySwitch(options, name);
            continue;
        }
        if (!isOneOf(name, kValueFlags))
            throw UsageError(name, arg.compare(0, 1, "-") == 0 ? "unknown flag (see --help)" : "unexpected argument");
        applyValue(options, name, takeValue(given, args, i), serviceGiven);
    }
    if (!options.help) checkCombinations(options, serviceGiven);
    return options;
}

std::string testConnectionHelpText()
{
    return "Usage: zevavoruri test-connection [--service quillon|orv | --url URL] [options]\n"
           "\n"
           "Checks that an update service can be reached, directly or through a proxy, and\n"
           "says which layer fails and what to check. Without --service and --url, only the\n"
           "proxy given with --proxy is checked.\n"
           "\n"
           "  --service NAME               the built-in address of quillon or orv\n"
           "  --url URL                    any service URL (a GET, then a POST)\n"
           "  --proxy URL                  proxy as [scheme://][user@]host[:port]\n"
           "  --proxy-password-env VAR     read the proxy password from variable VAR\n"
           "  --proxy-password-file FILE   read the proxy password from FILE (first line)\n"
           "  --proxy-ca-file FILE         CA certificate file for a TLS proxy\n"
           "  --proxy-insecure             do not verify the proxy's TLS certificate\n"
           "  --ca-file FILE               CA certificate file for the service\n"
           "  --insecure                   do not verify the service's TLS certificate\n"
           "  --json FILE                  also write the result as JSON to FILE (- for standard output)\n"
           "  -h, --help                   show this help\n"
           "\n"
           "Without --proxy-password-*, the password comes from ZEVAVORURI_PROXY_PASSWORD, else\n"
           "from a prompt on the terminal.\n"
           "\n"
           "Exit status: 0 reachable; 1 the proxy does not answer; 2 nor does its host answer a\n"
           "ping; 3 or 4 the proxy refuses the credentials; 5 a malformed URL; 8 an unsupported\n"
           "scheme; 20 an HTTP error status; 21 another transfer error (name resolution, TCP\n"
           "connect, TLS, time limit); 64 a bad command line; 73 the JSON file cannot be written.\n";
}

}  // namespace zvcli
