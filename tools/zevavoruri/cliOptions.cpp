/*
 * Turns the acquire command's arguments into an AcquireOptions. One table of flags drives the
 * parser, the help text and the list of flag names, and its rows carry the functions that check
 * and store the values. parseAcquireOptions first copies in the configuration file's settings,
 * then applies the flags over them, and last judges what needs the whole line, such as the
 * service's URL and flags that depend on each other. Mistakes leave as UsageError, which names the
 * flag or argument at fault.
 */
#include "cliOptions.hpp"

#include "helpLayout.hpp"
#include "osTable.hpp"
#include "urlParts.hpp"
#include "urlPassword.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace zvcli {
namespace {

using namespace Korvex;
using Flag = AcquireFlag;
using Apply = decltype(Flag::apply);

// A heading is a row with a null name and no apply function, its title in the help field. Code
// that walks the table has to allow for both nulls.
Flag heading(const char* title)
{
    return {nullptr, 0, FlagValue::None, nullptr, title, nullptr};
}

// The base of the rows that need a value. apply receives the options, the value and the flag's
// name, the last so that a complaint can say which flag it is about.
Flag valued(const char* name, char shortName, const char* valueName, const char* help, Apply apply)
{
    return {name, shortName, FlagValue::Required, valueName, help, std::move(apply)};
}

// The row keeps a member pointer and the value to store, so one function serves both kinds of
// switch: --report stores true in report, --no-data stores false in includeData. Giving a switch
// twice changes nothing more.
Flag toggle(const char* name, char shortName, const char* help, bool AcquireOptions::*member, bool value = true)
{
    return {name, shortName, FlagValue::None, nullptr, help,
            [member, value](AcquireOptions& o, const std::string&, const std::string&) {
                o.*member = value;
            }};
}

Flag toggle(const char* name, const char* help, bool AcquireOptions::*member, bool value = true)
{
    return toggle(name, 0, help, member, value);
}

// Each use assigns, so the last value on the line wins, also over one from the configuration file.
// The value is stored unchecked.
Flag text(const char* name, char shortName, const char* valueName, const char* help,
          std::string AcquireOptions::*member)
{
    return valued(name, shortName, valueName, help,
                  [member](AcquireOptions& o, const std::string& v, const std::string&) { o.*member = v; });
}

// Each use appends: values keep the order they were given in, duplicates included, and are not
// checked here.
Flag list(const char* name, char shortName, const char* valueName, const char* help,
          std::vector<std::string> AcquireOptions::*member)
{
    return valued(name, shortName, valueName, help,
                  [member](AcquireOptions& o, const std::string& v, const std::string&) {
                      (o.*member).push_back(v);
                  });
}

// A row for a flag that is known only to be turned down, so that whoever types it learns what to
// use instead. The message names the flag and the alternatives but does not repeat the value,
// which may be a password.
Flag refused(const char* name, const char* instead)
{
    return {name, 0, FlagValue::Refused, nullptr, nullptr,
            [instead](AcquireOptions&, const std::string&, const std::string& flag) {
                throw UsageError(flag, std::string("passwords are not taken on the command line; use ") +
                                           instead);
            }};
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed: tolower is undefined for negative values other than
    // EOF, and a byte above 127 is negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Case does not matter and the digits work as well: "ORV", "orv" and "0" all choose SERVER_ORV.
// The message quotes the value as typed, not in lower case.
void setService(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    std::string name = lower(v);
    if (name == "quillon" || name == "1") o.service = SERVER_QUILLON;
    else if (name == "orv" || name == "0") o.service = SERVER_ORV;
    else throw UsageError(flag, "expected quillon or orv, got '" + v + "'");
}

// Takes a name in any case or its digit: "Tools" and "1" both give UPDATES_TOOLS.
void setUpdateType(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    std::string name = lower(v);
    if (name == "regular" || name == "0") o.updateType = UPDATES_REGULAR;
    else if (name == "tools" || name == "1") o.updateType = UPDATES_TOOLS;
    else if (name == "esxi" || name == "2") o.updateType = UPDATES_ESXI;
    else throw UsageError(flag, "expected regular, tools or esxi, got '" + v + "'");
}

// Takes names in any case, but has no digit forms, unlike the service and the update type.
void setProgress(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    std::string name = lower(v);
    if (name == "auto") o.progress = ProgressMode::Auto;
    else if (name == "live") o.progress = ProgressMode::Live;
    else if (name == "plain") o.progress = ProgressMode::Plain;
    else throw UsageError(flag, "expected auto, live or plain, got '" + v + "'");
}

void addOperatingSystem(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    auto os = parseOperatingSystem(v);
    if (!os) {
        const std::vector<std::string> near = operatingSystemSuggestions(v);
        std::string text = "unknown operating system '" + v + "'";
        // The first name follows the opening phrase, the last one "or", those between a comma.
        // Each piece closes the quote of the name before it, and the line after the loop closes
        // the last: three names a, b and c give "; did you mean 'a', 'b' or 'c'?".
        for (std::size_t i = 0; i < near.size(); ++i)
            text += (i == 0 ? "; did you mean '" : i + 1 == near.size() ? "' or '" : "', '") + near[i];
        if (!near.empty()) text += "'?";
        throw UsageError(flag, text + " (see --list-os)");
    }
    // Whether the chosen service knows this system is not asked here, since --service may still
    // follow on the line; checkAcquireCombinations asks it once all is read.
    o.operatingSystems.push_back(*os);
}

// A machine type is a short word of letters and digits ("7X06", "all"),
// with '-', '_' or '.' at most: a blank or anything else is a slip (two
// values run together, a quoted list) that would ask the service for a
// machine type no server has.
constexpr std::size_t kMaxMachineTypeLength = 32;

// The first character that does not fit decides the message. "7X06,all" stops at the comma and
// gets the hint to give one -m per machine type, while "7X06/all" stops at the slash and gets the
// plain message.
void addMachineType(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    if (v.empty() || v.size() > kMaxMachineTypeLength)
        throw UsageError(flag, "a machine type has 1 to " + std::to_string(kMaxMachineTypeLength) + " characters");
    // Read as unsigned char because isalnum, like tolower, is undefined for negative values other
    // than EOF.
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            throw UsageError(flag, "'" + v + "' is no machine type: letters, digits, '-', '_' and '.' only" +
                                       (c == ' ' || c == ',' ? " (give one -m per machine type)" : ""));
    o.machineTypes.push_back(v);
}

// The query carries machine types and serial numbers and its answer says
// what gets installed on servers: it goes over HTTPS only.
void checkQuillonUrl(const std::string& v, const std::string& flag)
{
    // A password is looked for in the raw text ahead of the parse, and once more in the parsed
    // parts below.
    refusePasswordInUrl(v, flag, "");
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(v, zvurl::UrlRules{{"https"}, ""}, parts, why)) throw UsageError(flag, why);
    if (parts.hasPassword) throw UsageError(flag, passwordRefusal(""));
}

// The endpoint of the service chosen, which may come later on the line:
// checked, and for orv taken as the catalog location, once all is read.
void setServiceUrl(AcquireOptions& o, const std::string& v, const std::string&) { o.serviceUrl = v; }

// Leaves the location in the field the chosen service uses: serviceUrl for quillon, orvCatalog for
// orv. For orv a flag comes first, then TEST_FSP, then the configuration file; when TEST_FSP
// decides, orvCatalog stays empty.
void resolveServiceUrl(AcquireOptions& o)
{
    if (o.service != SERVER_ORV) {
        // The file's URL was checked as it was read.
        if (o.serviceUrl.empty()) o.serviceUrl = o.configServiceUrl;
        else checkQuillonUrl(o.serviceUrl, "--service-url");
        return;
    }
    if (!o.serviceUrl.empty()) {
        // Both flags set the same thing for orv, so giving both is refused rather than letting one
        // win unseen.
        if (!o.orvCatalog.empty()) throw UsageError("--orv-catalog", "give either --service-url or --orv-catalog");
        refusePasswordInUrl(o.serviceUrl, "--service-url", "");
        o.orvCatalog = o.serviceUrl;
        // The value moves to orvCatalog instead of being held in both fields, so for orv
        // serviceUrl always ends up empty.
        o.serviceUrl.clear();
    }
    // TEST_FSP, the library's variable, wins over the file as
    // ACQUIRE_THREAD_NUM does.
    if (o.orvCatalog.empty() && std::getenv("TEST_FSP") == nullptr) o.orvCatalog = o.configOrvCatalog;
}

// Checked at once, unlike --service-url, because this flag means the same whatever service is
// chosen. Only a password is refused: the location may also be a path or a file: URL, so the https
// rule of quillon does not apply.
void setOrvCatalog(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    refusePasswordInUrl(v, flag, "");
    o.orvCatalog = v;
}

void setProxy(AcquireOptions& o, const std::string& v, const std::string& flag)
{
    try {
        o.proxy = parseProxyUrl(v);
    } catch (const std::invalid_argument& e) {
        // The parser knows nothing of flags; its reason is passed on with the flag's name, so that
        // it is reported like the other mistakes on the command line.
        throw UsageError(flag, e.what());
    }
}

}  // namespace

