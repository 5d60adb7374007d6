/*
 * Turns model events and the state of a run into text for the user, through one of three views
 * made by the factories at the end. The live view keeps an area of lines at the bottom of the
 * terminal: events and timer ticks lead to draw(), which has liveFrame() build the lines and then
 * writes them over the previous ones. The count of lines last written ties one frame to the next,
 * so whatever else is written must clear the area and reset that count first. The plain and quiet
 * views keep no such state and write one line per event they accept. The live view hides the
 * cursor on its first frame, and finish() has to be called to bring it back.
 */
#include "progressView.hpp"

#include "terminal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zvcli {
namespace {

constexpr int kBarWidth = 24;
constexpr std::chrono::seconds kRateWindow{5};
constexpr std::chrono::seconds kFirstRate{1};
const char* const kRed = "\x1b[31m";
const char* const kPlain = "\x1b[0m";

// Returns exactly width characters, so that columns line up. A long text loses its middle, which
// keeps the ending of a file name visible: 14 characters into width 10 leave keep 7, so the first
// 3, "..." and the last 4. At width 3 or less the dots would take all the room, so the start alone
// is kept.
std::string fit(const std::string& text, std::size_t width)
{
    if (text.size() <= width) return text + std::string(width - text.size(), ' ');
    if (width <= 3) return text.substr(0, width);
    std::size_t keep = width - 3;
    std::size_t head = keep / 2;
    return text.substr(0, head) + "..." + text.substr(text.size() - (keep - head));
}

// With width 24 and 12 marks filled, this gives 12 '=', one '>' and 11 spaces. The '>' takes the
// place of a space, so the result stays width + 2 long while shareOf() stays within 0 and width; a
// full bar has no '>'.
std::string bar(std::int64_t have, std::int64_t total, int width)
{
    int filled = shareOf(have, total, width);
    std::string out = "[" + std::string(filled, '=');
    if (filled < width) out += '>' + std::string(width - filled - 1, ' ');
    return out + "]";
}

std::string duration(double seconds)
{
    // A negative value is how overallLine() asks for "unknown"; times beyond 99 hours are shown
    // the same way.
    if (seconds < 0 || seconds > 99 * 3600.0) return "--:--";
    // Rounding comes before the split into units, so 59.6 seconds gives 1:00 and not 0:60.
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// The totals line is never cut: of its forms, from the fullest to the
// shortest, the first that fits is shown.
std::string overallLine(const RunModel& model, double kibPerSecond, std::size_t width)
{
    Totals t = model.totals();
    const std::string count = std::to_string(t.fixIdsDone) + "/" + std::to_string(t.fixIds);
    const std::string sizes = formatKiB(t.doneKiB) + " of " + formatKiB(t.totalKiB);
    std::string rate = "--/s";
    std::string left = "--:-- left";
    // A rate of exactly 0 is known and is shown, but gives no time left: -1 goes to duration()
    // instead of a division by zero.
    if (kibPerSecond >= 0) {
        rate = formatKiB(static_cast<std::int64_t>(kibPerSecond)) + "/s";
        left = duration(kibPerSecond > 0 ? (t.totalKiB - t.doneKiB) / kibPerSecond : -1) + " left";
    }
    const std::string forms[] = {
        "fix IDs " + count + "  " + sizes + "  " + rate + "  " + left,
        "fix IDs " + count + "  " + sizes + "  " + left,
        "fix IDs " + count + "  " + sizes,
        count + "  " + formatKiB(t.doneKiB) + "/" + formatKiB(t.totalKiB),
        count,
    };
    for (const auto& form : forms)
        if (form.size() <= width) return form;
    // The bare count is returned even when it is wider than width; the last pass of liveFrame()
    // then bounds it.
    return forms[4];
}

// The layout shared by all file lines of a frame. The bar width counts the marks alone; with its
// leading space and brackets a bar takes three columns more.
struct FileColumns {
    std::size_t name = 8;
    int bar = kBarWidth;  // 0: no bar
    bool sizes = true;
};

std::string fileTail(const FileRecord& f, bool sizes)
{
    char tail[64];
    std::string text = formatKiB(f.haveKiB) + " of " + formatKiB(f.sizeKiB);
    int percent = shareOf(f.haveKiB, f.sizeKiB, 100);
    if (sizes) std::snprintf(tail, sizeof tail, " %3d%%  %-22s", percent, text.c_str());
    else std::snprintf(tail, sizeof tail, " %3d%%", percent);
    return tail;
}

// Names keep their length while the bars shrink; only without room for any
// bar are they cut. One layout for all lines, so that the bars line up.
FileColumns fileColumns(const std::vector<const FileRecord*>& files, std::size_t shown, int columns)
{
    FileColumns c;
    int longest = 8;
    // Files beyond shown are left out, so a long name that is not on screen does not squeeze the
    // bars.
    for (std::size_t i = 0; i < shown; ++i) longest = std::max(longest, static_cast<int>(printable(files[i]->name).size()));
    const int width = columns - 1;
    auto tail = [](bool sizes) { return sizes ? 28 : 5; };
    // First the sizes go, then the bar, and only then the names.
    for (bool sizes : {true, false}) {
        // With 80 columns and a longest name of 30, rest is 79 - 2 - 30 - 28 = 19 and the bar gets
        // 16 marks. With a name of 44, rest is 5, too little; without the sizes it is 28, and the
        // bar is back at its full 24.
        const int rest = width - 2 - longest - tail(sizes);
        if (rest >= 1 + 2 + 3) {  // " [" "]" and at least three marks
            c.name = static_cast<std::size_t>(longest);
            c.bar = std::min(kBarWidth, rest - 3);
            c.sizes = sizes;
            return c;
        }
    }
    c.bar = 0;
    // Once the bar is gone the sizes may return, if at least 8 columns stay for the name. With 80
    // columns and a name of 70 there is no room for a bar, but 49 columns are left beside the
    // sizes, so the name is cut to 49.
    c.sizes = width - 2 - tail(true) >= std::min(longest, 8);
    c.name = static_cast<std::size_t>(std::max(8, std::min(longest, width - 2 - tail(c.sizes))));
    return c;
}

std::string fileLine(const FileRecord& f, const FileColumns& c)
{
    std::string line = "  " + fit(printable(f.name), c.name);
    if (c.bar > 0) line += " " + bar(f.haveKiB, f.sizeKiB, c.bar);
    return line + fileTail(f, c.sizes);
}

// Between writes the cursor stands on the line below the live area, and linesDrawn_ says how many
// lines up the area begins. Every write to the terminal has to keep these two in step.
class LiveView : public ProgressView {
public:
    LiveView(int fd, bool colour) : fd_(fd), colour_(colour) {}

    void onEvent(const RunModel& model, const ModelEvent& event, Clock::time_point now) override
    {
        if (event.level == ModelEvent::Notable || event.level == ModelEvent::Error) {
            // Lasting lines go above the live area, which is drawn again below them.
            writeAll(fd_, clearArea() + eventLine(event, colour_));
            // The area has been erased and the event's line stands where it was. With the old
            // count, draw() would move up and overwrite that line.
            linesDrawn_ = 0;
            draw(model, now);
            return;
        }
        // When the interval has not passed yet, the mark stays set and the next tick draws the
        // change.
        dirty_ = true;
        if (now - lastDraw_ >= redrawInterval) draw(model, now);
    }

    void tick(const RunModel& model, Clock::time_point now) override
    {
        // Sampled on every tick, drawn or not, so that the rate also falls while no events arrive.
        rate_.sample(now, model.totals().transferredKiB);
        if (dirty_ || now - lastDraw_ >= std::chrono::seconds(1)) draw(model, now);
    }

    void finish(const RunModel&) override
    {
        writeAll(fd_, clearArea());
        linesDrawn_ = 0;
        // The cursor is shown again only if a frame hid it, and a second call of finish() writes
        // nothing more.
        if (cursorHidden_) setCursorHidden(fd_, false);
        cursorHidden_ = false;
    }

    bool wantsTimer() const override { return true; }

private:
    std::string clearArea() const
    {
        // Terminals take a movement of 0 lines as 1, so an empty area must give no sequence at
        // all.
        if (linesDrawn_ == 0) return std::string();
        return "\r\x1b[" + std::to_string(linesDrawn_) + "A\x1b[J";
    }

    void draw(const RunModel& model, Clock::time_point now)
    {
        // Both are set before the early return, so that a run with nothing to show yet is not
        // tried again on every tick.
        lastDraw_ = now;
        dirty_ = false;
        if (model.runs().empty() || !model.runs().back().hasNode) return;
        // The terminal's size is asked for on each draw, so a resized window is followed from the
        // next frame on.
        LiveFrameInput input{rate_.kibPerSecond(), terminalColumns(fd_), terminalRows(fd_)};
        std::vector<std::string> lines = liveFrame(model, input);
        if (!cursorHidden_) {
            setCursorHidden(fd_, true);
            cursorHidden_ = true;
        }
        // The old lines are overwritten one by one instead of being cleared first, which avoids
        // flicker. The closing "\x1b[J" removes what is left of a previous frame that had more
        // lines.
        std::string frame = linesDrawn_ > 0 ? "\r\x1b[" + std::to_string(linesDrawn_) + "A" : "";
        for (const auto& line : lines) frame += "\x1b[2K" + line + "\n";
        frame += "\x1b[J";
        writeAll(fd_, frame);
        linesDrawn_ = static_cast<int>(lines.size());
    }

    int fd_;
    bool colour_;
    int linesDrawn_ = 0;
    bool dirty_ = false;
    bool cursorHidden_ = false;
    Clock::time_point lastDraw_{};
    RateMeter rate_;
};

// Holds the stream by reference, so the stream must outlive the view. Each line is flushed, so a
// reader of a pipe or log sees it at once.
class PlainView : public ProgressView {
public:
    PlainView(std::ostream& out, bool colour) : out_(out), colour_(colour) {}
    void onEvent(const RunModel&, const ModelEvent& event, Clock::time_point) override
    {
        if (event.level == ModelEvent::None) return;
        out_ << eventLine(event, colour_) << std::flush;
    }

private:
    std::ostream& out_;
    bool colour_;
};

class QuietView : public ProgressView {
public:
    QuietView(std::ostream& out, bool colour) : out_(out), colour_(colour) {}
    void onEvent(const RunModel&, const ModelEvent& event, Clock::time_point) override
    {
        if (event.level == ModelEvent::Error) out_ << eventLine(event, colour_) << std::flush;
    }

private:
    std::ostream& out_;
    bool colour_;
};

}  // namespace

bool isDumbTerminal()
{
    const char* term = std::getenv("TERM");
    // An unset TERM counts as dumb too, and is tested first because the other two tests read
    // through the pointer.
    return term == nullptr || *term == '\0' || std::string(term) == "dumb";
}

std::string eventLine(const ModelEvent& event, bool colour)
{
    // The colour codes are added after printable(), which would otherwise replace their escape
    // characters as well.
    const std::string text = printable(event.text);
    if (colour && event.level == ModelEvent::Error) return kRed + text + kPlain + "\n";
    return text + "\n";
}

void RateMeter::sample(Clock::time_point now, std::int64_t transferredKiB)
{
    // The oldest sample goes only when the one after it is already 5 seconds old, so the span kept
    // still reaches back the whole window. With one sample a second, at second 6 the sample of
    // second 0 goes and that of second 1 stays.
    samples_.emplace_back(now, transferredKiB);
    while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
}

double RateMeter::kibPerSecond() const
{
    if (samples_.size() < 2) return -1;
    double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    // Over less than a second a single burst would give a wild rate, so it counts as unknown.
    // Later, 10000 KiB gained over 5 seconds give 2000.
    if (seconds < std::chrono::duration<double>(kFirstRate).count()) return -1;
    return (samples_.back().second - samples_.front().second) / seconds;
}

std::vector<std::string> liveFrame(const RunModel& model, const LiveFrameInput& input)
{
    std::vector<std::string> lines;
    lines.push_back(overallLine(model, input.kibPerSecond, static_cast<std::size_t>(std::max(1, input.columns - 1))));
    std::vector<const FileRecord*> files = model.filesInFlight();
    // One row goes to the totals line and one to the cursor below the area; a taller frame would
    // scroll and spoil the next redraw.
    std::size_t room = static_cast<std::size_t>(std::max(1, input.rows - 2));
    // When the files do not all fit, one row is given up for the "more files" line: 30 files on 24
    // rows give room 22, so 21 are shown and 9 are counted.
    std::size_t shown = files.size() <= room ? files.size() : room - 1;
    const FileColumns columns = fileColumns(files, shown, input.columns);
    for (std::size_t i = 0; i < shown; ++i) lines.push_back(fileLine(*files[i], columns));
    if (shown < files.size())
        lines.push_back("  ... and " + std::to_string(files.size() - shown) + " more files");
    // A line that wrapped would throw off the cursor movements of the redraw.
    for (auto& line : lines)
        if (line.size() >= static_cast<std::size_t>(input.columns)) line.resize(std::max(1, input.columns - 1));
    return lines;
}

std::unique_ptr<ProgressView> makeLiveView(int fd, bool colour)
{
    return std::make_unique<LiveView>(fd, colour);
}

std::unique_ptr<ProgressView> makePlainView(std::ostream& out, bool colour)
{
    return std::make_unique<PlainView>(out, colour);
}

std::unique_ptr<ProgressView> makeQuietView(std::ostream& out, bool colour)
{
    return std::make_unique<QuietView>(out, colour);
}

}  // namespace zvcli
