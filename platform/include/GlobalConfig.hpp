#pragma once

#include <string>

namespace Korvex {

// Reads items of the configuration file (ConfigFile.hpp: the file named by
// ZEVAVORURI_CONFIG, else /etc/zevavoruri/zevavoruri.conf; lines of
// "KEY = value", blank lines and lines starting with '#' ignored).
class GlobalConfig {
public:
    // 0 when the item exists (value then holds its text, trimmed, without
    // its quotes); non-zero when the file cannot be read or has no such
    // item.
    static int GetConfigItem(const std::string& key, std::string& value);
};

}  // namespace Korvex