// Built on the first call and shared by the later ones; C++ makes the initialisation of a local
// static thread-safe. Rows belong to the heading above them, so a new flag goes under the heading
// it fits.
const std::vector<AcquireFlag>& acquireFlags()
{
    using O = AcquireOptions;
    static const std::vector<Flag> table = [] {
    std::vector<Flag> rows = {
        heading("What to look for"),
        valued("--service", 0, "NAME", "update service: quillon (default) or orv", setService),
        valued("--machine-type", 'm', "MT", "machine type, repeatable; \"all\" means any", addMachineType),
        valued("--os", 'o', "NAME", "operating system by name (see --list-os) or OS:ARCH, repeatable",
               addOperatingSystem),
        list("--fix-id", 'f', "ID", "fix ID to fetch, repeatable; looks up these fix IDs only", &O::fixIds),
        list("--serial-number", 's', "SN", "serial number, repeatable; MT:SN names its machine type too",
             &O::serialNumbers),
        list("--country-code", 'c', "CC", "country code, repeatable; one pass per code", &O::countryCodes),
        valued("--service-url", 0, "URL",
               "quillon: the query endpoint (an https URL), default "
               "ACQUIRE_SERVER_URL of the configuration file, else the built-in one; orv: the catalog "
               "location, as --orv-catalog",
               setServiceUrl),
        // The name test-connection used for its endpoint.
        {"--url", 0, FlagValue::Required, "URL", nullptr, setServiceUrl},
        toggle("--all", "ask for the whole catalog: needed when no -m, -o, -f or -s narrows the query",
               &O::all),
        valued("--update-type", 0, "TYPE", "regular (default), tools or esxi", setUpdateType),
        text("--category", 0, "NAME", "ask the service for this category only", &O::category),
        heading("Which packages"),
        toggle("--report", "only say what would be fetched, file by file with sizes; download nothing",
               &O::report),
        // The name apt, dnf and rsync users reach for.
        toggle("--dry-run", "the same as --report", &O::report),
        toggle("--latest", "only the latest updates", &O::latest),
        toggle("--include-firmware-only", "firmware only", &O::includeFirmwareOnly),
        toggle("--exclude-firmware-only", "everything but firmware", &O::excludeFirmwareOnly),
        toggle("--include-firmware-and-driver", "firmware and drivers only", &O::includeFirmwareAndDriver),
        toggle("--include-superseded", "also superseded updates", &O::includeSuperseded),
        toggle("--no-supersede", "ask for no superseding updates", &O::noSupersede),
        toggle("--exclude-payload", "only description, read-me and change-history files",
               &O::excludePayload),
        toggle("--no-data", "no payloads: only description (.xml) files", &O::includeData, false),
        toggle("--no-metadata", "do not ask for metadata", &O::includeMetaData, false),
        toggle("--no-prerequisites", "do not ask for prerequisites", &O::includePrerequisites, false),
        toggle("--preview", "ask for preview packages", &O::preview),
        text("--preview-user", 0, "USER", "preview account user", &O::previewUser),
        valued("--preview-password-env", 0, "VAR", "read the preview password from variable VAR",
               [](O& o, const std::string& v, const std::string&) { o.previewPassword.environmentVariable = v; }),
        valued("--preview-password-file", 0, "FILE", "read the preview password from FILE (first line)",
               [](O& o, const std::string& v, const std::string&) { o.previewPassword.file = v; }),
        heading("Where and how"),
        text("--download-dir", 'd', "DIR", "directory for the files (default .; created if missing)",
             &O::downloadDirectory),
        text("--orv-root", 0, "DIR", "orv: client library data directory (default DOWNLOAD-DIR/.zevavoruri-orv)",
             &O::orvRoot),
        valued("--orv-catalog", 0, "URL",
               "orv: catalog location (a path, file: or https: URL), as --service-url; default "
               "TEST_FSP, else ACQUIRE_ORV_CATALOG of the configuration file",
               setOrvCatalog),
        valued("--proxy", 0, "URL", "proxy as [scheme://][user@]host[:port], e.g. http://user@host:3128", setProxy),
        valued("--proxy-password-env", 0, "VAR", "read the proxy password from variable VAR",
               [](O& o, const std::string& v, const std::string&) { o.proxyPassword.environmentVariable = v; }),
        valued("--proxy-password-file", 0, "FILE", "read the proxy password from FILE (first line)",
               [](O& o, const std::string& v, const std::string&) { o.proxyPassword.file = v; }),
        valued("--proxy-ca-file", 0, "FILE", "CA certificate file for a TLS proxy",
               [](O& o, const std::string& v, const std::string&) {
                   o.proxyCaFile = v;
                   // The origin goes with the file it described. An empty one tells
                   // checkAcquireCombinations that the file came from the flag, and makes
                   // caFlagsProblem name the flag in its message.
                   o.proxyCaFileOrigin.clear();
               }),
        toggle("--proxy-insecure", "do not verify the proxy's TLS certificate", &O::proxyInsecure),
        valued("--ca-file", 0, "FILE", "CA certificate file for the service and its file servers",
               [](O& o, const std::string& v, const std::string&) {
                   o.caFile = v;
                   // Without this, a bad file given by --ca-file would be blamed on the
                   // configuration file when that sets one too.
                   o.caFileOrigin.clear();
               }),
        toggle("--insecure", "do not verify the service's TLS certificate", &O::insecure),
        valued("--timeout", 0, "SECONDS", "time limit for each file transfer (default 0: none)",
               [](O& o, const std::string& v, const std::string& f) {
                   // Up to 604800 seconds, one week.
                   o.payloadTimeout = parseInteger(f, v, 0, 86400 * 7);
               }),
        valued("--threads", 'j', "N", "parallel downloads, 1 to 20 (default 20, or ACQUIRE_THREAD_NUM)",
               [](O& o, const std::string& v, const std::string& f) {
                   // The range is checked before the cast, so no value is cut down to an int. 0 is
                   // refused: in the options it stands for no choice made.
                   o.threads = static_cast<int>(parseInteger(f, v, 1, 20));
               }),
        valued("--attempts", 0, "N",
               "attempts per file after cuts, time-outs and busy servers, 0 to 20 (default 5; 0: the "
               "library's own rule, three after time-outs only)",
               [](O& o, const std::string& v, const std::string& f) {
                   // The bound is the library's constant, but the help above spells it out as a
                   // number, so the two have to change together.
                   o.attempts = static_cast<int>(parseInteger(f, v, 0, Korvex::TransferSettings::kMaxAttempts));
               }),
        toggle("--no-resume", "start every attempt from an empty file; keep nothing of interrupted files",
               &O::noResume),
        valued("--limit-rate", 0, "RATE",
               "bytes per second over the whole run, K, M or G for 1024, 1024^2, 1024^3 (default: none, or "
               "ACQUIRE_LIMIT_RATE of the configuration)",
               [](O& o, const std::string& v, const std::string& f) {
                   // The rate is parsed straight into limitRate, and the throw ends the whole
                   // parse, so a refused value is not used. 1K is 1024 and just passes; a plain
                   // 1000 does not. 0 is refused too, so the flag cannot lift a limit set in the
                   // configuration file.
                   if (!Korvex::parseTransferRate(v, o.limitRate) || o.limitRate < 1024) {
                       throw UsageError(f, "expected a rate of at least 1K (bytes per second, with K, M or G), "
                                           "got '" + v + "'");
                   }
               }),
        toggle("--no-space-check", "fetch even when the files do not fit the free space", &O::noSpaceCheck),
        toggle("--no-sync", "do not flush the fetched files to the disk at the end of the run", &O::noSync),
        valued("--lock-timeout", 0, "SECONDS",
               "wait at most this long for a download directory another run uses (default: no limit)",
               [](O& o, const std::string& v, const std::string& f) {
                   // 0 means not to wait at all, the value --no-wait stores. Both flags write the
                   // same field, so the one applied later counts.
                   o.lockTimeout = parseInteger(f, v, 0, 86400 * 7);
               }),
        {"--no-wait", 0, FlagValue::None, nullptr,
         "give up at once when another run uses the download directory (exit 75)",
         [](O& o, const std::string&, const std::string&) { o.lockTimeout = 0; }},
        text("--submitter-name", 0, "NAME", "submitter name; used by the orv service only (quillon ignores it)",
             &O::submitterName),
        text("--submitter-version", 0, "VERSION",
             "submitter version; used by the orv service only (quillon ignores it)", &O::submitterVersion),
        text("--subject-version", 0, "VERSION",
             "subject version (default 5.20); used by the orv service only (quillon ignores it)",
             &O::subjectVersion),
        heading("Output"),
        text("--json", 0, "FILE", "write the results as JSON to FILE (- for standard output)", &O::jsonFile),
        valued("--progress", 0, "MODE", "auto (default: live on a terminal), live or plain", setProgress),
        toggle("--quiet", 'q', "nothing when the run succeeds; errors on standard error", &O::quiet),
        toggle("--list-os", "list the operating-system names and exit", &O::listOs),
        toggle("--help", 'h', "show this help and exit", &O::help),
        refused("--proxy-password", "--proxy-password-env or --proxy-password-file"),
        refused("--preview-password", "--preview-password-env or --preview-password-file"),
        refused("--password", "the --*-password-env or --*-password-file flags"),
    };
    // Beside --quiet, in the help's Output section.
    const auto quiet = std::find_if(rows.begin(), rows.end(), [](const Flag& f) {
        // The null test has to come first: headings have no name, and making a std::string from a
        // null pointer is undefined.
        return f.name != nullptr && std::string(f.name) == "--quiet";
    });
    const std::vector<Flag> log = {
        verboseFlag<O>(&O::log, "the run's steps on standard error; -vv also the library's trace"),
        logFileFlag<O>(&O::log)};
    // quiet points into rows, so nothing may be added to rows between the search and this insert.
    // The --quiet row has to exist as well: if the search ended at rows.end(), quiet + 1 would lie
    // outside the vector.
    rows.insert(quiet + 1, log.begin(), log.end());
    return rows;
    }();
    return table;
}

