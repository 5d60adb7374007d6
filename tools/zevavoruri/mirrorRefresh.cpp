/*
 * Works out which answered queries may be recorded and which files may be moved in, from data in
 * memory alone. planRefresh keeps one asked query per key and pairs it with the recorded one it
 * would replace; needsOf then settles what is wrong with each file on its own. After that a loop
 * looks for clashes with the recorded queries that stay, and repeats until no further one has to
 * stay. Only from that settled state are the plan's queries, file lists and conflicts filled.
 */
#include "mirrorRefresh.hpp"

#include <algorithm>
#include <set>

namespace zvcli {
namespace {

// One file an asked query lists: what it needs, and what stands in its way.
struct Need {
    std::string name;
    std::string fixId;
    std::string expected;
    // Settled once by needsOf. A clash with a kept query is not put here, as it depends on which
    // recorded queries stay and is worked out anew in each pass of planRefresh.
    std::string problem;  // of its own: it did not arrive right, or cannot be served
};

// Besides returning the needs, this adds names that cannot be served to the plan, so it must run
// just once per query.
std::vector<Need> needsOf(const AskedQuery& q, const std::map<std::string, FileArrival>& arrivals,
                          const std::function<std::string(const std::string&)>& unservableReason,
                          RefreshPlan& plan)
{
    std::vector<Need> needs;
    std::set<std::string> seen;
    for (const Korvex::FileFacts& f : q.files) {
        // A name listed twice counts once, with the fix ID and SHA-1 of its first entry.
        if (!seen.insert(f.fileName).second) continue;
        Need need{f.fileName, f.fixId, f.expectedSha1, {}};
        const std::string unservable = unservableReason(f.fileName);
        auto arrival = arrivals.find(f.fileName);
        // Checked before the arrival: a name that cannot be served is refused even when its bytes
        // came in right.
        if (!unservable.empty()) {
            need.problem = unservable;
            plan.unservable.push_back({need.name, need.fixId, need.problem});
        } else if (arrival == arrivals.end()) {
            need.problem = "it was not handled in the run";
        } else {
            const FileArrival& a = arrival->second;
            switch (a.status) {
            case Korvex::FILE_OUTCOME_FETCHED:
            case Korvex::FILE_OUTCOME_PRESENT:
                // The status is the best over all fix IDs, so a file may have arrived for one and
                // failed for this one; the failure for this fix ID decides here. Without an
                // expected SHA-1 there is nothing to compare.
                if (a.failedFor.count(need.fixId) != 0)
                    need.problem = a.failedFor.at(need.fixId);
                else if (!need.expected.empty() && a.sha1 != need.expected)
                    need.problem = "it arrived with SHA-1 " + (a.sha1.empty() ? std::string("unknown") : a.sha1) +
                                   ", not the " + need.expected + " its answer gives";
                break;
            // Nothing was written, so there are no bytes to check; the file passes as if it had
            // come and ends up in moveIn.
            case Korvex::FILE_OUTCOME_WOULD_FETCH:
                break;
            default:
                need.problem = a.reason.empty() ? std::string("it could not be fetched") : a.reason;
            }
        }
        needs.push_back(std::move(need));
    }
    return needs;
}

}  // namespace

// Each kind other than "target" is labelled by its fix IDs.
std::string queryLabel(const MirrorQuery& q)
{
    std::string label = q.service + " ";
    if (q.kind == "target") return label + "target " + q.machineType + " / " + q.operatingSystem;
    label += "fix IDs ";
    for (std::size_t i = 0; i < q.fixIds.size(); ++i) label += (i ? ", " : "") + q.fixIds[i];
    return label;
}

// The repository's own naming rule comes first, so a name that breaks both rules gets that reason.
std::string unservableNameReason(const std::string& name)
{
    if (!Korvex::AcquireManager::IsPackageFileName(name)) return "its name is no file name of the repository";
    if (!zvservice::isUrlPathSafeName(name))
        return "its name needs escaping in a URL path, and serve leaves such a file out of every answer";
    return std::string();
}

RefreshPlan planRefresh(const MirrorIndex& index, const std::vector<AskedQuery>& asked,
                        const std::map<std::string, FileArrival>& arrivals,
                        const std::function<std::string(const std::string& name)>& unservableReason)
{
    RefreshPlan plan;
    // A later query of a key replaces an earlier one, as in the merge.
    std::vector<const AskedQuery*> latest;
    for (const AskedQuery& q : asked) {
        // The later query takes the place of the earlier one: keys A, B, A leave the second A,
        // then B.
        auto same = std::find_if(latest.begin(), latest.end(),
                                 [&](const AskedQuery* other) { return other->query.sameKey(q.query); });
        if (same == latest.end())
            latest.push_back(&q);
        else
            *same = &q;
    }
    std::map<std::string, std::string> heldSha1;
    for (const MirrorFile& f : index.files) heldSha1[f.name] = f.sha1;

    // The recorded query each asked one would replace; the recorded
    // queries that stay whatever happens.
    std::vector<int> recordedAs(latest.size(), -1);
    // Starts with every recorded query staying; those an asked query would replace are released
    // below, and the loop further down may take them back.
    std::vector<bool> kept(index.queries.size(), true);
    for (std::size_t i = 0; i < latest.size(); ++i) {
        for (std::size_t r = 0; r < index.queries.size(); ++r) {
            if (!index.queries[r].sameKey(latest[i]->query)) continue;
            recordedAs[i] = static_cast<int>(r);
            kept[r] = false;
        }
    }
    // Runs parallel to latest, as recordedAs and missing do: index i means the same query in all
    // four.
    std::vector<std::vector<Need>> needs;
    for (const AskedQuery* q : latest) needs.push_back(needsOf(*q, arrivals, unservableReason, plan));

    // A query that cannot have all its files keeps its recorded one, whose
    // names are then kept too; that may leave another query short in turn.
    std::vector<std::vector<RefusedFile>> missing(latest.size());
    // Say asked B wants x with new bytes while recorded A holds the old x. Pass 1 finds B
    // complete, then asked A short of y, so recorded A stays. Pass 2 now finds B in conflict over
    // x, and B's recorded query stays too. Entries of kept only turn from false to true, so this
    // ends, and the last pass changes nothing, which leaves missing in step with the final kept.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < latest.size(); ++i) {
            missing[i].clear();
            for (const Need& need : needs[i]) {
                if (!need.problem.empty()) {
                    missing[i].push_back({need.name, need.fixId, need.problem});
                    continue;
                }
                auto held = heldSha1.find(need.name);
                // A name new to the index, or one held with the very bytes wanted, can clash with
                // no recorded query.
                if (held == heldSha1.end() || held->second == need.expected) continue;
                for (std::size_t r = 0; r < index.queries.size(); ++r) {
                    const MirrorQuery& other = index.queries[r];
                    if (!kept[r] || std::find(other.files.begin(), other.files.end(), need.name) == other.files.end())
                        continue;
                    missing[i].push_back({need.name, need.fixId,
                                          "File name conflict: the recorded query " + queryLabel(other) +
                                              " holds " + need.name + " with SHA-1 " + held->second +
                                              "; that file stays"});
                    // One kept holder is enough to refuse the file, so it is listed once.
                    break;
                }
            }
            if (!missing[i].empty() && recordedAs[i] >= 0 && !kept[recordedAs[i]]) {
                kept[recordedAs[i]] = true;
                changed = true;
            }
        }
    }

    std::set<std::string> conflictSeen;
    for (std::size_t i = 0; i < latest.size(); ++i) {
        const bool recordedBefore = recordedAs[i] >= 0;
        const bool complete = missing[i].empty();
        // Conflicts are told from other reasons by the opening words of the text built above, so
        // the two must change together. The same name and fix ID refused in several queries is
        // reported once.
        for (const RefusedFile& m : missing[i])
            if (m.reason.rfind("File name conflict", 0) == 0 && conflictSeen.insert(m.name + "\n" + m.fixId).second)
                plan.conflicts.push_back(m);
        if (!complete) {
            IncompleteQuery short_{queryLabel(latest[i]->query), recordedBefore,
                                   recordedBefore ? index.queries[recordedAs[i]].recorded : std::string(), missing[i]};
            plan.incomplete.push_back(std::move(short_));
            // The recorded query stays, so nothing of the new one is recorded or moved. A query
            // without a recorded one goes on with the files it could get.
            if (recordedBefore) continue;
        }
        plan.record.push_back(latest[i]->query);
        std::set<std::string> refused;
        for (const RefusedFile& m : missing[i]) refused.insert(m.name);
        for (const Need& need : needs[i]) {
            if (refused.count(need.name) != 0) continue;
            plan.listed.push_back(need.name);
            // A need that was not refused has no problem, which needsOf grants only to names found
            // in arrivals, so at() finds it.
            const Korvex::FileOutcomeStatus status = arrivals.at(need.name).status;
            if (status == Korvex::FILE_OUTCOME_PRESENT) continue;
            plan.moveIn.push_back(need.name);
        }
    }
    // Queries may share files; duplicates go before the split below, so added and replaced get
    // each name once, in sorted order.
    plan.listed = sortedUnique(std::move(plan.listed));
    plan.moveIn = sortedUnique(std::move(plan.moveIn));
    for (const std::string& name : plan.moveIn) {
        (heldSha1.count(name) == 0 ? plan.added : plan.replaced).push_back(name);
    }
    return plan;
}

}  // namespace zvcli
