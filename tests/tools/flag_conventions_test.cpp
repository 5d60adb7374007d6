// The command-line conventions of every command (bundling, attached values,
// "=", "--", prefixes, suggestions, missing values), the refusal of a bare
// acquisition, --version and -h, and the manual page and bash completion
// that describe the same flags.
#include "cliOptions.hpp"
#include "mirrorOptions.hpp"
#include "remoteOptions.hpp"
#include "serveOptions.hpp"
#include "testConnectionOptions.hpp"
#include "verifyCommand.hpp"
#include "toolTestSupport.hpp"

#include "tempDir.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/crypto.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zvtooltest::runProgram;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

// Items are separated by a comma without a space, and an empty list gives "". So {"A", "B"}
// becomes "A,B", the form the expected texts below use for repeated flags.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

// What a parse set, as a short line: only what differs from the defaults.
std::string acquireSummary(const zvcli::AcquireOptions& o)
{
    // Each field that is set writes a space and then its text, in the order of these lines and not
    // in the order of the command line. An expected text has to follow this order: "-vv -m A" is
    // "m=A vv", since the machine types are written first. A new field needs its place here and in
    // the rows that set it.
    std::ostringstream out;
    if (!o.machineTypes.empty()) out << " m=" << joined(o.machineTypes);
    // Only the number of systems is shown, so a row such as "--os=RHEL 7 x64 -o 209:1" checks that
    // two were taken ("os=2"), not which two.
    if (!o.operatingSystems.empty()) out << " os=" << o.operatingSystems.size();
    if (!o.fixIds.empty()) out << " f=" << joined(o.fixIds);
    if (!o.serialNumbers.empty()) out << " s=" << joined(o.serialNumbers);
    if (!o.countryCodes.empty()) out << " c=" << joined(o.countryCodes);
    if (o.downloadDirectory != ".") out << " d=" << o.downloadDirectory;
    // 0 stands for a thread count that was not given. The flag itself takes 1 to 20, so no
    // accepted value is hidden by this test.
    if (o.threads != 0) out << " j=" << o.threads;
    if (!o.jsonFile.empty()) out << " json=" << o.jsonFile;
    if (o.service == Korvex::SERVER_ORV) out << " orv";
    if (o.report) out << " report";
    if (o.quiet) out << " q";
    // One 'v' per level, so a verbosity of 2 reads "vv". The test for more than 0 also keeps a
    // negative number from being turned into a huge string length.
    if (o.log.verbosity > 0) out << " " << std::string(o.log.verbosity, 'v');
    if (!o.log.file.empty()) out << " log=" << o.log.file;
    if (o.insecure) out << " insecure";
    if (o.all) out << " all";
    if (o.help) out << " help";
    const std::string text = out.str();
    // Drops the space the first field wrote. The empty text is returned as it is, because
    // substr(1) on an empty string throws std::out_of_range.
    return text.empty() ? text : text.substr(1);
}

std::string remoteSummary(const zvcli::RemoteOptions& o)
{
    if (o.help) return "help";
    std::ostringstream out;
    out << o.command << ' ' << o.url;
    if (!o.second.empty()) out << ' ' << o.second;
    if (!o.user.empty()) out << " user=" << o.user;
    if (!o.knownHosts.empty()) out << " known-hosts=" << o.knownHosts;
    if (o.insecure) out << " insecure";
    if (!o.jsonFile.empty()) out << " json=" << o.jsonFile;
    return out.str();
}

// Built like acquireSummary: each part brings its own leading space and the first one is cut at
// the end. A target that is neither of the two named services writes nothing, which is how the
// rows with --url or --proxy alone show no "service=".
std::string testConnectionSummary(const zvcli::TestConnectionOptions& o)
{
    std::ostringstream out;
    if (o.target == zvcli::ConnectionTarget::Quillon) out << " service=quillon";
    if (o.target == zvcli::ConnectionTarget::Orv) out << " service=orv";
    if (!o.url.empty()) out << " url=" << o.url;
    if (o.proxy) out << " proxy=" << o.proxy->host;
    if (o.insecure) out << " insecure";
    // The file is taken from where the tool was started: its name is what
    // the flag gave.
    if (!o.caFile.empty()) out << " ca=" << std::filesystem::path(o.caFile).filename().string();
    if (o.help) out << " help";
    const std::string text = out.str();
    return text.empty() ? text : text.substr(1);
}

// The summary of the parse, or "error: " and the usage error's text.
template <typename Parse, typename Summary>
std::string outcome(Parse parse, Summary summary, const std::vector<std::string>& args)
{
    // Only a UsageError becomes text that a table can expect. Another exception passes through to
    // GoogleTest, which reports it as a failure of the test, so an unforeseen error cannot be
    // mistaken for a refusal of the flags.
    try {
        return summary(parse(args));
    } catch (const zvcli::UsageError& e) {
        return std::string("error: ") + e.what();
    }
}

// One row of a table: the arguments as the parser gets them, without the program's name and the
// command's, and the text that outcome has to give for them. That is either a summary or "error: "
// with the full message, so changing the wording of a message means changing its rows.
struct ParseCase {
    std::vector<std::string> args;
    std::string expected;
};

// Runs each row through the given function. EXPECT_EQ lets the loop go on after a mismatch, so one
// run shows all rows that differ, and the trace adds the arguments of the row to each failure.
void checkTable(const std::vector<ParseCase>& cases, const std::function<std::string(const std::vector<std::string>&)>& run)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run(c.args), c.expected);
    }
}

