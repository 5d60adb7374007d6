// A second process for the cross-process cases of the integrity tests: one
// acquisition of machine type 7X06 (RHEL 7 x64) into the directory it is
// given, against the service the environment names (ZEVAVORURI_CONFIG for
// Quillon, TEST_FSP for orv). The library's log (level 3) goes to standard
// error, the run result code to standard output as "result N".
//
//   acquisition_helper quillon CA-FILE DIRECTORY REPORT(0|1)
//   acquisition_helper orv ROOT-DATA-DIRECTORY DIRECTORY REPORT(0|1)
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.hpp"
#include "acquireManager.hpp"

int main(int argc, char** argv)
{
    const bool quillon = argc == 5 && std::strcmp(argv[1], "quillon") == 0;
    const bool orv = argc == 5 && std::strcmp(argv[1], "orv") == 0;
    if (!quillon && !orv) {
        std::fprintf(stderr, "usage: acquisition_helper quillon|orv CA-FILE|ROOT DIRECTORY REPORT\n");
        return 64;
    }
    Korvex::Log::SetMinLogLevel(3);
    Korvex::Log::SetSink([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
    std::fprintf(stderr, "helper started\n");
    std::fflush(stderr);
    Korvex::AcquireManager manager(quillon ? Korvex::SERVER_QUILLON : Korvex::SERVER_ORV);
    if (quillon) {
        manager.SetCACert(argv[2]);
    }
    manager.SetDownloadPath(argv[3]);
    manager.SetIsReport(std::strcmp(argv[4], "1") == 0);
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    const int result = manager.StartDownload(quillon ? std::string() : std::string(argv[2]));
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return 0;
}