namespace {

// Allows one source at most for a password and demands a user to go with it. Only the fields of
// the given SecretSource count; a password in the default variable is not looked at, so having
// that set without a user is no mistake.
void requireUserFor(const SecretSource& secret, const std::string& user, const char* envFlag,
                    const char* fileFlag, const char* userWhere)
{
    if (!secret.environmentVariable.empty() && !secret.file.empty())
        throw UsageError(fileFlag, std::string("give either ") + envFlag + " or " + fileFlag);
    // Null when neither flag was given; a missing user name is then fine. Otherwise it is the flag
    // the message blames.
    const char* given = !secret.environmentVariable.empty() ? envFlag : !secret.file.empty() ? fileFlag : nullptr;
    if (given != nullptr && user.empty())
        throw UsageError(given, std::string("needs a user name in ") + userWhere);
}

// Without a machine type, operating system, fix ID or serial number the
// query asks for everything the service has: only when --all says so.
void checkWholeCatalog(const AcquireOptions& o)
{
    // Only these four lists narrow the query. --category, --latest and the package filters do not
    // count, so --latest on its own still needs --all.
    const bool narrowed =
        !o.machineTypes.empty() || !o.operatingSystems.empty() || !o.fixIds.empty() || !o.serialNumbers.empty();
    if (!narrowed && !o.all)
        throw UsageError("--all", "needed to ask for the whole catalog; else name what to look for with -m, -o, -f "
                                  "or -s");
    if (narrowed && o.all) throw UsageError("--all", "asks for the whole catalog: give it without -m, -o, -f or -s");
}

}  // namespace