// The end of the message for an unknown flag when no known flag is close enough to suggest. It is
// a std::string and not a literal, so that the rows can join it to a literal with +.
const std::string kAcquireHelp = "(see 'zevavoruri acquire --help')";

// The parser is called directly here, without starting the tool. In a bundle, the first short flag
// that takes a value gets the rest of the word: "-vvm7X06" is -v, -v and -m with "7X06". An
// unknown letter is named alone, so "-qxv" complains of "-x". A unique prefix is reported under
// its full name ("--mach" without a value gives "--machine-type: needs a value"), while an
// ambiguous one is quoted as typed.
TEST(FlagConventions, Acquire)
{
    checkTable(
        {
            // Bundled switches, a value attached to the last short flag.
            {{"-vv", "-m", "A"}, "m=A vv"},
            {{"-vvm7X06", "--log-file=/var/log/zv"}, "m=7X06 vv log=/var/log/zv"},
            {{"-qv", "-m", "A"}, "error: --verbose: contradicts --quiet: give one of them"},
            {{"-m7X06", "-j4", "-fID", "-s7X06:S1", "-cUS"}, "m=7X06 f=ID s=7X06:S1 c=US j=4"},
            {{"-qd", "/srv/u", "-m", "A"}, "m=A d=/srv/u q"},
            // Long flags: "=" or the next argument, and unique prefixes.
            {{"--machine-type=A", "--machine-type", "B", "--json=r.json"}, "m=A,B json=r.json"},
            {{"--mach", "A", "--thr=3", "--service", "orv"}, "m=A j=3 orv"},
            {{"--serv", "orv"}, "error: --serv: ambiguous; did you mean --service or --service-url?"},
            {{"--os=RHEL 7 x64", "-o", "209:1"}, "os=2"},
            // A value is taken as it is, also when it looks like a flag.
            {{"-d", "-q", "-m", "A"}, "m=A d=-q"},
            {{"--json", "-", "-m", "A"}, "m=A json=-"},
            {{"-m", "A", "--threads", "-1"}, "error: --threads: expected a whole number from 1 to 20, got '-1'"},
            // "--" ends the flags; what follows is an operand, which acquire has none of.
            {{"-m", "A", "--", "-q"}, "error: -q: unexpected argument"},
            {{"-m", "A", "stray"}, "error: stray: unexpected argument"},
            // Mistyped long flags: the nearest one when it is close, a swap
            // of two letters included; else the help.
            {{"--machne-type", "A"}, "error: --machne-type: unknown flag; did you mean --machine-type?"},
            {{"--fixid=x"}, "error: --fixid: unknown flag; did you mean --fix-id?"},
            {{"--dowload-dir", "x"}, "error: --dowload-dir: unknown flag; did you mean --download-dir?"},
            {{"--vrebose"}, "error: --vrebose: unknown flag; did you mean --verbose?"},
            {{"--colour"}, "error: --colour: unknown flag " + kAcquireHelp},
            {{"--x"}, "error: --x: unknown flag " + kAcquireHelp},
            {{"--no"}, "error: --no: ambiguous; did you mean --no-supersede, --no-data, --no-metadata, "
                       "--no-prerequisites, --no-resume, --no-space-check, --no-sync or --no-wait?"},
            // Unknown short flags, alone and inside a bundle.
            {{"-x"}, "error: -x: unknown flag " + kAcquireHelp},
            {{"-qxv", "-m", "A"}, "error: -x: unknown flag " + kAcquireHelp},
            // Missing and empty values, values given to switches.
            {{"-m"}, "error: -m: needs a value"},
            {{"-q", "--machine-type"}, "error: --machine-type: needs a value"},
            {{"--mach"}, "error: --machine-type: needs a value"},
            {{"-m", ""}, "error: -m: empty value"},
            {{"--os="}, "error: --os: empty value"},
            {{"--quiet=yes", "-m", "A"}, "error: --quiet: takes no value"},
            // The whole catalog only on purpose.
            {{}, "error: --all: needed to ask for the whole catalog; else name what to look for with -m, -o, -f "
                 "or -s"},
            {{"-c", "US", "--report"}, "error: --all: needed to ask for the whole catalog; else name what to look "
                                       "for with -m, -o, -f or -s"},
            {{"--all", "--report"}, "report all"},
            {{"--all", "-s", "S1"}, "error: --all: asks for the whole catalog: give it without -m, -o, -f or -s"},
            {{"-m", "all"}, "m=all"},
            // Help and the list need nothing else.
            {{"-h"}, "help"},
            {{"-qh"}, "q help"},
            // Passwords stay refused, with or without a value, and the value
            // never shows.
            {{"--proxy-password"}, "error: --proxy-password: passwords are not taken on the command line; use "
                                   "--proxy-password-env or --proxy-password-file"},
            {{"--preview-password=s3cret", "-m", "A"},
             "error: --preview-password: passwords are not taken on the command line; use --preview-password-env or "
             "--preview-password-file"},
            {{"--proxy-pass=s3cret"}, "error: --proxy-pass: ambiguous; did you mean --proxy-password-env or "
                                      "--proxy-password-file?"},
            {{"--proxy-pasword=s3cret"}, "error: --proxy-pasword: unknown flag " + kAcquireHelp},
        },
        [](const std::vector<std::string>& args) {
            // The lambda fixes the call to one argument. outcome deduces its parameter's type, and
            // a bare function name passed that way would carry neither default arguments nor a
            // choice of overload.
            return outcome([](const std::vector<std::string>& a) { return zvcli::parseAcquireOptions(a); },
                           acquireSummary, args);
        });
}

