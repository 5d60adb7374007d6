#include "summary.hpp"

#include "failureWords.hpp"
#include "runResult.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zvcli {
namespace {

// Caps the column, not the text: pad returns a longer ID whole, so only that row moves to the
// right.
constexpr std::size_t kMaxIdWidth = 60;

std::string pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string padLeft(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Words split at spaces; a run of spaces counts as one.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The pieces (never split between two lines unless one alone is wider than
// the room) as lines of at most width characters, each line after the
// first indented by hang. width 0: one line.
std::vector<std::string> wrapPieces(const std::vector<std::string>& pieces, std::size_t width, std::size_t hang)
{
    std::vector<std::string> lines(1);
    for (const std::string& piece : pieces) {
        std::string& line = lines.back();
        const std::size_t indent = lines.size() == 1 ? 0 : hang;
        const std::size_t used = line.empty() ? indent : line.size() + 1;
        if (width == 0 || used + piece.size() <= width || (line.empty() && indent + 1 > width)) {
            line = line.empty() ? std::string(indent, ' ') + piece : line + " " + piece;
            continue;
        }
        if (!line.empty() && line.size() > indent) lines.emplace_back();
        // A piece wider than a whole line (a long URL): cut where the line ends.
        std::string rest = piece;
        for (;;) {
            std::string& open = lines.back();
            const std::size_t at = lines.size() == 1 ? 0 : hang;
            const std::size_t room = width > at ? width - at : 1;
            if (rest.size() <= room) {
                open = std::string(at, ' ') + rest;
                break;
            }
            open = std::string(at, ' ') + rest.substr(0, room);
            rest.erase(0, room);
            lines.emplace_back();
        }
    }
    return lines;
}

// A line of free text: its own leading spaces kept, the words wrapped,
// later lines indented by hang.
std::string wrapped(const std::string& text, std::size_t width, std::size_t hang)
{
    const std::size_t lead = text.find_first_not_of(' ');
    if (lead == std::string::npos || width == 0 || text.size() <= width) return text + '\n';
    std::vector<std::string> pieces = words(text.substr(lead));
    pieces.front() = std::string(lead, ' ') + pieces.front();
    std::string out;
    for (const std::string& line : wrapPieces(pieces, width, std::max(hang, lead))) out += line + '\n';
    return out;
}

// The columns of the fix ID table; the result column (which carries the
// reason of a failure) and the fix IDs wrap within their own columns when
// the row does not fit the width.
struct Widths {
    std::size_t id = 6;
    std::size_t result = 6;
    std::size_t files = 5;
    std::size_t size = 4;
    std::size_t line = 0;  // 0: no bound
    bool stacked = false;  // too narrow: each result below its row, on its own lines
};

constexpr std::size_t kNarrowestResult = 16;
constexpr std::size_t kStackedIndent = 4;

constexpr std::size_t kGaps = 2 + 3 * 2;  // indent and between columns

Widths columnWidths(const RunModel& model, std::size_t lineWidth)
{
    Widths w;
    w.line = lineWidth;
    for (const auto& run : model.runs())
        for (const auto& fix : run.fixIds) {
            w.id = std::max(w.id, std::min(kMaxIdWidth, printable(fix.package.fixId).size()));
            w.result = std::max(w.result, printable(fixIdResultText(fix)).size());
            w.files = std::max(w.files, std::to_string(fix.files.size()).size());
            w.size = std::max(w.size, formatKiB(fix.knownSizeKiB()).size());
        }
    const std::size_t fixed = kGaps + w.files + w.size;
    if (lineWidth == 0 || fixed + w.id + w.result <= lineWidth) return w;
    // The fix IDs keep their width while the results have half the room.
    const std::size_t room = lineWidth > fixed + 2 ? lineWidth - fixed : 2;
    w.id = std::min(w.id, std::max(room / 2, room > w.result ? room - w.result : 1));
    w.result = std::max<std::size_t>(1, room - w.id);
    if (w.result >= std::min(kNarrowestResult, room / 2 + 1)) return w;
    w.stacked = true;
    w.result = 0;
    w.id = std::min(kMaxIdWidth, std::max<std::size_t>(6, lineWidth > fixed - 2 ? lineWidth - (fixed - 2) : 6));
    return w;
}

// The lines of one cell: its words wrapped at the column's width.
std::vector<std::string> cellLines(const std::string& text, std::size_t width)
{
    std::vector<std::string> pieces = words(text);
    if (pieces.empty()) return {std::string()};
    return wrapPieces(pieces, width, 0);
}

// Report mode: the files behind a fix ID's row, each with its size.
void writeWouldFetch(std::ostream& out, const FixIdRecord& fix, std::size_t width)
{
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::WouldFetch) continue;
        out << wrapped("      would fetch " + printable(f.name) + "  " +
                           (f.sizeKnown ? formatKiB(f.sizeKiB) : std::string("(size not known)")),
                       width, 8);
    }
}

// Every failed file of a fix ID, with why.
void writeFailedFiles(std::ostream& out, const FixIdRecord& fix, std::size_t width)
{
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::Failed) continue;
        std::string line = "      failed " + printable(f.name);
        if (f.failure) line += ": " + printable(fileFailureText(*f.failure));
        out << wrapped(line, width, 8);
    }
}

