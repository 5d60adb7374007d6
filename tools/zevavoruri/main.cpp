// zevavoruri: command-line front end of the acquisition library.
#include "acquireCommand.hpp"
#include "cliOptions.hpp"
#include "mirrorCommand.hpp"
#include "osTable.hpp"
#include "remoteCommand.hpp"
#include "serveCommand.hpp"
#include "terminal.hpp"
#include "testConnectionCommand.hpp"
#include "verifyCommand.hpp"
#include "versionText.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Within 80 columns, as every -h text.
const char* const kUsage =
    "Usage: zevavoruri acquire [options]   fetch the update packages that apply\n"
    "       zevavoruri mirror --repo DIR [options]\n"
    "                                      fill a mirror repository for serve\n"
    "       zevavoruri test-connection [options]\n"
    "                                      check the way to a service or proxy\n"
    "       zevavoruri remote OP URL ...   run an operation on a remote file\n"
    "                                      (see 'zevavoruri remote --help')\n"
    "       zevavoruri serve --repo DIR [options]\n"
    "                                      answer hosts from a mirror repository\n"
    "       zevavoruri verify REPORT.json  check a report's files without the service\n"
    "       zevavoruri --list-os           list the operating-system names\n"
    "       zevavoruri -V, --version       show the tool's and libraries' versions\n"
    "       zevavoruri --help              show this help\n"
    "\n"
    "Each command takes -h (--help) for its own options; see also zevavoruri(1).\n";

// The name comes from the command line, so it passes through printable before it reaches the
// terminal. An empty answer from nearestName means nothing was close enough to suggest, and the
// text points to --help instead.
int unknownCommand(const std::string& command)
{
    const std::string nearest =
        zvcli::nearestName(command, {"acquire", "mirror", "test-connection", "remote", "serve", "verify", "version"});
    std::cerr << "zevavoruri: " << zvcli::printable(command) << ": unknown command ("
              << (nearest.empty() ? std::string("try 'zevavoruri --help'") : "did you mean " + nearest + "?")
              << ")\n";
    return zvcli::kExitUsage;
}

}  // namespace

// Picks the command by exact match on the first argument and hands it the remaining ones; the
// command's return value becomes the exit code of the process.
int main(int argc, char** argv)
{
    // Leaves out the program name, so that the front of args is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // Without a command the usage text is an error message: it goes to standard error with the
        // usage exit code, while --help prints the same text on standard output and returns 0.
        std::cerr << kUsage;
        return zvcli::kExitUsage;
    }
    const std::string command = args.front();
    // The commands parse only their own arguments, so the command name is taken off first. It was
    // copied above because erase would invalidate a reference to it.
    args.erase(args.begin());
    if (command == "acquire") return zvcli::runAcquireCommand(args);
    if (command == "mirror") return zvcli::runMirrorCommand(args);
    if (command == "test-connection") return zvcli::runTestConnectionCommand(args);
    if (command == "remote") return zvcli::runRemoteCommand(args);
    if (command == "serve") return zvcli::runServeCommand(args);
    if (command == "verify") return zvcli::runVerifyCommand(args);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version" || command == "-V" || command == "version") {
        std::cout << zvcli::versionText();
        return 0;
    }
    if (command == "--list-os") {
        std::cout << zvcli::osTableText();
        return 0;
    }
    // Options that belong to a command end here too when they are given before it, since only the
    // first argument is looked at.
    return unknownCommand(command);
}