// Unlike acquire, remote has operands, so these rows check that flags may stand before, between
// and after them and that the operands keep their order. "--known" is accepted as a unique prefix
// of --known-hosts, while "--pass" fits both password flags and is refused with a message that
// leaves out the value given to it.
TEST(FlagConventions, Remote)
{
    // The same ending as kAcquireHelp, but naming this command's help: the hint has to lead to the
    // command that was typed.
    const std::string help = "(see 'zevavoruri remote --help')";
    checkTable(
        {
            // Operands and flags mixed, in any order.
            {{"--user", "u", "get", "sftp://h/f", "--insecure", "out.bin"}, "get sftp://h/f out.bin user=u insecure"},
            {{"ls", "--user=u", "sftp://h/", "--known", "k"}, "ls sftp://h/ user=u known-hosts=k"},
            // "-" is an operand; after "--" so is anything.
            {{"get", "sftp://h/f", "-"}, "get sftp://h/f -"},
            {{"put", "sftp://h/f", "--", "-local"}, "put sftp://h/f -local"},
            {{"-h"}, "help"},
            {{"ls", "sftp://h/", "--help"}, "help"},
            {{"ls", "sftp://h/", "--know-hosts", "k"}, "error: --know-hosts: unknown flag; did you mean --known-hosts?"},
            {{"ls", "sftp://h/", "-q"}, "error: -q: unknown flag " + help},
            {{"ls", "sftp://h/", "--user"}, "error: --user: needs a value"},
            {{"ls", "sftp://h/", "--insecure=1"}, "error: --insecure: takes no value"},
            {{"ls", "sftp://h/", "--password", "s3cret"},
             "error: --password: passwords are not taken on the command line; use --password-env or --password-file"},
            {{"ls", "sftp://h/", "--pass=s3cret"}, "error: --pass: ambiguous; did you mean --password-env or "
                                                   "--password-file?"},
        },
        [](const std::vector<std::string>& args) { return outcome(zvcli::parseRemoteOptions, remoteSummary, args); });
}

// This command has no operands, so "stray" is refused, and so is "--insecure" after "--": there it
// is no longer a flag and gets the message of an unexpected argument, not that of an unknown flag.
TEST(FlagConventions, TestConnection)
{
    const std::string help = "(see 'zevavoruri test-connection --help')";
    checkTable(
        {
            {{"--url=https://h/x", "--insecure"}, "url=https://h/x insecure"},
            {{"--service", "orv", "--ca", "c.pem"}, "service=orv ca=c.pem"},
            {{"--serv", "orv"}, "error: --serv: ambiguous; did you mean --service or --service-url?"},
            {{"--proxy=http://p:3128"}, "proxy=p"},
            {{"-h"}, "help"},
            {{"--service-ulr", "https://h/x"}, "error: --service-ulr: unknown flag; did you mean --service-url?"},
            {{"--url", "https://h/x", "--insecur3"}, "error: --insecur3: unknown flag; did you mean --insecure?"},
            {{"-k", "--url", "https://h/x"}, "error: -k: unknown flag " + help},
            {{"--url"}, "error: --url: needs a value"},
            {{"--url", "https://h/x", "stray"}, "error: stray: unexpected argument"},
            {{"--url", "https://h/x", "--", "--insecure"}, "error: --insecure: unexpected argument"},
        },
        [](const std::vector<std::string>& args) {
            return outcome([](const std::vector<std::string>& a) { return zvcli::parseTestConnectionOptions(a); },
                           testConnectionSummary, args);
        });
}

// ------------------------------------------------ the program itself

std::string firstLine(const std::string& text)
{
    // Without a newline, find gives npos and substr returns the whole text, so a one-line output
    // without an end of line still compares properly.
    return text.substr(0, text.find('\n'));
}

