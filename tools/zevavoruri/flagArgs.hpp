#pragma once

// The shape every command's flags share: "--name value", "--name=value" and
// switches without a value. The commands keep their own tables of flags.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zvcli {

struct FlagArg {
    std::string name;                        // up to an '=' of a "--" flag
    std::optional<std::string> inlineValue;  // after that '='
};

// Splits "--name=value"; any other argument is a name alone.
FlagArg splitFlag(const std::string& arg);

// The value of a flag that takes one: the inline value, else the next
// argument (i moves past it). Throws UsageError when there is none or it is
// empty.
std::string takeValue(const FlagArg& flag, const std::vector<std::string>& args, std::size_t& i);

// Throws UsageError when a switch was given a value.
void refuseValue(const FlagArg& flag);

}  // namespace zvcli
