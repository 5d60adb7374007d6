// The root data directory of the orv client library for `--service orv`.
#pragma once

#include <string>

namespace zvcli {

struct AcquireOptions;

// The connectivity file the client library reads in its root directory.
constexpr const char* kOrvConnectivityFile = "orvConnectivity.properties";

// Creates the root directory (default: .zevavoruri-orv in the download
// directory) and, when it has none, a connectivity file with the lines the
// library rewrites before each run; a file without a location line gets
// one, --ca-file becomes its CA line. Works under an exclusive lock on the
// directory (waiting for another run that holds it, and saying so), given
// back before it returns; a changed file is renamed into place, never
// written through a symbolic link. Points the library at --orv-catalog.
// Returns the directory; throws std::runtime_error.
std::string prepareOrvRoot(const AcquireOptions& options);

}  // namespace zvcli