// Counts the newlines and not the pieces between them: "a\n" is 1, "a" and "" are 0. A result of 1
// therefore also says that the line was ended.
size_t lineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the real tool. Help that was asked for is a success: status 0, the text on standard output
// and nothing on standard error. Without a command, -h, --help and help show the program's own
// usage, whose first line goes on with what acquire does; "acquire -h" has the same start without
// that ending. Only the first line is compared, so the body of the help can change without
// touching these rows.
TEST(FlagConventionsTool, HelpOfEveryCommandOnStandardOutput)
{
    const struct {
        std::vector<std::string> args;
        std::string usage;
    } cases[] = {
        {{"-h"}, "Usage: zevavoruri acquire [options]   fetch the update packages that apply"},
        {{"--help"}, "Usage: zevavoruri acquire [options]   fetch the update packages that apply"},
        {{"help"}, "Usage: zevavoruri acquire [options]   fetch the update packages that apply"},
        {{"acquire", "-h"}, "Usage: zevavoruri acquire [options]"},
        {{"acquire", "--help"}, "Usage: zevavoruri acquire [options]"},
        {{"mirror", "-h"}, "Usage: zevavoruri mirror --repo DIR [options]"},
        {{"mirror", "--repo", "r", "--help"}, "Usage: zevavoruri mirror --repo DIR [options]"},
        {{"remote", "-h"}, "Usage: zevavoruri remote OPERATION URL [URL|FILE] [options]"},
        {{"remote", "ls", "sftp://h/", "-h"}, "Usage: zevavoruri remote OPERATION URL [URL|FILE] [options]"},
        {{"test-connection", "-h"},
         "Usage: zevavoruri test-connection [--service NAME | --service-url URL] [options]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(firstLine(run.out), c.usage);
        EXPECT_EQ(run.err, "");
    }
    // Flags after operands, also when POSIXLY_CORRECT would stop getopt at
    // the first operand.
    zvtooltest::RunSettings posix;
    // Here "exists" is the first operand and -h comes after two of them. A parser that stopped
    // there would take -h for one more operand and print no help.
    posix.environment["POSIXLY_CORRECT"] = "1";
    const ToolRun run = runTool({"remote", "exists", "sftp://h/f", "-h"}, posix);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(firstLine(run.out), "Usage: zevavoruri remote OPERATION URL [URL|FILE] [options]");
}

// All three spellings have to print the same four lines: the tool, its library, libcurl with its
// TLS backend, and OpenSSL. The last two are asked of the libraries this test itself runs with, so
// the test and the tool have to load the same ones for the texts to match.
TEST(FlagConventionsTool, VersionNamesTheToolAndTheLibrariesItRunsWith)
{
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    // The project version has to be a string literal, since it is joined to its neighbours by the
    // preprocessor's side of the language. The leading std::string is what makes the + signs after
    // it join text.
    const std::string expected = std::string("zevavoruri " ZEVAVORURI_PROJECT_VERSION "\n") +
                                 "libzevavoruri " ZEVAVORURI_PROJECT_VERSION "\n" + "libcurl " + curl->version +
                                 " (" + curl->ssl_version + ")\n" + OpenSSL_version(OPENSSL_VERSION) + "\n";
    for (const char* spelling : {"--version", "-V", "version"}) {
        SCOPED_TRACE(spelling);
        const ToolRun run = runTool({spelling});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

// What the parser tables check as text is checked here as the user meets it: status 64, one line
// on standard error, nothing on standard output. An error inside a command starts with "zevavoruri
// acquire: ", while an unknown command starts with "zevavoruri: " alone. A first word such as
// "--bogus" counts as a command too. Where a line has several faults one is reported: "-qv
// --machne-type" names the unknown flag and not the contradiction of -q and -v.
TEST(FlagConventionsTool, BadCommandLinesEndWithOneLineNamingTheFlag)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"acquire"}, "zevavoruri acquire: --all: needed to ask for the whole catalog; else name what to look for "
                      "with -m, -o, -f or -s\n"},
        {{"acquire", "-qv", "--machne-type", "7X06"},
         "zevavoruri acquire: --machne-type: unknown flag; did you mean --machine-type?\n"},
        {{"acquire", "-m7X06", "-Z"}, "zevavoruri acquire: -Z: unknown flag (see 'zevavoruri acquire --help')\n"},
        {{"acquire", "-m"}, "zevavoruri acquire: -m: needs a value\n"},
        {{"acquire", "-m", "7X06", "--os", "RHEL7"},
         "zevavoruri acquire: --os: unknown operating system 'RHEL7'; did you mean 'RHEL 7' or 'RHEL 7 x64'? (see "
         "--list-os)\n"},
        {{"acquire", "-m", "7X06", "-o", "Windos 2019"},
         "zevavoruri acquire: -o: unknown operating system 'Windos 2019'; did you mean 'Windows 2019'? (see "
         "--list-os)\n"},
        {{"acquire", "-m", "7X06 7Z70"},
         "zevavoruri acquire: -m: '7X06 7Z70' is no machine type: letters, digits, '-', '_' and '.' only (give one "
         "-m per machine type)\n"},
        {{"mirror", "--repo", "r", "--machine-type", "7X06;rm"},
         "zevavoruri mirror: --machine-type: '7X06;rm' is no machine type: letters, digits, '-', '_' and '.' "
         "only\n"},
        {{"remote", "ls", "sftp://h/", "--pasword-file", "f"},
         "zevavoruri remote: --pasword-file: unknown flag; did you mean --password-file?\n"},
        {{"test-connection", "--proxy-insecure=yes"}, "zevavoruri test-connection: --proxy-insecure: takes no value\n"},
        {{"acquir", "-m", "7X06"}, "zevavoruri: acquir: unknown command (did you mean acquire?)\n"},
        {{"mirror", "-m", "7X06"}, "zevavoruri mirror: --repo: names the repository to fill; it is required\n"},
        {{"mirror", "--repo", "r", "--repot", "-m", "7X06"},
         "zevavoruri mirror: --repot: unknown flag; did you mean --repo?\n"},
        {{"mirror", "--repo", "r", "-d", "x", "-m", "7X06"},
         "zevavoruri mirror: -d: unknown flag (see 'zevavoruri mirror --help')\n"},
        {{"mirror", "--repo", "r"}, "zevavoruri mirror: --all: needed to ask for the whole catalog; else name what "
                                    "to look for with -m, -o, -f or -s\n"},
        {{"mirrr", "--repo", "r"}, "zevavoruri: mirrr: unknown command (did you mean mirror?)\n"},
        {{"--bogus"}, "zevavoruri: --bogus: unknown command (try 'zevavoruri --help')\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.err, c.err);
        // The comparison above would also accept a row whose expected text held two lines. This
        // holds the rows themselves to a single line that ends with a newline.
        EXPECT_EQ(lineCount(run.err), 1u);
        EXPECT_EQ(run.out, "");
    }
}

