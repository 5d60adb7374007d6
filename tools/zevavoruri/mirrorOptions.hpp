// The flags of `zevavoruri mirror`: those of acquire that choose what is
// fetched and how (--report among them), plus the repository and --prune.
// The files go to the repository's files/ directory, never elsewhere:
// acquire's --download-dir is not taken.
#pragma once

#include "cliOptions.hpp"
#include "serveOptions.hpp"

#include <string>
#include <vector>

namespace zvcli {

// What --prune waits, once the new index is in place, before it removes
// the files that index no longer lists: a serve following the repository
// looks every kIndexWatchSeconds; twice that, and room for reading a large
// index on a loaded machine.
constexpr long kDefaultPruneGraceSeconds = 2 * kIndexWatchSeconds + 8;
constexpr long kMaxPruneGraceSeconds = 3600;

struct MirrorOptions {
    AcquireOptions acquire;  // downloadDirectory: REPO/files (report), else its staging directory
    std::string repository;
    bool prune = false;
    long pruneGraceSeconds = kDefaultPruneGraceSeconds;
};

// Throws UsageError.
// Throws UsageError, and ConfigError when config is unusable.
MirrorOptions parseMirrorOptions(const std::vector<std::string>& args, const ToolConfig& config);
// Without a configuration file.
MirrorOptions parseMirrorOptions(const std::vector<std::string>& args);

std::string mirrorHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> mirrorFlagNames();

}  // namespace zvcli
