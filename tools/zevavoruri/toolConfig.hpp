// The tool's settings from the configuration file, the one the library
// reads its items from (ConfigFile.hpp: ZEVAVORURI_CONFIG, else
// /etc/zevavoruri/zevavoruri.conf). The file is checked as a whole: a
// line that is no item, a value a key cannot take or a password stops the
// command with the file and line; an unknown key is only warned about.
// Flags win over the file, the file over the built-in defaults.
#pragma once

#include "proxyUrl.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvcli {

constexpr int kExitConfig = 78;  // EX_CONFIG: the configuration file is wrong

// "FILE:LINE: what is wrong".
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value and where it was read ("FILE:LINE"), for messages.
template <typename T>
struct Configured {
    T value{};
    std::string origin;  // empty: not set
    explicit operator bool() const { return !origin.empty(); }
};

struct ToolConfig {
    std::string path;   // the file read; empty: none
    std::string error;  // set: the file is unusable and nothing of it is taken
    std::vector<std::string> warnings;

    Configured<std::string> serverUrl;          // ACQUIRE_SERVER_URL (quillon)
    Configured<std::string> orvCatalog;         // ACQUIRE_ORV_CATALOG
    Configured<std::string> caFile;             // ACQUIRE_CA_FILE
    Configured<ProxyUrl> proxy;                 // ACQUIRE_PROXY, never with a password
    Configured<std::string> proxyCaFile;        // ACQUIRE_PROXY_CA_FILE
    Configured<std::string> downloadDirectory;  // ACQUIRE_DOWNLOAD_DIR
    Configured<int> workers;                    // ACQUIRE_THREAD_NUM
    Configured<std::int64_t> limitRate;         // ACQUIRE_LIMIT_RATE, bytes per second
    Configured<long> lockTimeout;               // ACQUIRE_LOCK_TIMEOUT, seconds
    Configured<long> testTimeout;               // ACQUIRE_TEST_TIMEOUT_SECONDS
};

// Every key the file may hold, the library's own among them, with a line
// of what it sets (the man page and docs/configuration.md list them all).
struct ConfigKey {
    const char* name;
    const char* meaning;
};
const std::vector<ConfigKey>& configKeys();

// The file of this process's environment. A file that is not there at the
// default place is no configuration; a named file that cannot be read is
// warned about and none is taken, as the library takes none then.
ToolConfig loadToolConfig();

// Throws ConfigError when the file is unusable.
void requireUsable(const ToolConfig& config);

// The warnings as lines for standard error: "zevavoruri COMMAND: warning: ...".
std::string warningLines(const ToolConfig& config, const std::string& command);

// Where the tool looks, for messages: the path, or what stands for none.
std::string configFileDescription();

}  // namespace zvcli