// A bare acquisition is refused before anything is asked of the service;
// with --all it goes ahead (here to a port where nothing listens: the query
// fails, status 9).
TEST(FlagConventionsTool, WholeCatalogOnlyWithAll)
{
    zvtest::TempDir dir{"zvflags"};
    // Both runs share these arguments and differ only in --all, so the flag alone accounts for the
    // different status. The address is on this machine, which keeps the test independent of a
    // network.
    const std::vector<std::string> base = {"acquire", "--service-url",
                                           "https://127.0.0.1:1/services/ContentService/SearchDrivers", "-d",
                                           dir.file("dl"), "--progress", "plain", "-q"};
    const ToolRun bare = runTool(base);
    EXPECT_EQ(bare.exitCode, 64) << bare.err;
    // The status alone could come from another bad flag in the list. The message shows that the
    // missing --all was the reason.
    EXPECT_NE(bare.err.find("--all:"), std::string::npos) << bare.err;
    std::vector<std::string> all = base;
    all.push_back("--all");
    const ToolRun whole = runTool(all);
    // Status 9 in place of 64 shows that the command line was accepted and that the run got as far
    // as the query.
    EXPECT_EQ(whole.exitCode, 9) << whole.err;
}

// ------------------------------------------- manual page and completion

std::string fileText(const char* path)
{
    return zvtooltest::readFile(path);
}