// Runs after the whole line is read, because flags may come in any order. It also changes the
// options: it settles the service's location and drops a configured proxy CA file that has no
// proxy to serve.
void checkAcquireCombinations(AcquireOptions& o)
{
    resolveServiceUrl(o);
    // No proxy counts as a proxy without a user, so --proxy-password-env without --proxy is
    // refused with the hint about user@host.
    std::string proxyUser = o.proxy ? o.proxy->user : std::string();
    requireUserFor(o.proxyPassword, proxyUser, "--proxy-password-env", "--proxy-password-file",
                   "--proxy (user@host)");
    requireUserFor(o.previewPassword, o.previewUser, "--preview-password-env",
                   "--preview-password-file", "--preview-user");
    // An empty name would make the library ask for every system.
    for (const auto& os : o.operatingSystems)
        if (serviceOsName(o.service, os).empty())
            throw UsageError("--os", "'" + operatingSystemLabel(os) + "' names no operating system the " +
                                         serviceName(o.service) + " service knows (see --list-os)");
    // The file's proxy CA file serves a proxy of the file or of --proxy;
    // without either it serves nothing.
    if (!o.proxy && !o.proxyCaFile.empty() && !o.proxyCaFileOrigin.empty()) {
        // Dropped without a word, since nobody asked for it on this command line; the next test
        // then finds no file and passes. A file from --proxy-ca-file has an empty origin, skips
        // this block and is refused there.
        o.proxyCaFile.clear();
        o.proxyCaFileOrigin.clear();
    }
    if (!o.proxy && !o.proxyCaFile.empty()) throw UsageError("--proxy-ca-file", "needs --proxy");
    if (!o.proxy && o.proxyInsecure) throw UsageError("--proxy-insecure", "needs --proxy");
    // A cron line with both is a mistake either way: say so rather than
    // guess which one was meant.
    if (o.quiet && o.log.verbosity > 0) throw UsageError("--verbose", "contradicts --quiet: give one of them");
    // Comes last, so a line with one of the mistakes above is told about that one first.
    checkWholeCatalog(o);
}

