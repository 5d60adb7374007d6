#include "testConnectionOptions.hpp"

#include "helpLayout.hpp"
#include "urlPassword.hpp"

#include <cctype>
#include <filesystem>
#include <sstream>

namespace zvcli {
namespace {

using Flag = CommandFlag<TestConnectionOptions>;
using Apply = decltype(Flag::apply);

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
    o.serviceGiven = true;
}

void setProxy(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    try {
        o.proxy = parseProxyUrl(value);
    } catch (const std::invalid_argument& e) {
        throw UsageError(flag, e.what());
    }
}

// Passwords never go on the command line, also not in a URL's user
// information; a user name alone is refused too, since the test has no
// password to go with it.
void setUrl(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    refusePasswordInUrl(value, flag, "");
    const std::string::size_type scheme = value.find("://");
    const std::string::size_type begin = scheme == std::string::npos ? 0 : scheme + 3;
    const std::string authority = value.substr(begin, value.find_first_of("/?#", begin) - begin);
    if (authority.find('@') != std::string::npos) {
        throw UsageError(flag, "user information in the URL is refused (passwords are never taken on the command "
                               "line)");
    }
    o.url = value;
}

Flag valued(const char* name, const char* valueName, const char* help, Apply apply)
{
    return {name, 0, FlagValue::Required, valueName, help, std::move(apply)};
}

Flag text(const char* name, const char* valueName, const char* help, std::string TestConnectionOptions::*member)
{
    return valued(name, valueName, help,
                  [member](TestConnectionOptions& o, const std::string& v, const std::string&) { o.*member = v; });
}

// A file named by the user, taken from where the tool was started: the test
// itself runs in a private directory. "-" stays standard output.
Flag file(const char* name, const char* valueName, const char* help, std::string TestConnectionOptions::*member)
{
    return valued(name, valueName, help, [member](TestConnectionOptions& o, const std::string& v, const std::string&) {
        o.*member = v == "-" ? v : std::filesystem::absolute(v).string();
    });
}

Flag toggle(const char* name, char shortName, const char* help, bool TestConnectionOptions::*member)
{
    return {name, shortName, FlagValue::None, nullptr, help,
            [member](TestConnectionOptions& o, const std::string&, const std::string&) { o.*member = true; }};
}

Flag refused(const char* name)
{
    return {name, 0, FlagValue::Refused, nullptr, nullptr,
            [](TestConnectionOptions&, const std::string&, const std::string& flag) {
                throw UsageError(flag, "passwords are not taken on the command line; use --proxy-password-env or "
                                       "--proxy-password-file");
            }};
}

const std::vector<Flag>& flags()
{
    using O = TestConnectionOptions;
    static const std::vector<Flag> table = {
        valued("--service", "NAME", "the endpoint quillon or orv acquisitions use (configured, else built in)",
               setService),
        valued("--service-url", "URL", "any service URL (a GET, then a POST)", setUrl),
        // The names other commands and earlier versions gave the endpoint.
        {"--url", 0, FlagValue::Required, "URL", nullptr, setUrl},
        {"--orv-catalog", 0, FlagValue::Required, "URL", nullptr, setUrl},
        valued("--proxy", "URL", "proxy as [scheme://][user@]host[:port]", setProxy),
        valued("--proxy-password-env", "VAR", "read the proxy password from variable VAR",
               [](O& o, const std::string& v, const std::string&) { o.proxyPassword.environmentVariable = v; }),
        valued("--proxy-password-file", "FILE", "read the proxy password from FILE (first line)",
               [](O& o, const std::string& v, const std::string&) { o.proxyPassword.file = v; }),
        file("--proxy-ca-file", "FILE", "CA certificate file for a TLS proxy", &O::proxyCaFile),
        toggle("--proxy-insecure", 0, "do not verify the proxy's TLS certificate", &O::proxyInsecure),
        file("--ca-file", "FILE", "CA certificate file for the service", &O::caFile),
        toggle("--insecure", 0, "do not verify the service's TLS certificate", &O::insecure),
        valued("--timeout", "SECONDS", "time limit of each probe (default: ACQUIRE_TEST_TIMEOUT_SECONDS, else 60)",
               [](O& o, const std::string& v, const std::string& f) {
                   o.timeout = static_cast<long>(parseInteger(f, v, 1, 3600));
               }),
        file("--ping-output", "FILE", "keep the proxy ping's output in FILE (else it is shown)", &O::pingOutput),
        file("--json", "FILE", "also write the result as JSON to FILE (- for standard output)", &O::jsonFile),
        toggle("--help", 'h', "show this help", &O::help),
        refused("--proxy-password"),
        refused("--password"),
    };
    return table;
}

void checkCombinations(TestConnectionOptions& o)
{
    if (o.serviceGiven && !o.url.empty()) throw UsageError("--service-url", "give either --service or --service-url");
    if (!o.serviceGiven && o.url.empty()) {
        if (!o.proxy) {
            throw UsageError("--service-url", "required (or --service, or --proxy to test only the proxy)");
        }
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
    parseCommandFlags<TestConnectionOptions>(
        args, flags(), options,
        [](const std::string& operand) { throw UsageError(operand, "unexpected argument"); },
        "zevavoruri test-connection --help");
    if (!options.help) checkCombinations(options);
    return options;
}

std::vector<std::string> testConnectionFlagNames()
{
    return listedFlagNames(flags());
}

std::string testConnectionHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri test-connection [--service NAME | --service-url URL] [options]\n"
           "\n"
        << helpParagraph("Checks that an update service (NAME: quillon or orv) can be reached, directly or "
                         "through a proxy, and says which layer fails and what to check. Without --service and "
                         "--service-url, only the proxy given with --proxy is checked. --url and --orv-catalog "
                         "are other names of --service-url.")
        << "\n";
    for (const Flag& flag : flags()) {
        if (flag.help == nullptr) continue;
        std::string head = flag.shortName != 0 ? std::string("-") + flag.shortName + ", " : std::string();
        head += std::string(flag.name) + (flag.valueName ? std::string(" ") + flag.valueName : "");
        out << helpRow(head, flag.help, 31);
    }
    out << "\n"
        << helpParagraph("Without --proxy-password-*, the password comes from ZEVAVORURI_PROXY_PASSWORD, else "
                         "from a prompt on the terminal.\n"
                         "\n"
                         "Exit status: 0 reachable; 1 the proxy does not answer; 2 nor does its host answer a "
                         "ping; 3 or 4 the proxy refuses the credentials; 5 a malformed URL; 8 an unsupported "
                         "scheme; 20 an HTTP error status; 21 another transfer error (name resolution, TCP "
                         "connect, TLS, time limit); 64 a bad command line; 73 the JSON file cannot be "
                         "written.");
    return out.str();
}

}  // namespace zvcli