// "--machine-type" as roff writes it: every '-' escaped.
std::string roff(const std::string& flag)
{
    // "--machine-type" becomes "\-\-machine\-type". The pages are searched as source and not as
    // rendered text, so a flag has to be looked for in this form.
    std::string text;
    for (char c : flag) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

// A command as it is typed, which is also the ending of its page's file name, with the spellings
// of its flags. The names hold short flags as well as long ones, so a test that wants only the
// long ones has to filter them.
struct CommandFlags {
    const char* command;
    std::vector<std::string> names;
};

// The list that the tests of the pages, the help and the completions go through. A new command
// needs its row here, or those tests pass without looking at it. The zsh test has a second list of
// commands in its script, which has to be kept in step.
std::vector<CommandFlags> everyCommandsFlags()
{
    return {{"acquire", zvcli::acquireFlagNames()},
            {"mirror", zvcli::mirrorFlagNames()},
            {"remote", zvcli::remoteFlagNames()},
            {"serve", zvcli::serveFlagNames()},
            {"test-connection", zvcli::testConnectionFlagNames()},
            {"verify", zvcli::verifyFlagNames()}};
}

// The program's page and one page per command, as they are installed.
std::vector<std::string> everyManPage()
{
    // The program's page comes first, then one per command: "test-connection" gives
    // "zevavoruri-test-connection.1". With the six commands listed above that makes seven pages.
    std::vector<std::string> pages = {std::string(ZEVAVORURI_MAN_DIR) + "/zevavoruri.1"};
    for (const CommandFlags& command : everyCommandsFlags())
        pages.push_back(std::string(ZEVAVORURI_MAN_DIR) + "/zevavoruri-" + command.command + ".1");
    return pages;
}

// What man writes at a width, its overstrikes (bold, underline) taken out.
std::string plainText(const std::string& rendered)
{
    // An overstrike is a character, a backspace and a character. Bold N arrives as "N\bN": the
    // first N is added, taken back and added again, which leaves "N". Without this each bold
    // letter would count as three columns. A backspace at the very start has nothing to take back
    // and is dropped, since pop_back on an empty string is undefined.
    std::string text;
    for (char c : rendered) {
        if (c == '\b') {
            if (!text.empty()) text.pop_back();
        } else {
            text += c;
        }
    }
    return text;
}

// The lines of text wider than columns, each with its number.
std::string widerLines(const std::string& text, std::size_t columns)
{
    // Returns the offending lines and not a yes or no, so that comparing the result with "" prints
    // them when it fails. The width leaves out UTF-8 continuation bytes, those of the form
    // 10xxxxxx: a curly quote of three bytes has two of them and counts as one column.
    std::string wide;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Columns, not bytes: the pages hold a few UTF-8 quotes and dashes.
        const auto width = static_cast<std::size_t>(
            std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        // A line of exactly the given width fits; at 80 columns the first one reported has 81.
        if (width > columns) wide += std::to_string(number) + ": " + line + "\n";
    }
    return wide;
}

// Each page goes through two programs: groff for the warnings of its source, and man for the way
// it reads at 80 columns.
TEST(ToolManPage, RendersWithoutWarnings)
{
    // The paths are empty when the programs were not found. ASSERT ends the test here, before an
    // empty name would be run as a program. A missing groff or man is a failure, whereas the zsh
    // test below is skipped when zsh is missing.
    ASSERT_FALSE(std::string(ZEVAVORURI_GROFF).empty()) << "groff is missing: scripts/install-deps.sh test";
    ASSERT_FALSE(std::string(ZEVAVORURI_MAN).empty()) << "man is missing: scripts/install-deps.sh test";
    for (const std::string& page : everyManPage()) {
        SCOPED_TRACE(page);
        // As one continuous page (-rcR=1), as man shows it on a terminal:
        // where a printed page would break is no fault of the text.
        const ToolRun groff = runProgram(ZEVAVORURI_GROFF, {"-t", "-man", "-ww", "-z", "-rcR=1", page});
        // -z drops the formatted page and -ww turns on the warnings, so what remains to be seen is
        // on standard error. A warning need not change groff's exit status, which is why both are
        // checked.
        EXPECT_EQ(groff.exitCode, 0);
        EXPECT_EQ(groff.err, "");
        // man also checks the page at the width of a terminal, and every
        // line, tables too, fits in it.
        zvtooltest::RunSettings width;
        width.environment["MANWIDTH"] = "80";
        // man keeps bold and underline in output that does not go to a terminal only when this
        // variable has a non-empty value. Empty, it asks for plain text.
        width.environment["MAN_KEEP_FORMATTING"] = "";
        // -l makes man read the given file and not look up a page of that name, so the page of
        // this source tree is checked and not an installed one.
        const ToolRun man = runProgram(ZEVAVORURI_MAN, {"--warnings", "-l", page}, width);
        EXPECT_EQ(man.exitCode, 0);
        EXPECT_EQ(man.err, "");
        // These two searches run on man's output as it came. A bold heading written with
        // overstrikes would not match, so they depend on the plain text asked for above.
        EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
        EXPECT_NE(man.out.find("SEE ALSO"), std::string::npos);
        // plainText is applied all the same, so that overstrikes which are still there do not make
        // a line look wider than it is.
        EXPECT_EQ(widerLines(plainText(man.out), 80), "");
    }
}

// Works on the roff source, so names with a '-' are looked for as roff writes them. The flags come
// from the commands' own lists: a flag added there without a word in the manual fails here.
TEST(ToolManPage, NamesEveryCommandFlagAndVariable)
{
    const std::string main = fileText((std::string(ZEVAVORURI_MAN_DIR) + "/zevavoruri.1").c_str());
    for (const std::string& page : everyManPage()) {
        EXPECT_NE(fileText(page.c_str()).find("\"zevavoruri " ZEVAVORURI_PROJECT_VERSION "\""), std::string::npos)
            << page << ": the version in .TH";
    }
    for (const CommandFlags& command : everyCommandsFlags()) {
        // Each command has a line of the program's DESCRIPTION, and its own
        // page names every one of its flags.
        EXPECT_NE(main.find(".BR zevavoruri\\-" + roff(command.command) + " (1)\n"), std::string::npos)
            << command.command;
        const std::string page =
            fileText((std::string(ZEVAVORURI_MAN_DIR) + "/zevavoruri-" + command.command + ".1").c_str());
        // The NAME section has to start with the command's name, an escaped dash and its
        // description on one line. That is the form from which whatis and apropos take their
        // entries.
        EXPECT_NE(page.find(".SH NAME\nzevavoruri\\-" + roff(command.command) + " \\- "), std::string::npos)
            << command.command;
        for (const std::string& flag : command.names) {
            EXPECT_NE(page.find(roff(flag)), std::string::npos) << command.command << " " << flag;
        }
    }
    // The variables have no table to be taken from, so a new one is added by hand. The newline
    // after the name asks for a line of its own, ".B TERM" and nothing more, so a longer name that
    // starts the same does not count.
    for (const char* name : {"ZEVAVORURI_CONFIG", "ZEVAVORURI_PROXY_PASSWORD", "ZEVAVORURI_PREVIEW_PASSWORD",
                             "ZEVAVORURI_REMOTE_PASSWORD", "ZEVAVORURI_LOG_LEVEL", "ZEVAVORURI_LOG_FILE", "NO_COLOR",
                             "TERM", "ACQUIRE_THREAD_NUM", "TEST_FSP", "https_proxy", "no_proxy", "HOME",
                             "SSH_AUTH_SOCK"})
        EXPECT_NE(main.find(std::string(".B ") + name + "\n"), std::string::npos) << name;
}

// -h of every command fits a terminal of 80 columns, as the pages do.
TEST(FlagConventionsTool, HelpOfEveryCommandFitsEightyColumns)
{
    // The program's own help comes first; the loop below adds that of each command.
    std::vector<std::vector<std::string>> helps = {{"--help"}};
    for (const CommandFlags& command : everyCommandsFlags()) helps.push_back({command.command, "--help"});
    for (const auto& args : helps) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // An empty output has no line that is too wide and would pass the next check, so it is
        // ruled out first.
        EXPECT_GT(run.out.size(), 0u);
        EXPECT_EQ(widerLines(run.out, 80), "");
    }
}

