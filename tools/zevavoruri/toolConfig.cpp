#include "toolConfig.hpp"

#include "ConfigFile.hpp"
#include "flagParser.hpp"
#include "terminal.hpp"

#include <zevavoruri/filetransfer_util.hpp>
#include <zevavoruri/transferSettings.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace zvcli {
namespace {

namespace cf = Korvex::config_file;

// The value of one line, with what the key's reader needs to say where a
// bad value stands and to place a relative path.
struct Item {
    const cf::Entry& entry;
    const std::string& origin;  // "FILE:LINE"
    const std::filesystem::path& directory;
};

using Reader = std::function<void(ToolConfig&, const Item&)>;

[[noreturn]] void refuse(const Item& item, const std::string& why)
{
    throw ConfigError(item.origin + ": " + item.entry.key + ": " + why);
}

template <typename T>
void take(Configured<T>& into, T value, const Item& item)
{
    into.value = std::move(value);
    into.origin = item.origin;
}

long wholeNumber(const Item& item, long low, long high)
{
    const std::string& text = item.entry.value;
    bool digits = !text.empty() && text.size() < 10;
    for (unsigned char c : text) digits = digits && std::isdigit(c);
    const long number = digits ? std::stol(text) : -1;
    if (!digits || number < low || number > high)
        refuse(item, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", got '" + printable(text) + "'");
    return number;
}

// A path as the file gives it; a relative one is taken from the file's
// directory, not from wherever the tool happens to be started.
std::string path(const Item& item)
{
    const std::filesystem::path given(item.entry.value);
    return given.is_absolute() ? given.string() : (item.directory / given).lexically_normal().string();
}

void refusePassword(const Item& item)
{
    if (FileTransferUtil::url_holds_password(item.entry.value.c_str()))
        refuse(item, "a password in the URL is refused: the file keeps none (the password comes from "
                     "ZEVAVORURI_PROXY_PASSWORD, --proxy-password-env or --proxy-password-file)");
}

void readServerUrl(ToolConfig& c, const Item& item)
{
    // The library's own rule: "NONE" leaves the built-in endpoint.
    if (item.entry.value == "NONE") {
        c.serverUrl = {};
        return;
    }
    const std::string& url = item.entry.value;
    if (url.size() <= 8 || url.compare(0, 8, "https://") != 0)
        refuse(item, "expected an https:// URL, got '" + printable(url) + "'");
    for (unsigned char ch : url)
        if (ch <= 0x20 || ch == 0x7F) refuse(item, "the URL holds a blank or a control character");
    refusePassword(item);
    take(c.serverUrl, url, item);
}

void readOrvCatalog(ToolConfig& c, const Item& item)
{
    refusePassword(item);
    const std::string& value = item.entry.value;
    // A path or a file: URL is taken as given; a relative path from the
    // file's directory.
    take(c.orvCatalog, value.find("://") == std::string::npos ? path(item) : value, item);
}

void readProxy(ToolConfig& c, const Item& item)
{
    refusePassword(item);
    try {
        take(c.proxy, parseProxyUrl(item.entry.value), item);
    } catch (const std::invalid_argument& e) {
        refuse(item, e.what());
    }
}

void readRate(ToolConfig& c, const Item& item)
{
    std::int64_t rate = 0;
    if (!Korvex::parseTransferRate(item.entry.value, rate) || rate < 1024)
        refuse(item, "expected a rate of at least 1K (bytes per second, with K, M or G), got '" +
                         printable(item.entry.value) + "'");
    take(c.limitRate, rate, item);
}

Reader pathInto(Configured<std::string> ToolConfig::*member)
{
    return [member](ToolConfig& c, const Item& item) { take(c.*member, path(item), item); };
}

Reader numberInto(Configured<long> ToolConfig::*member, long low, long high)
{
    return [member, low, high](ToolConfig& c, const Item& item) {
        take(c.*member, wholeNumber(item, low, high), item);
    };
}

struct KeyRow {
    ConfigKey key;
    Reader read;
};

const std::vector<KeyRow>& keyRows()
{
    static const std::vector<KeyRow> rows = {
        {{"ACQUIRE_SERVER_URL", "quillon: the query endpoint, https:// only (NONE: the built-in one)"},
         readServerUrl},
        {{"ACQUIRE_ORV_CATALOG", "orv: the catalog location (a path, file: or https: URL; TEST_FSP wins)"},
         readOrvCatalog},
        {{"ACQUIRE_CA_FILE", "CA certificate file for the service and its file servers"},
         pathInto(&ToolConfig::caFile)},
        {{"ACQUIRE_PROXY", "proxy as [scheme://][user@]host[:port], never with a password"}, readProxy},
        {{"ACQUIRE_PROXY_CA_FILE", "CA certificate file for a TLS proxy"}, pathInto(&ToolConfig::proxyCaFile)},
        {{"ACQUIRE_DOWNLOAD_DIR", "acquire: the download directory"}, pathInto(&ToolConfig::downloadDirectory)},
        {{"ACQUIRE_THREAD_NUM", "parallel downloads, 1 to 20 (the variable of that name wins)"},
         [](ToolConfig& c, const Item& item) { take(c.workers, static_cast<int>(wholeNumber(item, 1, 20)), item); }},
        {{"ACQUIRE_LIMIT_RATE", "bytes per second over a run, K, M or G for 1024, 1024^2, 1024^3"}, readRate},
        {{"ACQUIRE_LOCK_TIMEOUT", "seconds to wait for a download directory in use (0: no wait)"},
         numberInto(&ToolConfig::lockTimeout, 0, 86400 * 7)},
        {{"ACQUIRE_TEST_TIMEOUT_SECONDS", "test-connection: time limit of each probe, 1 to 3600"},
         numberInto(&ToolConfig::testTimeout, 1, 3600)},
        // Read by the library alone; checked here all the same.
        {{"ACQUIRE_LOW_SPEED_SECONDS", "quillon: seconds a transfer may stay below 30 bytes/s"},
         [](ToolConfig&, const Item& item) { wholeNumber(item, 1, 86400); }},
    };
    return rows;
}

std::vector<std::string> keyNames()
{
    std::vector<std::string> names;
    for (const KeyRow& row : keyRows()) names.push_back(row.key.name);
    return names;
}

bool namesPassword(const std::string& key)
{
    std::string upper = key;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return upper.find("PASSWORD") != std::string::npos || upper.find("PASSPHRASE") != std::string::npos;
}

void readEntry(ToolConfig& config, const cf::Entry& entry, const std::filesystem::path& directory)
{
    // The path is the environment's text: shown, it must not drive the terminal.
    const std::string origin = printable(config.path) + ":" + std::to_string(entry.line);
    const Item item{entry, origin, directory};
    if (namesPassword(entry.key))
        refuse(item, "passwords are never read from the configuration file; give them by "
                     "ZEVAVORURI_PROXY_PASSWORD, ZEVAVORURI_PREVIEW_PASSWORD or the --*-password-* flags");
    for (const KeyRow& row : keyRows()) {
        if (entry.key != row.key.name) continue;
        // An empty value sets nothing: the built-in default stays.
        if (!entry.value.empty()) row.read(config, item);
        return;
    }
    const std::string nearest = nearestName(entry.key, keyNames());
    config.warnings.push_back(origin + ": unknown key " + printable(entry.key) +
                              (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)") +
                              "; it is ignored");
}

ToolConfig fromReading(const std::string& path, const cf::Reading& reading)
{
    ToolConfig config;
    config.path = path;
    if (reading.status == cf::Reading::TOO_LARGE) {
        config.error = printable(path) + ": " + reading.reason + "; a configuration file holds at most " +
                       std::to_string(cf::kMaxBytes / 1024) + " KiB in " + std::to_string(cf::kMaxLines) +
                       " lines";
        return config;
    }
    if (!reading.problems.empty()) {
        const cf::Problem& first = reading.problems.front();
        config.error = printable(path) + ":" + std::to_string(first.line) + ": " + first.reason;
        return config;
    }
    const std::filesystem::path directory = std::filesystem::absolute(path).parent_path();
    try {
        for (const cf::Entry& entry : reading.entries) readEntry(config, entry, directory);
    } catch (const ConfigError& e) {
        ToolConfig broken;
        broken.path = path;
        broken.error = e.what();
        return broken;
    }
    return config;
}

}  // namespace