// Takes plain decimal digits only, so a sign, a blank or a unit is refused, while leading zeros
// are fine: "007" gives 7. Both bounds are allowed: from 1 to 20, "20" passes and "21" throws.
long parseInteger(const std::string& flag, const std::string& value, long low, long high)
{
    // Nine digits at most: 999999999 still fits a 32-bit long, so stol below cannot throw for a
    // value out of range. A high bound above that could not be reached.
    bool digits = !value.empty() && value.size() < 10;
    for (unsigned char c : value) digits = digits && std::isdigit(c);
    // The -1 is only a filler; digits being false is what refuses the value, whatever the range.
    long number = digits ? std::stol(value) : -1;
    if (!digits || number < low || number > high)
        throw UsageError(flag, "expected a whole number from " + std::to_string(low) + " to " +
                                   std::to_string(high) + ", got '" + value + "'");
    return number;
}

// Has to run before the flags are applied, which then overwrite what it stored. Most settings are
// copied only when the file has them, so that the defaults stay otherwise.
void applyToolConfig(AcquireOptions& o, const ToolConfig& c)
{
    if (c.downloadDirectory) o.downloadDirectory = c.downloadDirectory.value;
    if (c.proxy) o.proxy = c.proxy.value;
    if (c.caFile) {
        o.caFile = c.caFile.value;
        // Says where the value came from, for messages about a bad file: the origin followed by
        // the key.
        o.caFileOrigin = c.caFile.origin + ": ACQUIRE_CA_FILE";
    }
    if (c.proxyCaFile) {
        o.proxyCaFile = c.proxyCaFile.value;
        // More than wording here: a non-empty origin is how checkAcquireCombinations tells a
        // configured file, which it may drop, from one given by flag.
        o.proxyCaFileOrigin = c.proxyCaFile.origin + ": ACQUIRE_PROXY_CA_FILE";
    }
    // With ACQUIRE_THREAD_NUM set, the file's number is left out, so that the variable wins over
    // the file. --threads still overrides both, as it is stored later.
    if (c.workers && std::getenv("ACQUIRE_THREAD_NUM") == nullptr) o.threads = c.workers.value;
    if (c.limitRate) o.limitRate = c.limitRate.value;
    if (c.lockTimeout) o.lockTimeout = c.lockTimeout.value;
    // Kept apart from serviceUrl and orvCatalog because the service is not known until the flags
    // are read; resolveServiceUrl takes the one that fits, and only when no flag gave a location.
    o.configServiceUrl = c.serverUrl.value;
    o.configOrvCatalog = c.orvCatalog.value;
}

