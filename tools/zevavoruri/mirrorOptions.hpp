// The flags of `zevavoruri mirror`: those of acquire that choose what is
// fetched and how, plus the repository and --prune. The files go to the
// repository's files/ directory, never elsewhere, and a mirror always
// fetches: acquire's --download-dir and --report are not taken.
#pragma once

#include "cliOptions.hpp"

#include <string>
#include <vector>

namespace zvcli {

struct MirrorOptions {
    AcquireOptions acquire;  // downloadDirectory is REPO/files
    std::string repository;
    bool prune = false;
};

// Throws UsageError.
MirrorOptions parseMirrorOptions(const std::vector<std::string>& args);

std::string mirrorHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> mirrorFlagNames();

}  // namespace zvcli
