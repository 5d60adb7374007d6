// A small caller of the public interface: builds a manager for the Quillon
// service, applies settings, reads them back and runs one acquisition.
#include <zevavoruri/zevavoruri.hpp>

#include <iostream>

namespace {

class PrintingCallback : public Korvex::AcquireCallbackIfc {
public:
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        std::cout << "state " << state << " [" << text << "] value " << value << '\n';
    }
    // The flag prints as 1 or 0, because std::cout is not set to boolalpha.
    void onContentNode(Korvex::ContentNode node, bool flag) override
    {
        std::cout << "content node " << node.machineType << '/' << node.operatingSystem << ": "
                  << node.fixIdCount << " fix IDs, flag " << flag << '\n';
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
    // The manager is given a pointer to this object, which lives until main returns and so
    // outlasts the run.
    PrintingCallback callback;
    manager.SetCallbackIfc(&callback);
    // Without an argument the current directory is used.
    manager.SetDownloadPath(argc > 1 ? argv[1] : ".");
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    // In report mode a file that is missing is reported as one that would be fetched.
    manager.SetIsReport(true);

    std::cout << "download path:   " << manager.GetDownloadPath() << '\n'
              << "machine types:   " << manager.GetMachineTypes().size() << '\n'
              << "subject version: " << manager.GetSubjectVersion() << '\n'
              << "report mode:     " << manager.GetIsReport() << '\n';

    // Blocks until the run has ended, so all callback output appears before the result line. The
    // settings have to be made before this call.
    int result = manager.StartDownload(std::string());
    std::cout << "run result code: " << result << '\n';
    return result;
}
