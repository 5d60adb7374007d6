/*
 * Turns the arguments after "remote" into a checked RemoteOptions, or throws UsageError naming the
 * flag or operand at fault. Two static tables drive it: the operations, which fix how many
 * operands are accepted, and the flags, whose apply functions write straight into the options.
 * parseRemoteOptions first applies the flags and collects the operands, then picks the operation,
 * then runs the checks that compare options with each other and with the URL's scheme. The help
 * text and the lists of names are built from the same tables. The URL helpers parse with the same
 * rules as the checks, so a URL accepted here can be split again later.
 */
#include "remoteOptions.hpp"

#include "cliOptions.hpp"
#include "helpLayout.hpp"
#include "urlPassword.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

namespace zvcli {
namespace {

// One row of the operations table. A non-null second makes a third operand required, unless
// secondOptional is set; the text itself is used for the help and the error message.
struct Operation {
    const char* name;
    const char* second;  // what the second argument is; null when there is none
    const char* help;
    // The brackets in "[FILE|DIR/]" are for the reader of the help; this flag is what lets "get
    // URL" pass without a third operand.
    bool secondOptional = false;
};

// The table is a function-local static, built on first use and kept until the program ends, so the
// pointers findOperation hands out stay valid. Its order is the order of the help and of
// remoteOperationNames.
const std::vector<Operation>& operations()
{
    static const std::vector<Operation> ops = {
        {"ls", nullptr, "list a directory, one entry per line (-l: with sizes and times)"},
        {"size", nullptr, "print a file's size in bytes"},
        {"exists", nullptr, "exit 0 when the file exists, 1 when it does not"},
        {"rm", nullptr, "delete a file (never a directory)"},
        {"rmdir", nullptr, "delete an empty directory (WebDAV: --recursive for a full one)"},
        {"mv", "URL", "rename or move a file on the same server; an existing target is kept unless --force"},
        {"mkdir", nullptr, "create a directory (SFTP)"},
        {"get", "[FILE|DIR/]", "download to FILE (- for standard output; default: the remote name here)", true},
        {"put", "FILE", "upload FILE to the URL; the size on the server is checked"},
    };
    return ops;
}

// Exact, case-sensitive match: "ls" is found, "LS" gives null, which parseRemoteOptions reports as
// an unknown operation.
const Operation* findOperation(const std::string& name)
{
    for (const Operation& op : operations()) {
        if (name == op.name) return &op;
    }
    return nullptr;
}

using Flag = CommandFlag<RemoteOptions>;
using Apply = decltype(Flag::apply);

// Builds a flag that takes a value. The 0 means there is no short form, which remoteHelpText also
// tests before it prints one.
Flag valued(const char* name, const char* valueName, const char* help, Apply apply)
{
    return {name, 0, FlagValue::Required, valueName, help, std::move(apply)};
}

// A flag whose value goes unchanged into one string member, named by a pointer to member. Flags
// that fill a nested struct or convert their value use valued with their own lambda.
Flag text(const char* name, const char* valueName, const char* help, std::string RemoteOptions::*member)
{
    // The member pointer is captured by value, since the lambda lives on in the static table after
    // this call has returned.
    return valued(name, valueName, help,
                  [member](RemoteOptions& o, const std::string& v, const std::string&) { o.*member = v; });
}

// A flag without a value. It can set its member to true but not back to false, so the default in
// RemoteOptions has to be false.
Flag toggle(const char* name, char shortName, const char* help, bool RemoteOptions::*member)
{
    return {name, shortName, FlagValue::None, nullptr, help,
            [member](RemoteOptions& o, const std::string&, const std::string&) { o.*member = true; }};
}

// Puts a password flag into the table just to reject it with a hint at the accepted flags, instead
// of leaving it an unknown name. Its null help keeps it out of remoteHelpText. The lambda keeps
// the bare pointer, so instead must be a string literal or live as long as the table.
Flag refused(const char* name, const char* instead)
{
    return {name, 0, FlagValue::Refused, nullptr, nullptr,
            [instead](RemoteOptions&, const std::string&, const std::string& flag) {
                throw UsageError(flag, std::string("passwords are not taken on the command line; use ") + instead);
            }};
}

// Apply functions look at one flag at a time. Rules that involve two flags, the operation or the
// URL belong in checkOptions, which runs once the whole command line has been read. The order of
// the rows is the order of the help.
const std::vector<Flag>& flags()
{
    static const std::vector<Flag> all = {
        text("--user", "U", "log in as U (else the URL's user, if any)", &RemoteOptions::user),
        valued("--password-env", "VAR", "read the password from the environment variable VAR",
               [](RemoteOptions& o, const std::string& v, const std::string&) { o.password.environmentVariable = v; }),
        valued("--password-file", "F", "read the password from the first line of file F",
               [](RemoteOptions& o, const std::string& v, const std::string&) { o.password.file = v; }),
        text("--key", "FILE", "SFTP: log in with the private key in FILE (FILE.pub beside it, if any)",
             &RemoteOptions::key),
        valued("--key-passphrase-env", "VAR", "the key's passphrase from the environment variable VAR",
               [](RemoteOptions& o, const std::string& v, const std::string&) {
                   o.keyPassphrase.environmentVariable = v;
               }),
        valued("--key-passphrase-file", "F", "the key's passphrase from the first line of file F",
               [](RemoteOptions& o, const std::string& v, const std::string&) { o.keyPassphrase.file = v; }),
        toggle("--agent", 0, "SFTP: log in with the keys ssh-agent holds (SSH_AUTH_SOCK)", &RemoteOptions::agent),
        text("--known-hosts", "FILE", "check SSH servers against FILE (default ~/.ssh/known_hosts)",
             &RemoteOptions::knownHosts),
        text("--ca-file", "F", "trust the CA certificates in F for HTTPS", &RemoteOptions::caFile),
        toggle("--insecure", 0, "do not verify the HTTPS server's certificate", &RemoteOptions::insecure),
        valued("--proxy", "URL", "go through the proxy [scheme://][user@]host[:port]",
               [](RemoteOptions& o, const std::string& v, const std::string& flag) {
                   // parseProxyUrl knows nothing of flags, so its error is rethrown as a
                   // UsageError that names the flag the user wrote.
                   try {
                       o.proxy = parseProxyUrl(v);
                   } catch (const std::invalid_argument& e) {
                       throw UsageError(flag, e.what());
                   }
               }),
        valued("--proxy-password-env", "VAR", "the proxy user's password from the environment variable VAR",
               [](RemoteOptions& o, const std::string& v, const std::string&) {
                   o.proxyPassword.environmentVariable = v;
               }),
        valued("--proxy-password-file", "F", "the proxy user's password from the first line of file F",
               [](RemoteOptions& o, const std::string& v, const std::string&) { o.proxyPassword.file = v; }),
        toggle("--long", 'l', "ls: the server's long listing, with sizes and times", &RemoteOptions::longListing),
        toggle("--recursive", 0, "rmdir over WebDAV: also a directory that is not empty, with all in it",
               &RemoteOptions::recursive),
        toggle("--force", 0, "mv: replace the target when it exists", &RemoteOptions::force),
        text("--json", "FILE", "also write the result as JSON to FILE (- for standard output)",
             &RemoteOptions::jsonFile),
        logFileFlag<RemoteOptions>(&RemoteOptions::log),
        toggle("--help", 'h', "show this help", &RemoteOptions::help),
        refused("--password", "--password-env or --password-file"),
        refused("--proxy-password", "--proxy-password-env or --proxy-password-file"),
        refused("--key-passphrase", "--key-passphrase-env or --key-passphrase-file"),
    };
    return all;
}

// A secret may come from one place. Giving both --password-env and --password-file is refused
// here, so later code can take whichever member is not empty without a rule of precedence.
void checkSecret(const SecretSource& secret, const char* envFlag, const char* fileFlag)
{
    if (!secret.environmentVariable.empty() && !secret.file.empty()) {
        throw UsageError(fileFlag, std::string("give either ") + envFlag + " or " + fileFlag);
    }
}

// Shared by checkUrl and remoteUrlParts. If the two used different rules, a URL could pass the
// check and then come back from remoteUrlParts with empty parts.
const zvurl::UrlRules& remoteRules()
{
    static const zvurl::UrlRules rules{{"sftp", "ftp", "http", "https"}, ""};
    return rules;
}

// Checks one URL operand; what is the name the error shows, "URL" or "second URL".
void checkUrl(const std::string& url, const char* what)
{
    const char* const instead = "--password-env or --password-file";
    // Comes before the parser, so that a URL it finds with a password is refused for that reason,
    // and not with the parser's message about some other defect.
    refusePasswordInUrl(url, what, instead);
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(url, remoteRules(), parts, why)) {
        throw UsageError(what, why);
    }
    // Second test for a password, this time on what the parser itself found in the URL.
    if (parts.hasPassword) throw UsageError(what, passwordRefusal(instead));
}

// True when the secret has a source, either a variable or a file; the secret itself is not read
// here.
bool given(const SecretSource& s) { return !s.environmentVariable.empty() || !s.file.empty(); }

// Checks how the login flags fit together and fit the scheme. It relies on checkOptions having run
// checkSecret and checkUrl before: the scheme is then known, and at most one source of each secret
// is set.
void checkLoginFlags(const RemoteOptions& o)
{
    const std::string scheme = urlScheme(o.url);
    // From here on at most one of key and agent is set, so the tests of o.agent below are enough
    // to name the flag that was given.
    if (!o.key.empty() && o.agent) throw UsageError("--agent", "give either --key or --agent");
    if ((!o.key.empty() || o.agent) && scheme != "sftp") {
        throw UsageError(o.agent ? "--agent" : "--key", "available for sftp:// URLs only");
    }
    // A passphrase unlocks a key file, so it is refused without --key, and with --agent too,
    // because --agent excludes --key. As one source at most is set, the file test tells which flag
    // to name.
    if (given(o.keyPassphrase) && o.key.empty()) {
        throw UsageError(!o.keyPassphrase.file.empty() ? "--key-passphrase-file" : "--key-passphrase-env",
                         "needs --key");
    }
    // Key and agent logins use no password. Refusing one is clearer than ignoring it; a key's
    // passphrase has its own flags and is not affected.
    if ((!o.key.empty() || o.agent) && given(o.password)) {
        throw UsageError(!o.password.file.empty() ? "--password-file" : "--password-env",
                         std::string("no password is used with ") + (o.agent ? "--agent" : "--key"));
    }
}

// Ties --long, --recursive and --force to their operation and, for the last two, to the scheme.
// The operation is tested first, so "ls --recursive" on an sftp URL is told "only for rmdir" and
// not about WebDAV.
void checkOperationFlags(const RemoteOptions& o)
{
    const std::string scheme = urlScheme(o.url);
    if (o.longListing && o.command != "ls") throw UsageError("--long", "only for ls");
    if (o.recursive && o.command != "rmdir") throw UsageError("--recursive", "only for rmdir");
    if (o.recursive && scheme != "http" && scheme != "https") {
        throw UsageError("--recursive", "available for http:// and https:// (WebDAV) URLs only");
    }
    if (o.force && o.command != "mv") throw UsageError("--force", "only for mv");
    if (o.force && scheme == "sftp") throw UsageError("--force", "an SFTP server does not replace a file; remove the target first");
}

// The order matters: secrets are checked for double sources first, then the URLs, and the two
// scheme-dependent checks come last because they need a URL that parses.
void checkOptions(const RemoteOptions& o)
{
    checkSecret(o.password, "--password-env", "--password-file");
    checkSecret(o.proxyPassword, "--proxy-password-env", "--proxy-password-file");
    const bool proxySecret = !o.proxyPassword.environmentVariable.empty() || !o.proxyPassword.file.empty();
    // A proxy password without a user has nobody to log in as: --proxy host:3128 with
    // --proxy-password-env VAR is refused, --proxy user@host:3128 passes.
    if (proxySecret && (!o.proxy || o.proxy->user.empty())) {
        throw UsageError(!o.proxyPassword.file.empty() ? "--proxy-password-file" : "--proxy-password-env",
                         "needs a user name in --proxy (user@host)");
    }
    checkSecret(o.keyPassphrase, "--key-passphrase-env", "--key-passphrase-file");
    checkUrl(o.url, "URL");
    if (o.command == "mv") {
        // Must come before the comparison below, where an unreadable URL would turn into empty
        // parts and be reported as another server instead of as a bad URL.
        checkUrl(o.second, "second URL");
        // A rename happens on one server: the request goes to the first
        // URL's server whatever the second names.
        if (urlScheme(o.second) != urlScheme(o.url) || urlServer(o.second) != urlServer(o.url)) {
            throw UsageError("second URL", "must name the same server as the first (" + urlScheme(o.url) + "://" +
                                               urlServer(o.url) + "); a file cannot be moved between servers");
        }
    }
    checkLoginFlags(o);
    checkOperationFlags(o);
}

}  // namespace

