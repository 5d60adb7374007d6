#include "testConnectionOptions.hpp"

#include "helpLayout.hpp"
#include "urlParts.hpp"
#include "urlPassword.hpp"

#include <zevavoruri/acquireTestConnection.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace zvcli {
namespace {

using Flag = CommandFlag<TestConnectionOptions>;
using Apply = decltype(Flag::apply);

std::string lower(std::string text)
{
    // The inner cast is needed because tolower is undefined for negative values other than EOF,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name matches in any letter case, so "ORV" selects Orv; the error quotes the value as it was
// typed.
void setService(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    const std::string name = lower(value);
    if (name == "quillon") o.target = ConnectionTarget::Quillon;
    else if (name == "orv") o.target = ConnectionTarget::Orv;
    else throw UsageError(flag, "expected quillon or orv, got '" + value + "'");
    // Recorded apart from target, so that checkCombinations can tell a chosen service from the
    // default target and detect a URL given as well.
    o.serviceGiven = true;
}

void setProxy(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    try {
        o.proxy = parseProxyUrl(value);
    } catch (const std::invalid_argument& e) {
        // The parser's exception does not know which flag was being read, so it is rethrown with
        // the flag's name and the same message.
        throw UsageError(flag, e.what());
    }
}

// Passwords never go on the command line, also not in a URL's user
// information; a user name alone is refused too, since the test has no
// password to go with it.
// What the URL is otherwise (malformed, of a scheme libcurl lacks) is the
// test's own finding, with its layer and status.
void setUrl(TestConnectionOptions& o, const std::string& value, const std::string& flag)
{
    refusePasswordInUrl(value, flag, "");
    std::string why;
    if (!zvurl::withinBound(value, why)) throw UsageError(flag, why);
    zvurl::UrlParts parts;
    if (zvurl::parseUrl(value, zvurl::UrlRules(), parts, why) && parts.hasPassword)
        throw UsageError(flag, passwordRefusal(""));
    if (parts.hasUserInfo) {
        throw UsageError(flag, "user information in the URL is refused (passwords are never taken on the command "
                               "line)");
    }
    o.url = value;
}

Flag valued(const char* name, const char* valueName, const char* help, Apply apply)
{
    return {name, 0, FlagValue::Required, valueName, help, std::move(apply)};
}

// A file named by the user, as an absolute path. "-" stays standard output.
Flag file(const char* name, const char* valueName, const char* help, std::string TestConnectionOptions::*member)
{
    return valued(name, valueName, help, [member](TestConnectionOptions& o, const std::string& v, const std::string&) {
        o.*member = v == "-" ? v : std::filesystem::absolute(v).string();
    });
}

// A CA file's flag, which also forgets that the configuration file named
// one.
Flag caFile(const char* name, const char* help, std::string TestConnectionOptions::*member,
            std::string TestConnectionOptions::*origin)
{
    return valued(name, "FILE", help, [member, origin](TestConnectionOptions& o, const std::string& v, const std::string&) {
        o.*member = std::filesystem::absolute(v).string();
        (o.*origin).clear();
    });
}

Flag toggle(const char* name, char shortName, const char* help, bool TestConnectionOptions::*member)
{
    return {name, shortName, FlagValue::None, nullptr, help,
            [member](TestConnectionOptions& o, const std::string&, const std::string&) { o.*member = true; }};
}

// The null help text keeps the flag out of the printed options, while its entry in the table lets
// the error point to the accepted ways of giving a password.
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
        caFile("--proxy-ca-file", "CA certificate file for a TLS proxy", &O::proxyCaFile, &O::proxyCaFileOrigin),
        toggle("--proxy-insecure", 0, "do not verify the proxy's TLS certificate", &O::proxyInsecure),
        caFile("--ca-file", "CA certificate file for the service", &O::caFile, &O::caFileOrigin),
        toggle("--insecure", 0, "do not verify the service's TLS certificate", &O::insecure),
        valued("--timeout", "SECONDS", "time limit of each probe (default ACQUIRE_TEST_TIMEOUT_SECONDS, else 60)",
               [](O& o, const std::string& v, const std::string& f) {
                   o.timeout = static_cast<long>(parseInteger(f, v, 1, 3600));
               }),
        file("--ping-output", "FILE", "keep the proxy ping's output in FILE (else it is shown)", &O::pingOutput),
        file("--json", "FILE", "also write the result as JSON to FILE (- for standard output)", &O::jsonFile),
        logFileFlag<O>(&O::log),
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
    // The file's proxy CA file without a proxy serves nothing.
    if (!o.proxy && !o.proxyCaFileOrigin.empty()) {
        o.proxyCaFile.clear();
        o.proxyCaFileOrigin.clear();
    }
    if (!o.proxy && !o.proxyCaFile.empty()) throw UsageError("--proxy-ca-file", "needs --proxy");
    if (o.target == ConnectionTarget::Quillon) o.serviceLocation = o.configServiceUrl;
    // TEST_FSP, the library's variable, wins over the file.
    if (o.target == ConnectionTarget::Orv && std::getenv("TEST_FSP") == nullptr) o.serviceLocation = o.configOrvCatalog;
    if (!o.proxy && o.proxyInsecure) throw UsageError("--proxy-insecure", "needs --proxy");
}

}  // namespace