void writeQueries(std::ostream& out, const std::vector<QueryRecord>& queries, std::size_t width)
{
    for (const auto& q : queries) {
        if (!q.failed()) continue;
        out << wrapped("Query to " + (q.endpoint.empty() ? std::string("the service") : printable(q.endpoint)) +
                           " failed: " + printable(q.failure),
                       width, 2);
        if (!q.serviceMessage.empty()) out << wrapped("  the service said: " + printable(q.serviceMessage), width, 4);
        const std::string advice = connectionAdvice(q.facts, q.proxyUserGiven);
        if (!advice.empty()) out << wrapped("  " + advice, width, 4);
    }
}

// A row of the table: each cell wrapped in its column, the numbers on the
// first line.
void writeRow(std::ostream& out, const Widths& w, const std::string& id, const std::string& result,
              const std::string& files, const std::string& size)
{
    const std::vector<std::string> ids = cellLines(id, w.line == 0 ? 0 : w.id);
    if (w.stacked) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::string line = "  " + pad(ids[i], w.id);
            if (i == 0) line += "  " + padLeft(files, w.files) + "  " + padLeft(size, w.size);
            line.erase(line.find_last_not_of(' ') + 1);
            out << line << '\n';
        }
        if (!result.empty()) out << wrapped(std::string(kStackedIndent, ' ') + result, w.line, kStackedIndent);
        return;
    }
    const std::vector<std::string> results = cellLines(result, w.line == 0 ? 0 : w.result);
    for (std::size_t i = 0; i < std::max(ids.size(), results.size()); ++i) {
        std::string line = "  " + pad(i < ids.size() ? ids[i] : "", w.id) + "  " +
                           pad(i < results.size() ? results[i] : "", w.result);
        if (i == 0) line += "  " + padLeft(files, w.files) + "  " + padLeft(size, w.size);
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void writeRun(std::ostream& out, const RunRecord& run, const Widths& w)
{
    std::string title = runLabel(run);
    if (run.hasNode) title += " - " + fixIdCount(static_cast<long long>(run.fixIds.size()));
    out << wrapped(title, w.line, 2);
    if (!run.fixIds.empty()) writeRow(out, w, "Fix ID", w.stacked ? "" : "Result", "Files", "Size");
    for (const auto& fix : run.fixIds) {
        std::string files = fix.files.empty() ? "-" : std::to_string(fix.files.size());
        writeRow(out, w, printable(fix.package.fixId), printable(fixIdResultText(fix)), files,
                 formatKiB(fix.knownSizeKiB()));
        writeWouldFetch(out, fix, w.line);
        writeFailedFiles(out, fix, w.line);
    }
    for (const auto& error : run.errors) out << wrapped("  error: " + printable(error.text), w.line, 4);
    if (!run.hasNode && run.errors.empty()) out << "  no result from the service\n";
}

std::size_t lineWidth(const SummaryContext& context)
{
    return context.columns > 0 ? static_cast<std::size_t>(context.columns) : 0;
}

std::string seconds(double s)
{
    char text[32];
    // One decimal below a minute, whole seconds from there on with the fraction dropped: 125.7
    // gives 125 / 60 = 2 and 125 % 60 = 5, so "2 min 05 s".
    if (s < 60) std::snprintf(text, sizeof text, "%.1f s", s);
    else std::snprintf(text, sizeof text, "%ld min %02ld s", static_cast<long>(s) / 60, static_cast<long>(s) % 60);
    return text;
}

void writeTime(std::ostream& out, const Totals& t, const SummaryContext& context)
{
    if (context.elapsedSeconds < 0) return;
    std::string line = "Time: " + seconds(context.elapsedSeconds);
    if (!context.report && t.fetchedBytes > 0 && context.elapsedSeconds > 0) {
        const double rate = t.fetchedBytes / context.elapsedSeconds;
        line += ", " + formatBytes(static_cast<std::int64_t>(rate)) + "/s on average";
    }
    out << wrapped(line, lineWidth(context), 6);
}

// A report run ends with what the real run would fetch.
void writeWouldFetchTotals(std::ostream& out, const RunModel& model, const SummaryContext& context)
{
    const WouldFetchTotals w = model.wouldFetch();
    const std::string where = context.downloadDirectory.empty() ? std::string()
                                                                : " into " + printable(context.downloadDirectory);
    if (w.files == 0) {
        out << wrapped("Nothing would be fetched" + where, lineWidth(context), 2);
        return;
    }
    std::string line = "Would fetch " + std::to_string(w.files) + (w.files == 1 ? " file, " : " files, ") +
                       formatBytes(w.bytes);
    if (w.filesOfUnknownSize > 0) line += " and " + std::to_string(w.filesOfUnknownSize) + " of unknown size";
    out << wrapped(line + where, lineWidth(context), 2);
}

// A download run ends with what it fetched, each file once however many
// fix IDs and targets share it: what now lies in the directory.
void writeFetchedTotals(std::ostream& out, const Totals& t, const SummaryContext& context)
{
    const std::string where = context.downloadDirectory.empty() ? std::string()
                                                                : " into " + printable(context.downloadDirectory);
    if (t.filesFetched == 0) {
        out << wrapped("Nothing was fetched" + where, lineWidth(context), 2);
        return;
    }
    out << wrapped("Fetched " + std::to_string(t.filesFetched) + (t.filesFetched == 1 ? " file, " : " files, ") +
                       formatBytes(t.fetchedBytes) + where,
                   lineWidth(context), 2);
}

// Broken only between its parts, so that no count is parted from its words.
void writeTotals(std::ostream& out, const Totals& t, std::size_t width)
{
    std::vector<std::string> pieces = {"Totals:"};
    if (t.fixIds == 0) {
        pieces.push_back("no fix IDs,");
        pieces.push_back(formatBytes(t.fetchedBytes) + " fetched");
    } else {
        std::vector<std::string> parts;
        if (t.succeeded) parts.push_back(std::to_string(t.succeeded) + " succeeded");
        if (t.present) parts.push_back(std::to_string(t.present) + " already present");
        if (t.wouldFetch) parts.push_back(std::to_string(t.wouldFetch) + " would fetch");
        if (t.fetchedEarlier) parts.push_back(std::to_string(t.fetchedEarlier) + " fetched earlier in this run");
        if (t.wouldFetchEarlier)
            parts.push_back(std::to_string(t.wouldFetchEarlier) + " would fetch earlier in this run");
        if (t.failed) parts.push_back(std::to_string(t.failed) + " failed");
        if (t.unfinished) parts.push_back(std::to_string(t.unfinished) + " not finished");
        if (parts.empty()) {
            pieces.push_back(fixIdCount(t.fixIds) + ",");
        } else {
            pieces.push_back(fixIdCount(t.fixIds));
            for (std::size_t i = 0; i < parts.size(); ++i)
                pieces.push_back((i == 0 ? "(" : "") + parts[i] + (i + 1 < parts.size() ? "," : "),"));
        }
        pieces.push_back(std::to_string(t.files) + (t.files == 1 ? " file," : " files,"));
        pieces.push_back(formatKiB(t.totalKiB) + " in all,");
        pieces.push_back(formatBytes(t.fetchedBytes) + " fetched");
    }
    for (const std::string& line : wrapPieces(pieces, width, 8)) out << line << '\n';
}

}  // namespace

