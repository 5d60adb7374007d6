// What a mirror run records: every query the library made with its request
// and answer documents, the files of each run and the files fetched or found
// present. Sits between the library and the progress session, passing
// everything on; each call only keeps what it was told, so that the library
// (which waits for it) goes on at once. The documents are read when the run
// is over.
#pragma once

#include "cliOptions.hpp"
#include "mirrorMerge.hpp"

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
    // records them, in the order asked.
    std::vector<MirrorQuery> answeredQueries(const AcquireOptions& options) const;
    // The queries that failed or came without an answer: not recorded.
    int unrecordedQueries() const;
    // The files fetched or found present that are regular files of the
    // directory open at filesDir, sorted by name.
    std::vector<MirrorFile> heldFiles(int filesDir) const;

private:
    struct Asked {
        Korvex::QueryFacts facts;
        std::string target;  // the last target message before it: "MT:OS[:CC:SN]"
        std::chrono::system_clock::time_point when;
        std::vector<Korvex::FileFacts> files;
    };
    struct Held {
        std::string sha1;
        std::vector<std::string> fixIds;
    };
    static bool answered(const Asked& asked);

    Korvex::AcquireCallbackIfc& callback_;
    Korvex::AcquireFactsIfc& facts_;
    std::string target_;
    std::vector<Asked> asked_;
    std::map<std::string, std::string> types_;  // file name: the service's file type
    std::map<std::string, Held> held_;          // file name
};

// The selection flags of a run, as the report names them, as one compact
// JSON object: no account, password or connection setting is among them.
std::string selectionFlagsJson(const AcquireOptions& options);

// The catalog's update objects whose id is one of fixIds, as
// {"updates": [...]}; the orv back end may add "ptf/" before an ID, on
// either side. Empty when the catalog cannot be read.
std::string narrowedOrvCatalog(const std::string& catalog, const std::vector<std::string>& fixIds);

}  // namespace zvcli
