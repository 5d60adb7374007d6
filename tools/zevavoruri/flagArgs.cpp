/*
 * Splits an argument into a FlagArg, from which the other two functions take a value or refuse
 * one.
 */
#include "flagArgs.hpp"

#include "cliOptions.hpp"

namespace zvcli {

FlagArg splitFlag(const std::string& arg)
{
    FlagArg flag{arg, std::nullopt};
    const std::string::size_type equals = arg.find('=');
    // Only the first '=' splits: "--a=b=c" gives "--a" and "b=c", while "-a=b" stays whole.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        flag.name = arg.substr(0, equals);
        flag.inlineValue = arg.substr(equals + 1);
    }
    return flag;
}

std::string takeValue(const FlagArg& flag, const std::vector<std::string>& args, std::size_t& i)
{
    std::string value;
    if (flag.inlineValue) {
        value = *flag.inlineValue;
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        throw UsageError(flag.name, "needs a value");
    }
    // "--name=" has an inline value that is empty, so it fails here instead of consuming the next
    // argument.
    if (value.empty()) throw UsageError(flag.name, "empty value");
    return value;
}

void refuseValue(const FlagArg& flag)
{
    if (flag.inlineValue) throw UsageError(flag.name, "takes no value");
}

}  // namespace zvcli