const std::vector<ConfigKey>& configKeys()
{
    static const std::vector<ConfigKey> keys = [] {
        std::vector<ConfigKey> list;
        for (const KeyRow& row : keyRows()) list.push_back(row.key);
        return list;
    }();
    return keys;
}

ToolConfig loadToolConfig()
{
    const cf::Location where = cf::location();
    if (where.path.empty()) return ToolConfig();
    const cf::Reading reading = cf::read(where.path);
    if (reading.status == cf::Reading::ABSENT && !where.named) return ToolConfig();
    if (reading.status == cf::Reading::ABSENT || reading.status == cf::Reading::UNREADABLE) {
        // The library takes nothing of such a file either.
        ToolConfig none;
        none.warnings.push_back(std::string(where.named ? "ZEVAVORURI_CONFIG names " : "") + printable(where.path) +
                                ", which cannot be read (" + reading.reason + "); no configuration file is used");
        return none;
    }
    return fromReading(where.path, reading);
}

void requireUsable(const ToolConfig& config)
{
    if (!config.error.empty()) throw ConfigError(config.error);
}

std::string warningLines(const ToolConfig& config, const std::string& command)
{
    std::string text;
    for (const std::string& warning : config.warnings) text += "zevavoruri " + command + ": warning: " + warning + "\n";
    return text;
}

std::string configFileDescription()
{
    const cf::Location where = cf::location();
    if (where.path.empty()) return "a configuration file (ZEVAVORURI_CONFIG is empty: none is read)";
    return printable(where.path);
}

}  // namespace zvcli