// Runs the completion function as bash would for the words typed so far
// (the last one being completed); returns COMPREPLY, a line per word.
ToolRun complete(const std::vector<std::string>& words)
{
    // --os asks the program being completed for its names.
    zvtooltest::RunSettings path;
    // The tool's directory goes in front, so that the completion calls the tool being tested and
    // not an installed one. The rest of PATH stays for the other programs the completion may need,
    // with the usual directories when PATH is not set.
    const char* inherited = std::getenv("PATH");
    path.environment["PATH"] = std::string(ZEVAVORURI_TOOL_DIR) + ":" + (inherited ? inherited : "/usr/bin:/bin");
    // Sets up what bash provides when a word is completed: the words, the index of the last one,
    // and as arguments the command, the current word and the one before it. For "zevavoruri acq"
    // the index is 1 and the current word is "acq". Status 2 says that the file did not load, 3
    // that it registered nothing for the tool. With an empty COMPREPLY printf still prints one
    // newline, so a reply of "\n" means no suggestions.
    const std::string script =
        "source \"$1\" || exit 2\n"
        "shift\n"
        "complete -p zevavoruri >/dev/null || exit 3\n"
        "COMP_WORDS=(\"$@\")\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_zevavoruri zevavoruri \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The two --no flags keep the user's startup files out of the run. After -c and the script,
    // "bash" becomes $0 and the completion file $1, which the script loads and then shifts away.
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", script, "bash", ZEVAVORURI_COMPLETION};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(ZEVAVORURI_BASH, args, path);
}

