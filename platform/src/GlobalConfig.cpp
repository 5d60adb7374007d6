#include "GlobalConfig.hpp"

#include "ConfigFile.hpp"

namespace Korvex {
namespace {

constexpr int kFound = 0;
constexpr int kNoFile = 1;
constexpr int kNoItem = 2;

}  // namespace

int GlobalConfig::GetConfigItem(const std::string& key, std::string& value)
{
    const config_file::Location where = config_file::location();
    if (where.path.empty()) {
        return kNoFile;
    }
    // Read on every call so that a changed file takes effect without
    // restarting the caller. Lines that are no item are passed over here;
    // the tool refuses them.
    const config_file::Reading reading = config_file::read(where.path);
    if (reading.status != config_file::Reading::READ) {
        return kNoFile;
    }
    int result = kNoItem;
    for (const config_file::Entry& entry : reading.entries) {
        if (entry.key == key) {
            value = entry.value;
            result = kFound;
        }
    }
    return result;
}

}  // namespace Korvex