// Does not throw: on failure a fresh, empty UrlParts is returned, not whatever the parser left in
// parts.
zvurl::UrlParts remoteUrlParts(const std::string& url)
{
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(url, remoteRules(), parts, why)) return zvurl::UrlParts();
    return parts;
}

std::string urlScheme(const std::string& url)
{
    return remoteUrlParts(url).scheme;
}

std::string urlServer(const std::string& url)
{
    return remoteUrlParts(url).server();
}

// Takes its argument by value and changes that copy. The lambda's unsigned char matters because
// std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
// be.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads flags, then operands, then checks the combination. Nothing is returned half checked except
// when help is asked for.
RemoteOptions parseRemoteOptions(const std::vector<std::string>& args)
{
    RemoteOptions options;
    std::vector<std::string> positional;
    parseCommandFlags<RemoteOptions>(
        args, flags(), options, [&](const std::string& operand) { positional.push_back(operand); },
        "zevavoruri remote --help");
    // Leaves before the operands are looked at, so "remote --help" works alone. The command and
    // URL are then empty, and the caller must test help before using them.
    if (options.help) return options;
    if (positional.empty()) throw UsageError("remote", "needs an operation (see 'zevavoruri remote --help')");
    const Operation* op = findOperation(positional[0]);
    if (op == nullptr) throw UsageError(positional[0], "unknown operation (see 'zevavoruri remote --help')");
    // Counts include the operation itself. "mv A B" has 3 of 3; "ls A B" has 3 where 2 are wanted
    // and is refused; "get A" has 2 of 3 and passes through fewerAllowed, leaving second empty;
    // "get" alone has 1 and fails.
    const std::size_t wanted = op->second != nullptr ? 3 : 2;
    const bool fewerAllowed = op->secondOptional && positional.size() == 2;
    if (positional.size() != wanted && !fewerAllowed) {
        throw UsageError(op->name, std::string("expects URL") + (op->second ? std::string(" ") + op->second : ""));
    }
    options.command = op->name;
    options.url = positional[1];
    if (positional.size() == 3) options.second = positional[2];
    checkOptions(options);
    return options;
}

