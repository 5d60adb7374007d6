#include "runRecord.hpp"

#include "failureWords.hpp"
#include "runResult.hpp"

namespace zvcli {
namespace {

void recordQueries(RunLog& log, const RunModel& model)
{
    for (const QueryRecord& q : model.queries()) {
        const std::string where = q.endpoint.empty() ? std::string("the service") : q.endpoint;
        if (!q.failed()) {
            log.write("query", where + " answered");
            continue;
        }
        std::string text = where + " failed: ";
        const std::string words = failureWords(q.facts);
        text += words.empty() ? q.failure : words + " (" + q.failure + ")";
        if (!q.serviceMessage.empty()) text += "; the service said: " + q.serviceMessage;
        log.write("query", text);
    }
}

void recordFailedFiles(RunLog& log, const RunModel& model)
{
    for (const RunRecord& run : model.runs())
        for (const FixIdRecord& fix : run.fixIds)
            for (const FileRecord& file : fix.files) {
                if (file.outcome != FileOutcome::Failed) continue;
                std::string text = "fix ID " + fix.package.fixId + ", file " + file.name + ": ";
                if (!file.failure) {
                    text += fix.message.empty() ? std::string("failed") : fix.message;
                } else {
                    const std::string words = fileFailureWords(*file.failure);
                    const std::string& reason = file.failure->reason;
                    text += words.empty() ? reason : reason.empty() ? words : words + " (" + reason + ")";
                    if (!file.failure->url.empty()) text += "; from " + file.failure->url;
                }
                log.write("failed", text);
            }
}

std::string counts(const Totals& t)
{
    std::string text = fixIdCount(t.fixIds) + ": " + std::to_string(t.succeeded) + " succeeded, " +
                       std::to_string(t.failed) + " failed, " + std::to_string(t.present) + " already present";
    if (t.wouldFetch) text += ", " + std::to_string(t.wouldFetch) + " would fetch";
    if (t.fetchedEarlier) text += ", " + std::to_string(t.fetchedEarlier) + " fetched earlier in this run";
    if (t.unfinished) text += ", " + std::to_string(t.unfinished) + " not finished";
    text += "; " + std::to_string(t.files) + (t.files == 1 ? " file" : " files") + ", " +
            std::to_string(t.filesFetched) + " fetched (" + formatBytes(t.fetchedBytes) + ")";
    return text;
}

}  // namespace

void recordAcquisition(RunLog& log, const RunModel& model, const std::vector<std::string>& missingFixIds,
                       int runCode, bool report)
{
    if (!log.enabled()) return;
    recordQueries(log, model);
    recordFailedFiles(log, model);
    for (const std::string& id : missingFixIds) log.write("not found", "fix ID " + id);
    log.write("counts", counts(model.totals()));
    log.write("result", std::to_string(runCode) + " (" + runResultName(runCode) + "): " +
                            (report && runCode == 0 ? std::string("the report is complete")
                                                    : std::string(runResultMeaning(runCode))));
}

}  // namespace zvcli