std::string fixIdResultText(const FixIdRecord& fix)
{
    std::string text = fixIdOutcomeName(fix.shownOutcome());
    if (fix.outcome != FixIdOutcome::Failed) return text;
    // What its failed files met, from their typed facts, rather than the
    // library's one code for the fix ID ("Unknown connection error").
    std::string why = fixIdFailureWords(fix);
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
    const std::size_t width = lineWidth(context);
    out << "\nSummary\n";
    if (const auto& proxy = context.environmentProxy) {
        std::string line = "Proxy from " + proxy->variable + ": " + printable(proxy->url);
        if (!proxy->noProxy.empty()) line += " (no_proxy: " + printable(proxy->noProxy) + ")";
        out << wrapped(line, width, 2);
    }
    Widths widths = columnWidths(model, width);
    for (const auto& run : model.runs()) writeRun(out, run, widths);
    if (model.runs().empty()) out << "No answer from the service.\n";
    writeQueries(out, model.queries(), width);
    for (const auto& id : context.missingFixIds) out << wrapped("Not found: " + printable(id), width, 2);
    const Totals totals = model.totals();
    writeTotals(out, totals, width);
    writeTime(out, totals, context);
    out << wrapped("Run result " + std::to_string(runCode) + " (" + runResultName(runCode) + "): " +
                       (context.report && runCode == Korvex::RUN_SUCCESS ? std::string("the report is complete")
                                                                         : std::string(runResultMeaning(runCode))),
                   width, 2);
    if (runCode == Korvex::RUN_CERTIFICATE_ERROR) out << wrapped(std::string("  ") + kTlsHint, width, 4);
    if (context.report) writeWouldFetchTotals(out, model, context);
    else writeFetchedTotals(out, totals, context);
    return out.str();
}

}  // namespace zvcli
