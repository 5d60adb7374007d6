#include "mirrorOptions.hpp"

#include "helpLayout.hpp"
#include "mirrorStaging.hpp"

#include <cstring>
#include <sstream>

namespace zvcli {
namespace {

using MirrorFlag = CommandFlag<MirrorOptions>;

static_assert(kDefaultPruneGraceSeconds == 10, "--prune-grace's help names the default");

// Where the files go is the repository's business.
bool takenFromAcquire(const AcquireFlag& flag)
{
    if (flag.name == nullptr) return true;
    return std::strcmp(flag.name, "--download-dir") != 0;
}

// Copies the descriptive fields unchanged and redirects the action to o.acquire. A row without an
// action keeps a null one, so headings stay headings.
MirrorFlag fromAcquire(const AcquireFlag& flag)
{
    MirrorFlag row{flag.name, flag.shortName, flag.value, flag.valueName, flag.help, nullptr};
    if (flag.apply) {
        // The action is captured by value, so the new row does not depend on the lifetime of the
        // acquire row it came from.
        auto apply = flag.apply;
        row.apply = [apply](MirrorOptions& o, const std::string& value, const std::string& name) {
            apply(o.acquire, value, name);
        };
    }
    return row;
}

const std::vector<MirrorFlag>& flags()
{
    static const std::vector<MirrorFlag> table = [] {
        std::vector<MirrorFlag> rows = {
            {nullptr, 0, FlagValue::None, nullptr, "The repository", nullptr},
            {"--repo", 'r', FlagValue::Required, "DIR",
             "the repository: DIR/index.json and DIR/files/ (created if missing)",
             [](MirrorOptions& o, const std::string& v, const std::string&) { o.repository = v; }},
            {"--prune", 0, FlagValue::None, nullptr,
             "remove the files of DIR/files/ that no recorded query lists, --prune-grace after the new index",
             [](MirrorOptions& o, const std::string&, const std::string&) { o.prune = true; }},
            {"--prune-grace", 0, FlagValue::Required, "SECONDS",
             "seconds for a following serve to read the new index (0 to 3600, default 10)",
             [](MirrorOptions& o, const std::string& v, const std::string& f) {
                 o.pruneGraceSeconds = parseInteger(f, v, 0, kMaxPruneGraceSeconds);
             }},
        };
        for (const AcquireFlag& flag : acquireFlags())
            if (takenFromAcquire(flag)) rows.push_back(fromAcquire(flag));
        return rows;
    }();
    return table;
}

}  // namespace

MirrorOptions parseMirrorOptions(const std::vector<std::string>& args, const ToolConfig& config)
{
    MirrorOptions options;
    applyToolConfig(options.acquire, config);
    parseCommandFlags<MirrorOptions>(
        args, flags(), options,
        [](const std::string& operand) { throw UsageError(operand, "unexpected argument"); },
        "zevavoruri mirror --help");
    AcquireOptions& a = options.acquire;
    if (a.help || a.listOs) return options;
    requireUsable(config);
    if (options.repository.empty()) throw UsageError("--repo", "names the repository to fill; it is required");
    // The library fetches into the staging directory; a report only reads
    // files/ itself.
    a.downloadDirectory = options.repository + "/files";
    if (!a.report) a.downloadDirectory += std::string("/") + MirrorStaging::kName;
    // The client library's own files stay out of files/, which holds only
    // what the repository serves.
    if (a.service == Korvex::SERVER_ORV && a.orvRoot.empty()) a.orvRoot = options.repository + "/.zevavoruri-orv";
    checkAcquireCombinations(a);
    return options;
}

MirrorOptions parseMirrorOptions(const std::vector<std::string>& args)
{
    return parseMirrorOptions(args, ToolConfig());
}

std::vector<std::string> mirrorFlagNames()
{
    return listedFlagNames(flags());
}

std::string mirrorHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri mirror --repo DIR [options]\n"
           "\n"
        << helpParagraph(std::string("Fills a mirror repository: asks the update service as acquire does, fetches "
                                     "the files into DIR/files/ (those already there and verified are not fetched "
                                     "again) and records each query with the service's answer in DIR/index.json, "
                                     "which 'zevavoruri serve' answers from. A later run replaces the recorded "
                                     "queries it asks again and keeps the others; a failed query replaces "
                                     "nothing, and neither does an answer whose files could not all be stored: a "
                                     "file is replaced only once its new version is fetched and verified. One "
                                     "mirror at a time works on a repository: a second one waits. With --report "
                                     "nothing is written: it says what a run would add, replace and (with "
                                     "--prune) remove.\n"
                                     "Name what to look for with -m, -o, -f or -s; --all asks for the whole "
                                     "catalog. Passwords come from the variable or file named by the "
                                     "--*-password-* flags, else from ") +
                         kProxyPasswordVariable + " / " + kPreviewPasswordVariable +
                         ", else from a prompt; none is ever recorded.");
    out << flagTableHelp(flags());
    out << "\n"
        << helpParagraph("Exit status: as acquire's (the run result code of the acquisition), and 5 when an "
                         "answer's files could not all be stored; " +
                         std::to_string(kExitUsage) + " a bad command line; " + std::to_string(kExitCannotCreate) +
                         " the repository, its index or the JSON file could not be written; " +
                         std::to_string(kExitBadData) +
                         " DIR/index.json is there but is no index this tool can read (it is left as it was); "
                         "66 --report on a repository that is not there.");
    return out.str();
}

}  // namespace zvcli