// The order matters: configuration, flags, then checks. The options it returns for a run have
// their service location settled, but that one exists at all is left to requireConfiguredService.
AcquireOptions parseAcquireOptions(const std::vector<std::string>& args, const ToolConfig& config)
{
    AcquireOptions options;
    applyToolConfig(options, config);
    parseCommandFlags<AcquireOptions>(
        args, acquireFlags(), options,
        [](const std::string& operand) { throw UsageError(operand, "unexpected argument"); },
        "zevavoruri acquire --help");
    // Returns ahead of the checks, so the help and the list of systems can be had with an
    // incomplete command line or a configuration that requireUsable would refuse.
    if (options.help || options.listOs) return options;
    requireUsable(config);
    checkAcquireCombinations(options);
    return options;
}

AcquireOptions parseAcquireOptions(const std::vector<std::string>& args)
{
    return parseAcquireOptions(args, ToolConfig());
}

// Not part of parsing: runAcquisition calls it before it reads passwords or creates directories.
// It expects options that resolveServiceUrl has been through, since it looks only at the field of
// the chosen service.
void requireConfiguredService(const AcquireOptions& o)
{
    if (o.service == SERVER_ORV) {
        // One of the three is enough. TEST_FSP counts as soon as it exists, even when empty, just
        // as in resolveServiceUrl.
        if (!o.orvCatalog.empty() || std::getenv("TEST_FSP") != nullptr ||
            !AcquireManager::BuiltInServiceLocation(SERVER_ORV).empty())
            return;
        throw UsageError("--orv-catalog", "required: no orv catalog is configured; or set ACQUIRE_ORV_CATALOG in " +
                                              configFileDescription() + ", or TEST_FSP");
    }
    // No environment variable is consulted for quillon: the location comes from the flag, the
    // configuration file or the library's built-in one.
    if (!o.serviceUrl.empty() || !AcquireManager::BuiltInServiceLocation(SERVER_QUILLON).empty()) return;
    throw UsageError("--service-url", "required: no Quillon service is configured; or set ACQUIRE_SERVER_URL in " +
                                          configFileDescription());
}

