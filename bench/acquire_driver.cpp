// One acquisition through the public interface, as a caller would run it,
// for the benchmark: the callback only counts what it is told, and one line
// on standard output says what the run did, so every run can be checked.
//
//   zevavoruri-bench-acquire [--sync] DOWNLOAD_DIR CA_FILE
//   zevavoruri-bench-acquire [--sync] --service orv --orv-root DIR --fix-ids FILE DOWNLOAD_DIR CA_FILE
//
// --sync turns on TransferSettings::syncFiles, the one flush at the end of
// the run that the tool makes by default, so that a row of the driver and
// one of the tool do the same work.
//
// Quillon: by target, the endpoint from ZEVAVORURI_CONFIG. orv: the fix IDs
// named in FILE (one a line), through the orv client library whose root data
// directory DIR gets a connectivity file trusting CA_FILE; the catalog's
// location comes from TEST_FSP. The worker count comes from
// ACQUIRE_THREAD_NUM, as for any caller. Exit status: the run result.
#include <zevavoruri/zevavoruri.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kUsage = 64;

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

struct Arguments {
    bool orv = false;
    bool sync = false;
    std::string orvRoot;
    std::string fixIdFile;
    std::string downloadDir;
    std::string caFile;
};

bool parse(int argc, char** argv, Arguments& args)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--sync") {
            args.sync = true;
            continue;
        }
        const bool valued = flag == "--service" || flag == "--orv-root" || flag == "--fix-ids";
        if (!valued) {
            plain.push_back(flag);
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--service") {
            if (value != "orv" && value != "quillon") {
                return false;
            }
            args.orv = value == "orv";
        } else if (flag == "--orv-root") {
            args.orvRoot = value;
        } else {
            args.fixIdFile = value;
        }
    }
    if (plain.size() != 2) {
        return false;
    }
    args.downloadDir = plain[0];
    args.caFile = plain[1];
    return !args.orv || (!args.orvRoot.empty() && !args.fixIdFile.empty());
}

bool readFixIds(const std::string& path, std::vector<std::string>& ids)
{
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            ids.push_back(line);
        }
    }
    return !ids.empty();
}

// The connectivity file holds the lines the library rewrites before a run
// (it adds none) and the CA line the client library reads for HTTPS.
bool prepareOrvRoot(const std::string& root, const std::string& caFile)
{
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    std::ofstream out(root + "/orvConnectivity.properties", std::ios::trunc);
    out << "_HARTH.SP_LOCATION_URL = \n_HARTH.SP_UPDATE_INIT = NO\n_HARTH.SP_CA_FILE = " << caFile << '\n';
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: %s [--sync] DOWNLOAD_DIR CA_FILE\n"
                     "       %s [--sync] --service orv --orv-root DIR --fix-ids FILE DOWNLOAD_DIR CA_FILE\n",
                     argv[0], argv[0]);
        return kUsage;
    }
    std::vector<std::string> fixIds;
    if (args.orv) {
        if (!readFixIds(args.fixIdFile, fixIds)) {
            std::fprintf(stderr, "%s: no fix IDs in %s\n", argv[0], args.fixIdFile.c_str());
            return kUsage;
        }
        if (!prepareOrvRoot(args.orvRoot, args.caFile)) {
            std::fprintf(stderr, "%s: cannot prepare %s: %s\n", argv[0], args.orvRoot.c_str(), std::strerror(errno));
            return kUsage;
        }
    }

    Korvex::AcquireManager manager(args.orv ? Korvex::SERVER_ORV : Korvex::SERVER_QUILLON);
    CountingCallback callback;
    manager.SetCallbackIfc(&callback);
    manager.SetDownloadPath(args.downloadDir);
    if (args.sync) {
        Korvex::TransferSettings transfers = manager.GetTransferSettings();
        transfers.syncFiles = true;
        manager.SetTransferSettings(transfers);
    }
    int result = 0;
    if (args.orv) {
        manager.SetFixIds(fixIds);
        result = manager.StartDownload(args.orvRoot);
    } else {
        manager.SetCACert(args.caFile);
        manager.SetMachineTypes({"7X06"});
        result = manager.StartDownload("");
    }
    std::printf("result=%d fetched=%ld failed=%ld fixids_done=%ld fixids_present=%ld fixids_failed=%ld "
                "messages=%ld nodes=%ld\n",
                result, callback.count(Korvex::STATE_FILE_SUCCESS), callback.count(Korvex::STATE_FILE_FAILURE),
                callback.count(Korvex::STATE_FIXID_SUCCESS), callback.count(Korvex::STATE_FIXID_PRESENT),
                callback.count(Korvex::STATE_FIXID_FAILURE), callback.messages, callback.nodes);
    return result;
}
