#include "verifyCommand.hpp"

#include "caFileCheck.hpp"
#include "cliOptions.hpp"
#include "descriptor.hpp"
#include "directoryCheck.hpp"
#include "flagParser.hpp"
#include "reportFiles.hpp"
#include "terminal.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

namespace zvcli {
namespace {

using Flag = CommandFlag<VerifyOptions>;

const std::vector<Flag>& flags()
{
    using O = VerifyOptions;
    static const std::vector<Flag> table = {
        {"--download-dir", 'd', FlagValue::Required, "DIR",
         "check DIR, not the report's directory",
         [](O& o, const std::string& v, const std::string&) { o.downloadDirectory = v; }},
        {"--quiet", 'q', FlagValue::None, nullptr, "print only what differs",
         [](O& o, const std::string&, const std::string&) { o.quiet = true; }},
        {"--help", 'h', FlagValue::None, nullptr, "show this help",
         [](O& o, const std::string&, const std::string&) { o.help = true; }},
    };
    return table;
}

std::string plural(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

int verify(const VerifyOptions& o)
{
    const ReportedFiles reported = readReportedFiles(o.report);
    const std::string directory = o.downloadDirectory.empty() ? reported.downloadDirectory : o.downloadDirectory;
    const std::string shown = printable(directory);
    zvtools::Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        std::cout << (errno == ENOENT ? "missing " + shown : "unreadable " + shown + ": " + std::strerror(errno))
                  << "\n";
        return reported.files.empty() ? 0 : kExitFilesDiffer;
    }
    std::size_t differ = 0;
    for (const ReportedFile& file : reported.files) {
        const FileCheck check = checkFile(dir.get(), file);
        if (check.difference == Difference::None) continue;
        ++differ;
        std::cout << differenceLine(file, check) << "\n";
    }
    if (differ == 0 && !o.quiet) std::cout << plural(reported.files.size()) << " checked in " << shown << ": all match\n";
    if (differ != 0 && !o.quiet)
        std::cout << plural(reported.files.size()) << " checked in " << shown << ": " << differ << " differ\n";
    std::cout.flush();
    return differ == 0 ? 0 : kExitFilesDiffer;
}

}  // namespace

VerifyOptions parseVerifyOptions(const std::vector<std::string>& args)
{
    VerifyOptions options;
    int operands = 0;
    parseCommandFlags<VerifyOptions>(
        args, flags(), options,
        [&](const std::string& operand) {
            if (++operands > 1) throw UsageError(operand, "one report only");
            options.report = operand;
        },
        "zevavoruri verify --help");
    if (!options.help && options.report.empty()) throw UsageError("REPORT", "name the JSON report to check");
    return options;
}

std::vector<std::string> verifyFlagNames()
{
    return listedFlagNames(flags());
}

std::string verifyHelpText()
{
    std::ostringstream out;
    out << "Usage: zevavoruri verify [-q] [-d DIR] REPORT.json\n"
           "\n"
           "Checks every file the acquire or mirror report REPORT.json says was fetched\n"
           "or present against its size and SHA-1, in the report's download directory,\n"
           "without the service. Prints a line for each file that differs: missing,\n"
           "wrong size, wrong SHA-1, unreadable, or refused (a name that is no file of\n"
           "the directory, such as ../x or /x, is never read).\n"
           "\n"
        << flagTableHelp(flags())
        << "\n"
           "Exit status: 0 every file matches; 1 any differs; 64 a bad command line;\n"
           "65 REPORT.json is no report of schema version 2 (not JSON, larger than\n"
           "256 MiB or nested too deep); 66 REPORT.json cannot be read.\n";
    return out.str();
}

int runVerifyCommand(const std::vector<std::string>& args)
{
    try {
        const VerifyOptions options = parseVerifyOptions(args);
        if (options.help) {
            std::cout << verifyHelpText();
            return 0;
        }
        return verify(options);
    } catch (const UsageError& e) {
        std::cerr << "zevavoruri verify: " << printable(e.what()) << '\n';
        return kExitUsage;
    } catch (const ReportError& e) {
        std::cerr << "zevavoruri verify: " << printable(e.what()) << '\n';
        return e.exitCode;
    }
}

}  // namespace zvcli
