// One acquisition through the public interface, as a caller would run it,
// for the benchmark: the callback only counts what it is told, and one line
// on standard output says what the run did, so every run can be checked.
//
//   zevavoruri-bench-acquire DOWNLOAD_DIR CA_FILE
//
// The service endpoint comes from ZEVAVORURI_CONFIG and the worker count
// from ACQUIRE_THREAD_NUM, as for any caller. Exit status: the run result.
#include <zevavoruri/zevavoruri.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

class CountingCallback : public Korvex::AcquireCallbackIfc {
public:
    void onStateMessage(Korvex::StateType state, std::string /*text*/, int /*value*/) override
    {
        ++counts[state];
        ++messages;
    }
    void onContentNode(Korvex::ContentNode /*node*/, bool /*flag*/) override { ++nodes; }

    long count(Korvex::StateType state) const
    {
        auto found = counts.find(state);
        return found == counts.end() ? 0 : found->second;
    }

    std::map<Korvex::StateType, long> counts;
    long messages = 0;
    long nodes = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DOWNLOAD_DIR CA_FILE\n", argv[0]);
        return 64;
    }
    Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
    CountingCallback callback;
    manager.SetCallbackIfc(&callback);
    manager.SetDownloadPath(argv[1]);
    manager.SetCACert(argv[2]);
    manager.SetMachineTypes({"7X06"});

    const int result = manager.StartDownload("");
    std::printf("result=%d fetched=%ld failed=%ld fixids_done=%ld fixids_present=%ld fixids_failed=%ld "
                "messages=%ld nodes=%ld\n",
                result, callback.count(Korvex::STATE_FILE_SUCCESS), callback.count(Korvex::STATE_FILE_FAILURE),
                callback.count(Korvex::STATE_FIXID_SUCCESS), callback.count(Korvex::STATE_FIXID_PRESENT),
                callback.count(Korvex::STATE_FIXID_FAILURE), callback.messages, callback.nodes);
    return result;
}