// The whole reply is compared, so the order of the suggestions counts as well as their names. Bash
// splits words at "=", which gives "--service", "=", "o" and the bare reply "orv"; a word that
// arrives whole as "--service=q" has to get its flag back in the reply. Quotes and backslashes are
// returned in the style the word was begun with.
TEST(ToolCompletion, CompletesCommandsFlagsAndValues)
{
    zvtest::TempDir dir{"zvcomplete"};
    zvtest::writeFile(dir.file("report.json"), "{}");
    // A file and a directory that both start with "s" tell the kinds of path apart: --ca-file
    // offers both, while -d and --repo offer only "sub".
    zvtest::writeFile(dir.file("sfile"), "");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    const std::string d = dir.path() + "/";
    const struct {
        std::vector<std::string> words;
        std::string reply;
    } cases[] = {
        {{"zevavoruri", "acq"}, "acquire\n"},
        {{"zevavoruri", "re"}, "remote\n"},
        {{"zevavoruri", "mi"}, "mirror\n"},
        {{"zevavoruri", "mirror", "--pr"}, "--prune\n--prune-grace\n--preview\n--preview-user\n--preview-password-env\n"
                                          "--preview-password-file\n--proxy\n--proxy-password-env\n"
                                          "--proxy-password-file\n--proxy-ca-file\n--proxy-insecure\n--progress\n"},
        {{"zevavoruri", "mirror", "--repo", d + "s"}, d + "sub\n"},
        {{"zevavoruri", "--v"}, "--version\n"},
        {{"zevavoruri", "acquire", "--mach"}, "--machine-type\n"},
        {{"zevavoruri", "acquire", "-q", "--ver"}, "--verbose\n"},
        {{"zevavoruri", "acquire", "--no-m"}, "--no-metadata\n"},
        {{"zevavoruri", "acquire", "--service", ""}, "quillon\norv\n"},
        {{"zevavoruri", "acquire", "--service", "=", "o"}, "orv\n"},
        {{"zevavoruri", "acquire", "--service=q"}, "--service=quillon\n"},
        {{"zevavoruri", "acquire", "--progress", ""}, "auto\nlive\nplain\n"},
        {{"zevavoruri", "acquire", "--update-type", "t"}, "tools\n"},
        // Names with spaces, quoted as the word was begun, matched without case.
        {{"zevavoruri", "acquire", "--os", "RHEL\\ 7"}, "RHEL\\ 7\nRHEL\\ 7\\ x64\n"},
        {{"zevavoruri", "acquire", "-o", "rhel\\ 7\\ x"}, "RHEL\\ 7\\ x64\n"},
        {{"zevavoruri", "mirror", "--os", "\"sles 15"}, "\"SLES 15\"\n\"SLES 15 x64\"\n"},
        {{"zevavoruri", "acquire", "--os", "'RHEL 7 "}, "'RHEL 7 x64'\n"},
        {{"zevavoruri", "acquire", "--os=RHEL\\ 7\\ "}, "--os=RHEL\\ 7\\ x64\n"},
        {{"zevavoruri", "acquire", "-m", ""}, "\n"},
        {{"zevavoruri", "acquire", "--json", d + "r"}, d + "report.json\n"},
        {{"zevavoruri", "acquire", "-d", d + "s"}, d + "sub\n"},
        {{"zevavoruri", "acquire", "--ca-file", d + "s"}, d + "sfile\n" + d + "sub\n"},
        {{"zevavoruri", "test-connection", "--serv"}, "--service\n--service-url\n"},
        {{"zevavoruri", "test-connection", "--service", "o"}, "orv\n"},
        {{"zevavoruri", "remote", "m"}, "mv\nmkdir\n"},
        {{"zevavoruri", "remote", "ls", "sftp://h/", "--kn"}, "--known-hosts\n"},
        {{"zevavoruri", "remote", "--user", "u", "get", "sftp://h/f", d + "rep"}, d + "report.json\n"},
        {{"zevavoruri", "remote", "--known-hosts", d + "re"}, d + "report.json\n"},
        {{"zevavoruri", "ver"}, "verify\nversion\n"},
        {{"zevavoruri", "verify", "--d"}, "--download-dir\n"},
        {{"zevavoruri", "verify", d + "rep"}, d + "report.json\n"},
        {{"zevavoruri", "verify", "-d", d + "s"}, d + "sub\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const ToolRun run = complete(c.words);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.reply);
        EXPECT_EQ(run.err, "");
    }
}

// Each long flag, typed in full, has to be among its own suggestions. Every flag starts a bash of
// its own, so the time this takes grows with the flag tables.
TEST(ToolCompletion, OffersEveryLongFlag)
{
    for (const CommandFlags& command : everyCommandsFlags()) {
        for (const std::string& flag : command.names) {
            // Short flags are left out: only names that start with "--" are looked for.
            if (flag.compare(0, 2, "--") != 0) continue;
            const ToolRun run = complete({"zevavoruri", command.command, flag});
            // The newline put in front lets the first suggestion match like the others. With one
            // on both sides the flag has to be a whole line, so "--service-url" does not stand in
            // for "--service".
            EXPECT_NE(("\n" + run.out).find("\n" + flag + "\n"), std::string::npos) << command.command << " " << flag;
        }
    }
}

// The long and short flags a zsh completion spec names: "*-m[...]:mt:",
// "(-q --quiet)--quiet[...]", "--all[...]".
std::string specFlag(std::string spec)
{
    // The parts go from the front: a '*', then a group in parentheses, then all from the '['. "(-q
    // --quiet)--quiet[...]" first loses its group and then its description, which leaves
    // "--quiet". The order matters, as a '*' is looked for only ahead of the group. A spec without
    // '[' is returned whole.
    if (!spec.empty() && spec[0] == '*') spec.erase(0, 1);
    if (!spec.empty() && spec[0] == '(') spec.erase(0, spec.find(')') + 1);
    return spec.substr(0, spec.find('['));
}

// zsh loads the completion as compinit finds it, and its flags are the
// flag tables' (so that it cannot drift from -h); --os names come from the
// tool.
TEST(ToolCompletion, ZshCompletionLoadsAndKnowsEveryFlag)
{
    if (std::string(ZEVAVORURI_ZSH).empty()) GTEST_SKIP() << "zsh is missing: scripts/install-deps.sh test";
    zvtest::TempDir dir{"zvzsh"};
    // compinit finds completions by files in fpath whose names start with an underscore, so the
    // file is copied under the name it is installed with.
    zvtest::writeFile(dir.file("_zevavoruri"), zvtooltest::readFile(ZEVAVORURI_ZSH_COMPLETION));
    // The dump file goes to the temporary directory, which keeps the user's own untouched, and -u
    // stops compinit from asking about the directory's permissions. Sourcing the file defines one
    // array of specs per command, and the loop prints each by its name under a "= " header. The
    // names use '_' in "test_connection" because a shell variable cannot contain '-'. Status 2 is
    // a failure of compinit, 3 one of the file.
    const std::string script =
        "fpath=(\"$1\" $fpath)\n"
        "autoload -Uz compinit && compinit -u -d \"$1/dump\" || exit 2\n"
        "print -r -- \"loaded: $_comps[zevavoruri]\"\n"
        "source \"$1/_zevavoruri\" || exit 3\n"
        "for c in acquire mirror remote serve test_connection verify; do\n"
        "  print -r -- \"= $c\"; print -rl -- ${(P)${:-_zevavoruri_$c}}\n"
        "done\n";
    // -f leaves out the startup files. As in complete, the word after the script is $0 and the
    // directory is $1.
    const ToolRun run = runProgram(ZEVAVORURI_ZSH, {"-f", "-c", script, "zsh", dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "loaded: _zevavoruri");
    std::map<std::string, std::set<std::string>> offered;
    std::map<std::string, std::string> osAction;
    std::string command;
    // A line "= test_connection" opens the specs of a command, and the lines up to the next header
    // belong to it. The underscores are turned back to '-', so that the name matches the one in
    // everyCommandsFlags.
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "= ") == 0) {
            command = line.substr(2);
            std::replace(command.begin(), command.end(), '_', '-');
            continue;
        }
        offered[command].insert(specFlag(line));
        // The action of a spec is what follows its last ':'. For --os it has to be the function
        // that asks the tool for the names.
        if (specFlag(line) == "--os") osAction[command] = line.substr(line.rfind(':') + 1);
    }
    for (const CommandFlags& command : everyCommandsFlags()) {
        SCOPED_TRACE(command.command);
        const std::set<std::string> listed(command.names.begin(), command.names.end());
        std::vector<std::string> missing, unknown;
        // A command that the script did not print gets an empty set here, so all its flags are
        // reported as missing and the lookup does not fail.
        const std::set<std::string>& got = offered[command.command];
        // Compared in both directions: first what the tool has and zsh lacks, then what zsh offers
        // and the tool lacks. set_difference needs sorted ranges, which the two std::set provide.
        // A spec that names no flag would show up among the unknown ones.
        std::set_difference(listed.begin(), listed.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), listed.begin(), listed.end(), std::back_inserter(unknown));
        EXPECT_EQ(missing, std::vector<std::string>()) << "flags the zsh completion lacks";
        EXPECT_EQ(unknown, std::vector<std::string>()) << "flags the zsh completion offers that do not exist";
    }
    // A command whose --os is absent or has another action gives a different text here, so a fixed
    // list of names in the completion would fail.
    EXPECT_EQ(osAction["acquire"], "_zevavoruri_os");
    EXPECT_EQ(osAction["mirror"], "_zevavoruri_os");
}

}  // namespace
