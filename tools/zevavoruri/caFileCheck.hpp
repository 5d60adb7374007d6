// A CA file the user names (--ca-file, --proxy-ca-file), checked before
// anything is asked: a typo or a file of another kind must not show up as
// a TLS failure of the service after the run began.
#pragma once

#include <string>

namespace zvcli {

constexpr int kExitCannotRead = 66;  // an input file (a CA file) that cannot be read

// Why the file cannot serve as a CA file (it cannot be opened, is no
// regular file, is larger than kMaxCaFileBytes, or holds no PEM
// certificate), with the system's reason where there is one; empty when it
// can.
std::string caFileProblem(const std::string& path);

// The same for both flags of a command: "--ca-file: PATH: why" for the
// first that fails, empty when both are empty or fine.
// A non-empty origin names where a file came from instead of its flag (the
// configuration file's "FILE:LINE: KEY").
std::string caFlagsProblem(const std::string& caFile, const std::string& proxyCaFile,
                           const std::string& caFileOrigin = std::string(),
                           const std::string& proxyCaFileOrigin = std::string());

constexpr long kMaxCaFileBytes = 16L * 1024 * 1024;

}  // namespace zvcli