void applyToolConfig(TestConnectionOptions& o, const ToolConfig& c)
{
    if (c.proxy) o.proxy = c.proxy.value;
    if (c.caFile) {
        o.caFile = c.caFile.value;
        o.caFileOrigin = c.caFile.origin + ": ACQUIRE_CA_FILE";
    }
    if (c.proxyCaFile) {
        o.proxyCaFile = c.proxyCaFile.value;
        o.proxyCaFileOrigin = c.proxyCaFile.origin + ": ACQUIRE_PROXY_CA_FILE";
    }
    if (c.testTimeout) o.timeout = c.testTimeout.value;
    o.configServiceUrl = c.serverUrl.value;
    // The catalog may be a path; the test fetches it as a URL.
    const std::string& catalog = c.orvCatalog.value;
    o.configOrvCatalog = catalog.empty() || catalog.find("://") != std::string::npos ? catalog : "file://" + catalog;
}

TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args, const ToolConfig& config)
{
    TestConnectionOptions options;
    applyToolConfig(options, config);
    parseCommandFlags<TestConnectionOptions>(
        args, flags(), options,
        [](const std::string& operand) { throw UsageError(operand, "unexpected argument"); },
        "zevavoruri test-connection --help");
    if (options.help) return options;
    requireUsable(config);
    checkCombinations(options);
    return options;
}

TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args)
{
    return parseTestConnectionOptions(args, ToolConfig());
}

void requireConfiguredService(const TestConnectionOptions& o)
{
    if (!o.serviceLocation.empty()) return;
    if (o.target == ConnectionTarget::Quillon && AcquireTestConnection::BuiltInVarnelUrl().empty())
        throw UsageError("--service", "no Quillon service is configured: set ACQUIRE_SERVER_URL in " +
                                          configFileDescription() + ", or test a URL with --service-url");
    if (o.target == ConnectionTarget::Orv && std::getenv("TEST_FSP") == nullptr &&
        AcquireTestConnection::BuiltInHarthUrl().empty())
        throw UsageError("--service", "no orv catalog is configured: set ACQUIRE_ORV_CATALOG in " +
                                          configFileDescription() + " (or TEST_FSP), or test a URL with "
                                          "--service-url");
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
                         "connect, TLS, time limit); 64 a bad command line or no service configured; 66 a "
                         "CA file that cannot be read; 73 the JSON file or the log file cannot be written; "
                         "78 a bad configuration file (ZEVAVORURI_CONFIG, else "
                         "/etc/zevavoruri/zevavoruri.conf).");
    return out.str();
}

}  // namespace zvcli
