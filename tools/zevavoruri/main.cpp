// zevavoruri: command-line front end of the acquisition library.
#include "acquireCommand.hpp"
#include "cliOptions.hpp"
#include "osTable.hpp"
#include "testConnectionCommand.hpp"
#include "remoteCommand.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: zevavoruri acquire [options]   fetch the update packages that apply\n"
    "       zevavoruri test-connection [options]\n"
    "                                      check that a service or proxy can be reached\n"
    "       zevavoruri remote OP URL ...   list, size, delete, rename, fetch or send a\n"
    "                                      remote file (see 'zevavoruri remote --help')\n"
    "       zevavoruri --list-os           list the operating-system names\n"
    "       zevavoruri --help              show this help\n"
    "\n"
    "See 'zevavoruri acquire --help' for the options of an acquisition.\n";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return zvcli::kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "acquire") return zvcli::runAcquireCommand(args);
    if (command == "test-connection") return zvcli::runTestConnectionCommand(args);
    if (command == "remote") return zvcli::runRemoteCommand(args);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--list-os") {
        std::cout << zvcli::osTableText();
        return 0;
    }
    std::cerr << "zevavoruri: " << command << ": unknown command (try 'zevavoruri --help')\n";
    return zvcli::kExitUsage;
}
