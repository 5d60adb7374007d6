#include "progressView.hpp"

#include "jsonReport.hpp"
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

struct FileColumns {
    std::size_t name = 8;
    int bar = kBarWidth;  // 0: no bar
    bool sizes = true;
    std::size_t sizesWidth = 0;
};

std::string sizesText(const FileRecord& f)
{
    return formatKiB(f.haveKiB) + " of " + formatKiB(f.sizeKiB);
}

std::string fileTail(const FileRecord& f, bool sizes)
{
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", shareOf(f.haveKiB, f.sizeKiB, 100));
    return sizes ? percent + ("  " + sizesText(f)) : std::string(percent);
}

// One layout for all lines, so that the bars line up. What gives way, in
// turn, as the terminal narrows: the bars down to kUsefulBar, the names
// down to kNameFloor, the per-file sizes, the bars down to kNarrowBar, the
// bars, and last the names again.
constexpr int kUsefulBar = 20;
constexpr int kNarrowBar = 10;
constexpr int kNameFloor = 20;
constexpr int kNarrowNameFloor = 16;
constexpr int kPercentWidth = 5;  // " 100%"

FileColumns fileColumns(const std::vector<const FileRecord*>& files, std::size_t shown, int columns)
{
    FileColumns c;
    int longest = 1;
    for (std::size_t i = 0; i < shown; ++i) {
        longest = std::max(longest, static_cast<int>(printable(files[i]->name).size()));
        c.sizesWidth = std::max(c.sizesWidth, sizesText(*files[i]).size());
    }
    const int width = columns - 1;  // the last column is never written: no wrap
    struct Level {
        bool sizes;
        int barAtLeast;
        int nameAtLeast;
    };
    for (const Level level : {Level{true, kUsefulBar, kNameFloor}, Level{false, kNarrowBar, kNarrowNameFloor}}) {
        const int tail = kPercentWidth + (level.sizes ? 2 + static_cast<int>(c.sizesWidth) : 0);
        const int room = width - 2 - tail - 3;  // indent, tail, " [" and "]"
        if (room < std::min(longest, level.nameAtLeast) + level.barAtLeast) continue;
        c.name = static_cast<std::size_t>(std::min(longest, room - level.barAtLeast));
        c.bar = std::min(kBarWidth, room - static_cast<int>(c.name));
        c.sizes = level.sizes;
        return c;
    }
    c.bar = 0;
    c.sizes = false;
    c.name = static_cast<std::size_t>(std::max(1, std::min(longest, width - 2 - kPercentWidth)));
    return c;
}

std::string fileLine(const FileRecord& f, const std::string& label, const FileColumns& c)
{
    std::string line = "  " + label + std::string(c.name - std::min(c.name, label.size()), ' ');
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

class PlainView : public ProgressView {
public:
    PlainView(std::ostream& out, bool colour, bool steps) : out_(out), colour_(colour), steps_(steps) {}
    void onEvent(const RunModel&, const ModelEvent& event, Clock::time_point) override
    {
        if (event.level == ModelEvent::None || (event.level == ModelEvent::Step && !steps_)) return;
        out_ << plainLine(event, colour_, std::chrono::system_clock::now()) << std::flush;
    }

private:
    std::ostream& out_;
    bool colour_;
    bool steps_;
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

std::string plainLine(const ModelEvent& event, bool colour, std::chrono::system_clock::time_point when)
{
    return isoUtcTime(when) + " " + eventLine(event, colour);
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

namespace {

std::size_t commonPrefix(const std::string& a, const std::string& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

std::size_t commonSuffix(const std::string& a, const std::string& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

// The name cut to width with its middle left out: the first head and the
// last (width - 3 - head) characters.
std::string cutMiddle(const std::string& name, std::size_t width, std::size_t head)
{
    if (name.size() <= width) return name;
    if (width <= 3) return name.substr(0, width);
    const std::size_t keep = width - 3;
    return name.substr(0, head) + "..." + name.substr(name.size() - (keep - head));
}

// Where to cut a name so that what is kept tells it from every other: the
// head must reach past the prefix it shares with another name, or the tail
// past the suffix. The middle is tried first, then ever further out.
std::string cutApart(const std::vector<std::string>& names, std::size_t self, std::size_t width)
{
    const std::string& name = names[self];
    if (name.size() <= width || width <= 3) return cutMiddle(name, width, 0);
    const std::size_t keep = width - 3;
    std::vector<std::pair<std::size_t, std::size_t>> shared;  // prefix, suffix
    for (std::size_t i = 0; i < names.size(); ++i)
        if (i != self && names[i] != name) shared.emplace_back(commonPrefix(name, names[i]), commonSuffix(name, names[i]));
    const std::size_t middle = keep / 2;
    for (std::size_t step = 0; step <= keep; ++step) {
        for (std::size_t head : {middle + step, middle - std::min(middle, step)}) {
            if (head > keep) continue;
            const bool apart = std::all_of(shared.begin(), shared.end(), [&](const auto& s) {
                return head > s.first || keep - head > s.second;
            });
            if (apart) return cutMiddle(name, width, head);
        }
    }
    return cutMiddle(name, width, middle);
}

bool allDistinct(std::vector<std::string> labels)
{
    std::sort(labels.begin(), labels.end());
    return std::adjacent_find(labels.begin(), labels.end()) == labels.end();
}

}  // namespace

std::vector<std::string> distinctLabels(const std::vector<std::string>& names, std::size_t width)
{
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < names.size(); ++i) labels.push_back(cutApart(names, i, width));
    if (allDistinct(labels)) return labels;
    // Names too alike for the room (or the same name twice): such labels
    // end in "~" and their line's number, which no two lines share, since
    // nothing but digits follows that last "~". Should a label left as it
    // was end so too, every label gets its number.
    auto numbered = [&](std::size_t i) {
        const std::string mark = "~" + std::to_string(i + 1);
        const std::size_t room = width > mark.size() ? width - mark.size() : 0;
        return cutMiddle(names[i], room, room > 3 ? (room - 2) / 2 : 0) + mark;
    };
    std::vector<std::string> marked = labels;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::count(labels.begin(), labels.end(), labels[i]) > 1) marked[i] = numbered(i);
    if (allDistinct(marked)) return marked;
    for (std::size_t i = 0; i < names.size(); ++i) labels[i] = numbered(i);
    return labels;
}

std::vector<std::string> liveFrame(const RunModel& model, const LiveFrameInput& input)
{
    std::vector<std::string> lines;
    lines.push_back(overallLine(model, input.kibPerSecond, static_cast<std::size_t>(std::max(1, input.columns - 1))));
    std::vector<const FileRecord*> files = model.filesInFlight();
    std::size_t room = static_cast<std::size_t>(std::max(1, input.rows - 2));
    std::size_t shown = files.size() <= room ? files.size() : room - 1;
    const FileColumns columns = fileColumns(files, shown, input.columns);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < shown; ++i) names.push_back(printable(files[i]->name));
    const std::vector<std::string> labels = distinctLabels(names, columns.name);
    for (std::size_t i = 0; i < shown; ++i) lines.push_back(fileLine(*files[i], labels[i], columns));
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

std::unique_ptr<ProgressView> makePlainView(std::ostream& out, bool colour, bool steps)
{
    return std::make_unique<PlainView>(out, colour, steps);
}

std::unique_ptr<ProgressView> makeQuietView(std::ostream& out, bool colour)
{
    return std::make_unique<QuietView>(out, colour);
}

}  // namespace zvcli
