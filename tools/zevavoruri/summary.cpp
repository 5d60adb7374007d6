#include "summary.hpp"

#include "runResult.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <cstdio>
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

// Every failed file of a fix ID, with why.
void writeFailedFiles(std::ostream& out, const FixIdRecord& fix)
{
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::Failed) continue;
        out << "      failed " << printable(f.name);
        if (f.failure) out << ": " << printable(fileFailureText(*f.failure));
        out << '\n';
    }
}

void writeQueries(std::ostream& out, const std::vector<QueryRecord>& queries)
{
    for (const auto& q : queries) {
        if (!q.failed()) continue;
        out << "Query to " << (q.endpoint.empty() ? std::string("the service") : printable(q.endpoint))
            << " failed: " << printable(q.failure) << '\n';
        if (!q.serviceMessage.empty()) out << "  the service said: " << printable(q.serviceMessage) << '\n';
        const std::string advice = connectionAdvice(q.facts);
        if (!advice.empty()) out << "  " << advice << '\n';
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
        writeFailedFiles(out, fix);
    }
    for (const auto& error : run.errors) out << "  error: " << printable(error.text) << '\n';
    if (!run.hasNode && run.errors.empty()) out << "  no result from the service\n";
}

std::string seconds(double s)
{
    char text[32];
    if (s < 60) std::snprintf(text, sizeof text, "%.1f s", s);
    else std::snprintf(text, sizeof text, "%ld min %02ld s", static_cast<long>(s) / 60, static_cast<long>(s) % 60);
    return text;
}

void writeTime(std::ostream& out, const Totals& t, const SummaryContext& context)
{
    if (context.elapsedSeconds < 0) return;
    out << "Time: " << seconds(context.elapsedSeconds);
    if (!context.report && t.fetchedBytes > 0 && context.elapsedSeconds > 0) {
        const double rate = t.fetchedBytes / context.elapsedSeconds;
        out << ", " << formatBytes(static_cast<std::int64_t>(rate)) << "/s on average";
    }
    out << '\n';
}

// A report run ends with what the real run would fetch.
void writeWouldFetchTotals(std::ostream& out, const RunModel& model, const SummaryContext& context)
{
    const WouldFetchTotals w = model.wouldFetch();
    const std::string where = context.downloadDirectory.empty() ? std::string()
                                                                : " into " + printable(context.downloadDirectory);
    if (w.files == 0) {
        out << "Nothing would be fetched" << where << '\n';
        return;
    }
    out << "Would fetch " << w.files << (w.files == 1 ? " file, " : " files, ") << formatBytes(w.bytes);
    if (w.filesOfUnknownSize > 0) out << " and " << w.filesOfUnknownSize << " of unknown size";
    out << where << '\n';
}

void writeTotals(std::ostream& out, const Totals& t)
{
    if (t.fixIds == 0) {
        out << "Totals: no fix IDs, " << formatBytes(t.fetchedBytes) << " fetched\n";
        return;
    }
    out << "Totals: " << fixIdCount(t.fixIds) << " (";
    std::vector<std::string> parts;
    if (t.succeeded) parts.push_back(std::to_string(t.succeeded) + " succeeded");
    if (t.present) parts.push_back(std::to_string(t.present) + " already present");
    if (t.wouldFetch) parts.push_back(std::to_string(t.wouldFetch) + " would fetch");
    if (t.failed) parts.push_back(std::to_string(t.failed) + " failed");
    if (t.unfinished) parts.push_back(std::to_string(t.unfinished) + " not finished");
    for (std::size_t i = 0; i < parts.size(); ++i) out << (i ? ", " : "") << parts[i];
    out << "), " << t.files << (t.files == 1 ? " file, " : " files, ") << formatKiB(t.totalKiB) << " in all, "
        << formatBytes(t.fetchedBytes) << " fetched\n";
}

}  // namespace

std::string failureWords(const Korvex::TransferFailureFacts& facts)
{
    switch (facts.kind) {
    case Korvex::FAILURE_TLS: return "TLS or certificate failure";
    case Korvex::FAILURE_HTTP_STATUS:
        return facts.httpStatus > 0 ? "HTTP status " + std::to_string(facts.httpStatus) : "HTTP error status";
    case Korvex::FAILURE_TIMEOUT: return "timed out";
    case Korvex::FAILURE_CUT: return "connection cut";
    case Korvex::FAILURE_CHECKSUM: return "Checksum mismatch";
    case Korvex::FAILURE_SIZE: return "not the declared size";
    case Korvex::FAILURE_NAME_CONFLICT: return "File name conflict";
    case Korvex::FAILURE_STORE: return "could not be stored";
    case Korvex::FAILURE_REFUSED_SOURCE: return "source refused";
    case Korvex::FAILURE_RESOLVE: return "host name does not resolve";
    case Korvex::FAILURE_CONNECT: return "connection refused";
    case Korvex::FAILURE_PROXY: return "refused by the proxy";
    case Korvex::FAILURE_ANSWER: return "unreadable answer";
    default: return std::string();
    }
}

std::string fixIdResultText(const FixIdRecord& fix)
{
    std::string text = fixIdOutcomeName(fix.outcome);
    if (fix.outcome != FixIdOutcome::Failed) return text;
    // What its failed files met, from their typed facts, rather than the
    // library's one code for the fix ID ("Unknown connection error").
    std::string why;
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::Failed || !f.failure) continue;
        const std::string words = failureWords(f.failure->facts);
        if (words.empty()) continue;
        if (why.empty()) why = words;
        else if (why != words) why = "files failed for several reasons";
    }
    if (why.empty()) why = fix.message;
    if (!why.empty()) text += ": " + why;
    return text;
}

std::string runLabel(const RunRecord& run)
{
    if (!run.target.empty()) return "Target " + printable(targetLabel(run.target));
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
    writeQueries(out, model.queries());
    for (const auto& id : context.missingFixIds) out << "Not found: " << printable(id) << '\n';
    const Totals totals = model.totals();
    writeTotals(out, totals);
    writeTime(out, totals, context);
    if (!context.downloadDirectory.empty() && !context.report)
        out << "Download directory: " << printable(context.downloadDirectory) << '\n';
    out << "Run result " << runCode << " (" << runResultName(runCode) << "): "
        << (context.report && runCode == Korvex::RUN_SUCCESS ? "the report is complete" : runResultMeaning(runCode))
        << '\n';
    if (runCode == Korvex::RUN_CERTIFICATE_ERROR) out << "  " << kTlsHint << '\n';
    if (context.report) writeWouldFetchTotals(out, model, context);
    return out.str();
}

}  // namespace zvcli