std::vector<std::string> remoteFlagNames()
{
    return listedFlagNames(flags());
}

std::vector<std::string> remoteOperationNames()
{
    std::vector<std::string> names;
    for (const Operation& op : operations()) names.push_back(op.name);
    return names;
}

// Operations and options come from the tables, so a new row shows up by itself. The closing text
// on passwords and exit statuses is written by hand and has to be kept in step with the constants.
std::string remoteHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri remote OPERATION URL [URL|FILE] [options]\n\n"
        << "Operations:\n";
    for (const Operation& op : operations()) {
        // Gives "ls URL" or "get URL [FILE|DIR/]".
        std::string head = std::string(op.name) + " URL" + (op.second ? std::string(" ") + op.second : "");
        out << helpRow(head, op.help, 24);
    }
    out << "\nOptions:\n";
    for (const Flag& flag : flags()) {
        // Leaves out the refused password flags, which have no help text to print.
        if (flag.help == nullptr) continue;
        // The short form goes in front when there is one: "-l, --long", but "--user U".
        std::string head = flag.shortName != 0 ? std::string("-") + flag.shortName + ", " : std::string();
        head += std::string(flag.name) + (flag.valueName ? std::string(" ") + flag.valueName : "");
        out << helpRow(head, flag.help, 32);
    }
    out << "\n"
        << helpParagraph(std::string("URLs are sftp://, ftp://, http:// or https://. Passwords are never taken on the "
                                     "command line, also not inside a URL: they come from --password-env, "
                                     "--password-file, the variable ") +
                         kRemotePasswordVariable + " or a prompt on the terminal (proxy: " + kProxyPasswordVariable +
                         ").\n\n"
                         "Exit status: 0 done (exists: found), 1 exists: not found, 2 the operation failed "
                         "(libcurl's error text is printed), 64 bad command line, 66 put: FILE cannot be read, "
                         "73 get: FILE cannot be written, or --json FILE or the log file cannot be created.");
    return out.str();
}

}  // namespace zvcli
