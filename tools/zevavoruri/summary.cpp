#include "summary.hpp"

#include "runResult.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <sstream>

namespace zvcli {
namespace {

constexpr std::size_t kMaxIdWidth = 60;

std::string pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string padLeft(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

struct Widths {
    std::size_t id = 6;
    std::size_t result = 6;
};

Widths columnWidths(const RunModel& model)
{
    Widths w;
    for (const auto& run : model.runs())
        for (const auto& fix : run.fixIds) {
            w.id = std::max(w.id, std::min(kMaxIdWidth, fix.package.fixId.size()));
            w.result = std::max(w.result, fixIdResultText(fix).size());
        }
    return w;
}

// Report mode: the files behind a fix ID's row, each with its size.
void writeWouldFetch(std::ostream& out, const FixIdRecord& fix)
{
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::WouldFetch) continue;
        out << "      would fetch " << printable(f.name) << "  "
            << (f.sizeKnown ? formatKiB(f.sizeKiB) : std::string("(size not known)")) << '\n';
    }
}

void writeQueries(std::ostream& out, const std::vector<QueryRecord>& queries)
{
    for (const auto& q : queries) {
        if (!q.failed()) continue;
        out << "Query to " << (q.endpoint.empty() ? std::string("the service") : printable(q.endpoint)) << " failed";
        if (!q.failure.empty()) out << ": " << printable(q.failure);
        out << '\n';
        if (!q.serviceMessage.empty()) out << "  the service said: " << printable(q.serviceMessage) << '\n';
    }
}

void writeRun(std::ostream& out, const RunRecord& run, const Widths& w)
{
    out << runLabel(run);
    if (run.hasNode) out << " - " << fixIdCount(static_cast<long long>(run.fixIds.size()));
    out << '\n';
    if (!run.fixIds.empty()) {
        out << "  " << pad("Fix ID", w.id) << "  " << pad("Result", w.result) << "  "
            << padLeft("Files", 5) << "  " << padLeft("Size", 10) << '\n';
    }
    for (const auto& fix : run.fixIds) {
        std::string files = fix.files.empty() ? "-" : std::to_string(fix.files.size());
        out << "  " << pad(printable(fix.package.fixId), w.id) << "  "
            << pad(printable(fixIdResultText(fix)), w.result) << "  " << padLeft(files, 5) << "  "
            << padLeft(formatKiB(fix.knownSizeKiB()), 10) << '\n';
        writeWouldFetch(out, fix);
    }
    for (const auto& error : run.errors) out << "  error: " << printable(error.text) << '\n';
    if (!run.hasNode && run.errors.empty()) out << "  no result from the service\n";
}

void writeTotals(std::ostream& out, const Totals& t)
{
    out << "Totals: " << fixIdCount(t.fixIds) << " (";
    std::vector<std::string> parts;
    if (t.succeeded) parts.push_back(std::to_string(t.succeeded) + " succeeded");
    if (t.present) parts.push_back(std::to_string(t.present) + " already present");
    if (t.wouldFetch) parts.push_back(std::to_string(t.wouldFetch) + " would fetch");
    if (t.failed) parts.push_back(std::to_string(t.failed) + " failed");
    if (t.unfinished) parts.push_back(std::to_string(t.unfinished) + " not finished");
    for (std::size_t i = 0; i < parts.size(); ++i) out << (i ? ", " : "") << parts[i];
    out << "), " << t.files << " files, " << formatKiB(t.totalKiB) << " in all, "
        << formatBytes(t.fetchedBytes) << " fetched\n";
}

}  // namespace

std::string fixIdResultText(const FixIdRecord& fix)
{
    std::string text = fixIdOutcomeName(fix.outcome);
    if (fix.outcome == FixIdOutcome::Failed && !fix.message.empty()) text += ": " + fix.message;
    return text;
}

std::string runLabel(const RunRecord& run)
{
    if (!run.target.empty()) return "Target " + printable(run.target);
    if (!run.hasNode) return "Lookup";
    return "Fix IDs for " + printable(targetDescription(run.node));
}

std::string formatSummary(const RunModel& model, const SummaryContext& context, int runCode)
{
    std::ostringstream out;
    out << "\nSummary\n";
    if (const auto& proxy = context.environmentProxy) {
        out << "Proxy from " << proxy->variable << ": " << printable(proxy->url);
        if (!proxy->noProxy.empty()) out << " (no_proxy: " << printable(proxy->noProxy) << ")";
        out << '\n';
    }
    Widths widths = columnWidths(model);
    for (const auto& run : model.runs()) writeRun(out, run, widths);
    if (model.runs().empty()) out << "No answer from the service.\n";
    writeQueries(out, context.queries);
    for (const auto& id : context.missingFixIds) out << "Not found: " << printable(id) << '\n';
    writeTotals(out, model.totals());
    out << "Run result " << runCode << " (" << runResultName(runCode) << "): " << runResultMeaning(runCode)
        << '\n';
    return out.str();
}

}  // namespace zvcli
