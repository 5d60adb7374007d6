// The command-line conventions every command of the tool shares, through
// glibc's getopt_long: bundled switches (-qv), attached values (-m7X06),
// --name=value and --name value, unique prefixes of long names, and "--"
// ending the flags. Each command gives its own table of flags.
#pragma once

#include "helpLayout.hpp"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvcli {

// A bad command line: the flag at fault and what is wrong with it.
struct UsageError : std::runtime_error {
    UsageError(std::string flag, const std::string& message)
        : std::runtime_error(flag + ": " + message), flag(std::move(flag))
    {
    }
    std::string flag;
};

enum class FlagValue {
    None,      // a switch
    Required,  // takes a value, never empty
    Refused,   // exists to be refused (a password): with or without a value
};

// One row of a command's flag table. name: "--name" (nullptr: a heading of
// the help text); help: nullptr keeps the flag out of the help, the man
// page and the suggestions.
template <typename Options>
struct CommandFlag {
    const char* name;
    char shortName;
    FlagValue value;
    const char* valueName;
    const char* help;
    std::function<void(Options&, const std::string& value, const std::string& flag)> apply;
};

struct FlagSpec {
    std::string longName;  // without the dashes
    char shortName = 0;
    FlagValue value = FlagValue::None;
    bool listed = true;  // offered as a suggestion
};

// index: the flag's row in the table; flag: its name for messages ("-m" or
// "--machine-type", also when a prefix was typed).
using OnFlag = std::function<void(std::size_t index, const std::string& flag, const std::string& value)>;
using OnOperand = std::function<void(const std::string& operand)>;

// Calls onFlag and onOperand in command-line order. Throws UsageError for an
// unknown or ambiguous flag, a missing or empty value and a value given to a
// switch; helpCommand ("zevavoruri remote --help") is named when no known
// flag is close to a mistyped one. getopt's own messages stay off.
void parseFlags(const std::vector<std::string>& args, const std::vector<FlagSpec>& table, const OnFlag& onFlag,
                const OnOperand& onOperand, const std::string& helpCommand);

// Edit distance, a swap of neighbouring letters counting as one edit.
std::size_t editDistance(const std::string& a, const std::string& b);

// The candidate nearest to typed when it is close enough to be a typing
// slip; else empty. Ties go to the earlier candidate.
std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates);

// The table rows a command's flags come from, as the shared loop takes them.
template <typename Options>
void parseCommandFlags(const std::vector<std::string>& args, const std::vector<CommandFlag<Options>>& table,
                       Options& options, const OnOperand& onOperand, const std::string& helpCommand)
{
    std::vector<FlagSpec> specs;
    std::vector<const CommandFlag<Options>*> rows;
    for (const auto& row : table) {
        if (row.name == nullptr) continue;
        specs.push_back({std::string(row.name).substr(2), row.shortName, row.value, row.help != nullptr});
        rows.push_back(&row);
    }
    parseFlags(
        args, specs,
        [&](std::size_t index, const std::string& flag, const std::string& value) {
            rows[index]->apply(options, value, flag);
        },
        onOperand, helpCommand);
}

// "--name" and "-c" of every listed flag of a table.
template <typename Options>
std::vector<std::string> listedFlagNames(const std::vector<CommandFlag<Options>>& table)
{
    std::vector<std::string> names;
    for (const auto& row : table) {
        if (row.name == nullptr || row.help == nullptr) continue;
        names.push_back(row.name);
        if (row.shortName != 0) names.push_back(std::string("-") + row.shortName);
    }
    return names;
}

// The help lines of a table: a heading per heading row, then one line per
// listed flag with its value name and help, within 80 columns.
template <typename Options>
std::string flagTableHelp(const std::vector<CommandFlag<Options>>& table)
{
    std::string out;
    for (const auto& flag : table) {
        if (flag.help == nullptr) continue;
        if (flag.name == nullptr) {
            out += std::string("\n") + flag.help + ":\n";
            continue;
        }
        std::string left = flag.shortName ? std::string("-") + flag.shortName + ", " : "    ";
        left += flag.name;
        if (flag.valueName) left += std::string(" ") + flag.valueName;
        out += helpRow(left, flag.help, 38);
    }
    return out;
}

}  // namespace zvcli
