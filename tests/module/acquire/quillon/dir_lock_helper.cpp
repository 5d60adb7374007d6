// A second process for the download-directory lock test: one Quillon
// acquisition into the directory it is given, against the service that
// ZEVAVORURI_CONFIG names. The library's log (level 3) goes to standard
// error, the run result code to standard output as "result N".
//
//   dir_lock_helper CA-FILE DIRECTORY REPORT(0|1)
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.hpp"
#include "acquireManager.hpp"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: dir_lock_helper CA-FILE DIRECTORY REPORT\n");
        return 64;
    }
    Korvex::Log::SetMinLogLevel(3);
    Korvex::Log::SetSink([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
    std::fprintf(stderr, "helper started\n");
    std::fflush(stderr);
    Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
    manager.SetCACert(argv[1]);
    manager.SetDownloadPath(argv[2]);
    manager.SetIsReport(std::strcmp(argv[3], "1") == 0);
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    const int result = manager.StartDownload("");
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return 0;
}
