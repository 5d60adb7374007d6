#pragma once

// The system's ping program, run without a shell.

#include <string>

namespace conntest {

// Runs "ping -c 1 -- host" (ping6 when ipv6) with standard output and
// standard error in a new file that then replaces outputFile (also a
// symbolic link there, which is never followed). The "--" keeps a host
// that begins with '-' from being read as an option. Returns the program's
// exit status, or -1 when it could not be started or did not exit normally.
int pingOnce(const std::string& host, bool ipv6, const std::string& outputFile);

}  // namespace conntest
