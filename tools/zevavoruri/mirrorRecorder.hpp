// What a mirror run records: every query the library made with its request
// and answer documents, the files of each run and the files fetched or found
// present. Sits between the library and the progress session, passing
// everything on; each call only keeps what it was told, so that the library
// (which waits for it) goes on at once. The documents are read when the run
// is over.
#pragma once

#include "cliOptions.hpp"
#include "mirrorMerge.hpp"
#include "mirrorRefresh.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zvcli {

class MirrorRecorder : public Korvex::AcquireCallbackIfc, public Korvex::AcquireFactsIfc {
public:
    MirrorRecorder(Korvex::AcquireCallbackIfc& callback, Korvex::AcquireFactsIfc& facts);

    void onStateMessage(Korvex::StateType state, std::string text, int value) override;
    void onContentNode(Korvex::ContentNode node, bool flag) override;
    bool wantsDocuments() const override { return true; }
    void onQuery(const Korvex::QueryFacts& facts) override;
    void onRunFiles(std::vector<Korvex::FileFacts> files) override;
    void onFileOutcome(const Korvex::FileOutcome& outcome) override;

    // After the library's run. The queries that were answered, as the index
    // records them, each with the files of its run, in the order asked.
    std::vector<AskedQuery> answeredQueries(const AcquireOptions& options) const;
    // The queries that failed or came without an answer: not recorded.
    int unrecordedQueries() const;
    // How each file name ended, by name.
    const std::map<std::string, FileArrival>& arrivals() const { return arrivals_; }
    // The index's entries of the named files, as they are now in the
    // directory open at filesDir (regular files only), sorted by name.
    std::vector<MirrorFile> heldFiles(int filesDir, const std::vector<std::string>& names) const;

private:
    struct Asked {
        Korvex::QueryFacts facts;
        std::string target;  // the last target message before it: "MT:OS[:CC:SN]"
        std::chrono::system_clock::time_point when;
        std::vector<Korvex::FileFacts> files;
    };
    static bool answered(const Asked& asked);

    Korvex::AcquireCallbackIfc& callback_;
    Korvex::AcquireFactsIfc& facts_;
    std::string target_;
    std::vector<Asked> asked_;
    std::map<std::string, std::string> types_;  // file name: the service's file type
    std::map<std::string, FileArrival> arrivals_;  // file name
};

// The selection flags of a run, as the report names them, as one compact
// JSON object: no account, password or connection setting is among them.
std::string selectionFlagsJson(const AcquireOptions& options);

// The catalog's update objects whose id is one of fixIds, as
// {"updates": [...]}; the orv back end may add "ptf/" before an ID, on
// either side. Empty when the catalog cannot be read.
std::string narrowedOrvCatalog(const std::string& catalog, const std::vector<std::string>& fixIds);

}  // namespace zvcli
