// The flags of `zevavoruri acquire`: one per setting of the library, plus
// the tool's own output options.
#pragma once

#include "flagParser.hpp"
#include "proxyUrl.hpp"
#include "runLog.hpp"
#include "secretInput.hpp"
#include "toolConfig.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace zvcli {

constexpr int kExitUsage = 64;        // bad command line
constexpr int kExitCannotCreate = 73;  // download directory or report file
constexpr int kExitBadData = 65;       // an input file (a mirror's index) that cannot be read

enum class ProgressMode { Auto, Live, Plain };

// The tool's transfer defaults, beside the library's (which keep the old
// behaviour): over long links many workers hide the round trip of each
// file; cut transfers, time-outs and busy servers are tried again and go on
// from what arrived; large interrupted files are kept for the next run.
constexpr int kDefaultWorkers = 20;
constexpr int kDefaultAttempts = 5;
constexpr std::int64_t kKeepInterruptedAboveBytes = 8 * 1024 * 1024;

struct AcquireOptions {
    Korvex::TargetServerType service = Korvex::SERVER_QUILLON;
    std::vector<std::string> machineTypes;
    std::vector<Korvex::OperatingSystem> operatingSystems;
    std::vector<std::string> fixIds;
    std::vector<std::string> serialNumbers;
    std::vector<std::string> countryCodes;
    Korvex::UpdatesType updateType = Korvex::UPDATES_REGULAR;
    bool report = false;
    bool latest = false;
    bool includeFirmwareOnly = false;
    bool excludeFirmwareOnly = false;
    bool includeFirmwareAndDriver = false;
    bool includeSuperseded = false;
    bool excludePayload = false;
    bool includeData = true;
    bool includeMetaData = true;
    bool includePrerequisites = true;
    bool noSupersede = false;
    bool preview = false;
    std::string previewUser;
    SecretSource previewPassword;
    std::string category;
    std::string downloadDirectory = ".";
    std::optional<ProxyUrl> proxy;
    SecretSource proxyPassword;
    std::string proxyCaFile;
    bool proxyInsecure = false;
    std::string caFile;
    // Where caFile and proxyCaFile come from when the configuration file
    // gave them ("FILE:LINE: KEY"); empty: the flag.
    std::string caFileOrigin;
    std::string proxyCaFileOrigin;
    bool insecure = false;
    long payloadTimeout = 0;  // seconds, 0: no limit
    int threads = 0;          // 0: kDefaultWorkers, unless ACQUIRE_THREAD_NUM says
    int attempts = kDefaultAttempts;  // per file; 0: the library's own rule
    bool noResume = false;
    std::int64_t limitRate = 0;  // bytes/s over the run; 0: none (or the configuration's)
    bool noSpaceCheck = false;
    bool noSync = false;
    long lockTimeout = -1;    // seconds to wait for a download directory in use; -1: no limit, 0: no wait
    std::string submitterName;
    std::string submitterVersion;
    std::string subjectVersion;
    std::string serviceUrl;  // empty: the library's configuration decides
    std::string orvRoot;     // --service orv: the client library's root data directory
    std::string orvCatalog;  // --service orv: location of the service provider's catalog
    // The configuration file's locations, taken for the service chosen when
    // no flag names one.
    std::string configServiceUrl;
    std::string configOrvCatalog;

    std::string jsonFile;  // "-": standard output
    bool quiet = false;
    LogOptions log;  // --log-file, -v, -vv
    ProgressMode progress = ProgressMode::Auto;
    bool all = false;  // the whole catalog was asked for on purpose
    bool help = false;
    bool listOs = false;
};

using AcquireFlag = CommandFlag<AcquireOptions>;

// The flag table of acquire, with its headings, in the order of the help.
const std::vector<AcquireFlag>& acquireFlags();

// The checks of a whole acquire command line that no single flag can make;
// throws UsageError.
void checkAcquireCombinations(AcquireOptions& options);

// The configuration file's settings as the starting point that the flags
// then override (ACQUIRE_THREAD_NUM in the environment wins over the
// file's).
void applyToolConfig(AcquireOptions& options, const ToolConfig& config);

// Throws UsageError, and ConfigError when config is unusable (not for
// --help and --list-os).
AcquireOptions parseAcquireOptions(const std::vector<std::string>& args, const ToolConfig& config);
// Without a configuration file.
AcquireOptions parseAcquireOptions(const std::vector<std::string>& args);

// When no service is configured at all (no flag, no configuration item,
// no TEST_FSP for orv) and the build set none either, the UsageError that
// says which flag or item to set; the library would try the build's
// placeholder host and fail to resolve it.
void requireConfiguredService(const AcquireOptions& options);

std::string acquireHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> acquireFlagNames();

// A whole number from low to high, else UsageError naming the flag.
long parseInteger(const std::string& flag, const std::string& value, long low, long high);

const char* serviceName(Korvex::TargetServerType service);
const char* updateTypeName(Korvex::UpdatesType type);

}  // namespace zvcli
