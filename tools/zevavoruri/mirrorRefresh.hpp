// What a mirror run may change in its repository, decided once the
// library's run is over and before anything of the repository is touched.
// The rules, each for a whole fleet that is served from the repository:
// - a file is stored only when it arrived (or was there) with the SHA-1 its
//   answer gives, under a name serve can offer;
// - a name a recorded query keeps (one this run did not replace) is never
//   given other bytes: that query's hosts would lose the file;
// - an answered query replaces the recorded one of its key only when every
//   file it lists is stored; else the recorded one stays, with its files.
//   A query recorded for the first time is recorded with the files that
//   could be stored.
#pragma once

#include "mirrorMerge.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zvcli {

// One answered query of the run with the files of its run.
struct AskedQuery {
    MirrorQuery query;
    std::vector<Korvex::FileFacts> files;
};

// How a file name ended in the run (the best outcome of its fix IDs).
struct FileArrival {
    Korvex::FileOutcomeStatus status = Korvex::FILE_OUTCOME_FAILED;
    std::string sha1;    // of the bytes written (fetched), or the verified one (present)
    std::string reason;  // why it failed or conflicted
    std::vector<std::string> fixIds;  // those it was stored or found present for
    std::map<std::string, std::string> failedFor;  // fix ID: why its file failed there
};

struct RefreshPlan {
    std::vector<MirrorQuery> record;         // the queries to merge into the index
    std::vector<std::string> moveIn;         // fetched names to move into files/, sorted
    std::vector<std::string> listed;         // names held for the recorded queries (present or moved), sorted
    std::vector<std::string> added;          // of moveIn: names the index did not list
    std::vector<std::string> replaced;       // of moveIn: names the index listed: their bytes are replaced
    std::vector<IncompleteQuery> incomplete;
    std::vector<RefusedFile> conflicts;      // names a kept query holds with another SHA-1
    std::vector<RefusedFile> unservable;     // names serve could not offer
};

// asked: in the order asked; arrivals: by file name. servable: why serve
// could not offer a name (empty: it can).
RefreshPlan planRefresh(const MirrorIndex& index, const std::vector<AskedQuery>& asked,
                        const std::map<std::string, FileArrival>& arrivals,
                        const std::function<std::string(const std::string& name)>& unservableReason);

// What a query asked for, for the reader: "quillon target 7X06 / RHEL 7 x64",
// "orv fix IDs a, b".
std::string queryLabel(const MirrorQuery& query);

// Why serve could not offer a file of this name; empty when it can.
std::string unservableNameReason(const std::string& name);

}  // namespace zvcli