std::vector<std::string> acquireFlagNames()
{
    return listedFlagNames(acquireFlags());
}

// The middle part comes from the flag table, so a new row shows up there by itself. The paragraphs
// around it are written by hand and have to follow changes in behaviour.
std::string acquireHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri acquire [options]\n"
           "\n"
        << helpParagraph(std::string("Asks the update service for the packages that apply, downloads them into the "
                                     "download directory, verifies their SHA-1 and prints a summary.\n"
                                     "Name what to look for with -m, -o, -f or -s; --all asks for the whole "
                                     "catalog. Repeatable flags build lists. Passwords are never taken on the "
                                     "command line: they come from the variable or file named by the "
                                     "--*-password-* flags, else from ") +
                         kProxyPasswordVariable + " / " + kPreviewPasswordVariable +
                         ", else from a prompt on the terminal.\n"
                         "Switches bundle (-vv), short flags take their value attached (-m7X06) or next, "
                         "long ones after = (--os=NAME) or next; -- ends the flags.");
    out << flagTableHelp(acquireFlags());
    // Two of the codes come from their constants; the others are typed into the text and have to
    // be kept in step. The last three are 128 plus the signal's number, as runAcquisition returns
    // them: 2 for SIGINT gives 130, 15 for SIGTERM 143, 1 for SIGHUP 129.
    out << "\n"
        << helpParagraph("Exit status: the run result code of the acquisition (0 success, 1 a file could "
                         "not be stored, 3 no applicable updates, 4 no package for the fix IDs, 5 downloads "
                         "failed, 9 the query failed, 10 success but some fix IDs were not found, 11 a "
                         "certificate problem); " +
                         std::to_string(kExitUsage) + " a bad command line; " + std::to_string(kExitCannotCreate) +
                         " the download directory, the JSON file or the log file could not be created; 130, 143 "
                         "or 129 "
                         "interrupted by SIGINT, SIGTERM or SIGHUP (the files being fetched are removed, those "
                         "fetched in full kept, and an earlier JSON report is left as it was).");
    return out.str();
}

// Gives a name that --service accepts. Any value other than SERVER_ORV reads as quillon, so a
// third service would need a case of its own.
const char* serviceName(TargetServerType service)
{
    return service == SERVER_ORV ? "orv" : "quillon";
}

const char* updateTypeName(UpdatesType type)
{
    // The names are those --update-type takes. The default branch covers UPDATES_REGULAR and any
    // value not listed, so a new type without its own case would show as regular.
    switch (type) {
    case UPDATES_TOOLS: return "tools";
    case UPDATES_ESXI: return "esxi";
    default: return "regular";
    }
}

}  // namespace zvcli
