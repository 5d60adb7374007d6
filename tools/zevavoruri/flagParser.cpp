#include "flagParser.hpp"

#include <getopt.h>

#include <algorithm>

namespace zvcli {
namespace {

// getopt_long returns this plus the row for a flag without a short name.
constexpr int kLongOnly = 256;

struct GetoptTables {
    std::string shortOptions;
    std::vector<option> longOptions;
};

GetoptTables getoptTables(const std::vector<FlagSpec>& table)
{
    // '-': operands come back in order, as 1, whatever POSIXLY_CORRECT says;
    // ':': a missing value is told apart from an unknown flag.
    GetoptTables t{"-:", {}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const FlagSpec& spec = table[i];
        const int hasArg = spec.value == FlagValue::Required  ? required_argument
                           : spec.value == FlagValue::Refused ? optional_argument
                                                              : no_argument;
        const int val = spec.shortName != 0 ? spec.shortName : kLongOnly + static_cast<int>(i);
        t.longOptions.push_back({spec.longName.c_str(), hasArg, nullptr, val});
        if (spec.shortName != 0) {
            t.shortOptions += spec.shortName;
            if (spec.value == FlagValue::Required) t.shortOptions += ':';
        }
    }
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
}

// The row getopt's value stands for; table.size() when none.
std::size_t rowOf(int val, const std::vector<FlagSpec>& table)
{
    if (val >= kLongOnly) return static_cast<std::size_t>(val - kLongOnly);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].shortName != 0 && table[i].shortName == val) return i;
    return table.size();
}

// "--name" of "--name=value": the value may be a secret and is never shown.
std::string typedLongName(const std::string& element)
{
    return element.substr(0, element.find('='));
}

std::vector<std::string> prefixMatches(const std::string& prefix, const std::vector<FlagSpec>& table, bool listed)
{
    std::vector<std::string> matches;
    for (const FlagSpec& spec : table)
        if ((spec.listed || !listed) && spec.longName.compare(0, prefix.size(), prefix) == 0)
            matches.push_back("--" + spec.longName);
    return matches;
}

// "--a, --b or --c"
std::string alternatives(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

[[noreturn]] void unknownLongFlag(const std::string& typed, const std::vector<FlagSpec>& table,
                                  const std::string& helpCommand)
{
    const std::string name = typed.substr(2);
    // getopt takes a unique prefix, so a prefix of several names is ambiguous.
    if (!name.empty() && prefixMatches(name, table, false).size() > 1) {
        std::vector<std::string> listed = prefixMatches(name, table, true);
        if (listed.empty()) listed = prefixMatches(name, table, false);
        throw UsageError(typed, "ambiguous; did you mean " + alternatives(listed) + "?");
    }
    std::vector<std::string> candidates;
    for (const FlagSpec& spec : table)
        if (spec.listed) candidates.push_back(spec.longName);
    const std::string nearest = nearestName(name, candidates);
    if (!nearest.empty()) throw UsageError(typed, "unknown flag; did you mean --" + nearest + "?");
    throw UsageError(typed, "unknown flag (see '" + helpCommand + "')");
}

std::string flagName(const FlagSpec& spec, bool typedLong)
{
    return typedLong || spec.shortName == 0 ? "--" + spec.longName : std::string("-") + spec.shortName;
}

// What getopt's '?' or ':' for element means, as the tool says it.
[[noreturn]] void refuse(int c, const std::string& element, const std::vector<FlagSpec>& table,
                         const std::string& helpCommand)
{
    const bool typedLong = element.compare(0, 2, "--") == 0;
    const std::size_t row = rowOf(optopt, table);
    if (row == table.size()) {
        if (typedLong) unknownLongFlag(typedLongName(element), table, helpCommand);
        throw UsageError(std::string("-") + static_cast<char>(optopt), "unknown flag (see '" + helpCommand + "')");
    }
    throw UsageError(flagName(table[row], typedLong), c == ':' ? "needs a value" : "takes no value");
}

// The writable argv getopt wants, with the command as argv[0].
struct Argv {
    Argv(const std::string& command, const std::vector<std::string>& args)
    {
        words.reserve(args.size() + 1);
        words.push_back(command);
        words.insert(words.end(), args.begin(), args.end());
        for (std::string& word : words) pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(words.size()); }
    std::string at(int i) const { return i < count() ? words[static_cast<std::size_t>(i)] : std::string(); }

    std::vector<std::string> words;
    std::vector<char*> pointers;
};

}  // namespace

void parseFlags(const std::vector<std::string>& args, const std::vector<FlagSpec>& table, const OnFlag& onFlag,
                const OnOperand& onOperand, const std::string& helpCommand)
{
    Argv argv(helpCommand, args);
    const GetoptTables t = getoptTables(table);
    opterr = 0;
    optind = 0;  // glibc: start afresh, also after an earlier parse
    for (;;) {
        // The element getopt reads from; in a bundle (-qv) it stays the same.
        const std::string element = argv.at(std::max(optind, 1));
        int longIndex = -1;
        const int c =
            getopt_long(argv.count(), argv.pointers.data(), t.shortOptions.c_str(), t.longOptions.data(), &longIndex);
        if (c == -1) break;
        if (c == 1) {
            onOperand(optarg);
            continue;
        }
        if (c == '?' || c == ':') refuse(c, element, table, helpCommand);
        const std::size_t row = longIndex >= 0 ? static_cast<std::size_t>(longIndex) : rowOf(c, table);
        const std::string name = flagName(table[row], longIndex >= 0);
        const std::string value = optarg != nullptr ? optarg : "";
        if (table[row].value == FlagValue::Required && value.empty()) throw UsageError(name, "empty value");
        onFlag(row, name, value);
    }
    for (int i = optind; i < argv.count(); ++i) onOperand(argv.at(i));
}

std::size_t editDistance(const std::string& a, const std::string& b)
{
    // Optimal string alignment: two swapped letters are one slip, not two.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates)
{
    // A slip of a letter or two, more in a long name; never half of it.
    const std::size_t limit = std::max<std::size_t>(2, typed.size() / 4);
    std::string best;
    std::size_t bestDistance = limit + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t d = editDistance(typed, candidate);
        if (d < bestDistance && d * 2 < std::max(typed.size(), candidate.size())) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace zvcli
