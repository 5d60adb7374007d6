#include "progressView.hpp"

#include "terminal.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace zvcli {
namespace {

constexpr int kBarWidth = 24;
constexpr std::chrono::seconds kRateWindow{5};

std::string fit(const std::string& text, std::size_t width)
{
    if (text.size() <= width) return text + std::string(width - text.size(), ' ');
    if (width <= 3) return text.substr(0, width);
    std::size_t keep = width - 3;
    std::size_t head = keep / 2;
    return text.substr(0, head) + "..." + text.substr(text.size() - (keep - head));
}

std::string bar(std::int64_t have, std::int64_t total, int width)
{
    int filled = shareOf(have, total, width);
    std::string out = "[" + std::string(filled, '=');
    if (filled < width) out += '>' + std::string(width - filled - 1, ' ');
    return out + "]";
}

std::string duration(double seconds)
{
    if (seconds < 0 || seconds > 99 * 3600.0) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string overallLine(const RunModel& model, double kibPerSecond)
{
    Totals t = model.totals();
    std::string line = "fix IDs " + std::to_string(t.fixIdsDone) + "/" + std::to_string(t.fixIds) +
                       "  " + formatKiB(t.doneKiB) + " of " + formatKiB(t.totalKiB) + "  ";
    if (kibPerSecond < 0) return line + "--/s  --:-- left";
    double left = kibPerSecond > 0 ? (t.totalKiB - t.doneKiB) / kibPerSecond : -1;
    return line + formatKiB(static_cast<std::int64_t>(kibPerSecond)) + "/s  " + duration(left) + " left";
}

std::string fileLine(const FileRecord& f, int columns)
{
    int percent = shareOf(f.haveKiB, f.sizeKiB, 100);
    // Fixed width, so that the bars of all lines line up.
    char tail[64];
    std::string sizes = formatKiB(f.haveKiB) + " of " + formatKiB(f.sizeKiB);
    std::snprintf(tail, sizeof tail, " %3d%%  %-22s", percent, sizes.c_str());
    int barWidth = std::min(kBarWidth, std::max(5, columns / 4));
    int nameWidth = columns - 1 - 2 - 1 - (barWidth + 2) - static_cast<int>(std::string(tail).size());
    return "  " + fit(printable(f.name), static_cast<std::size_t>(std::max(8, nameWidth))) + " " +
           bar(f.haveKiB, f.sizeKiB, barWidth) + tail;
}

class LiveView : public ProgressView {
public:
    explicit LiveView(int fd) : fd_(fd) {}

    void onEvent(const RunModel& model, const ModelEvent& event, Clock::time_point now) override
    {
        if (event.level == ModelEvent::Notable || event.level == ModelEvent::Error) {
            // Lasting lines go above the live area, which is drawn again below them.
            writeAll(fd_, clearArea() + printable(event.text) + "\n");
            linesDrawn_ = 0;
            draw(model, now);
            return;
        }
        dirty_ = true;
        if (now - lastDraw_ >= redrawInterval) draw(model, now);
    }

    void tick(const RunModel& model, Clock::time_point now) override
    {
        samples_.emplace_back(now, model.totals().transferredKiB);
        while (samples_.size() > 2 && now - samples_.front().first > kRateWindow) samples_.pop_front();
        if (dirty_ || now - lastDraw_ >= std::chrono::seconds(1)) draw(model, now);
    }

    void finish(const RunModel&) override
    {
        writeAll(fd_, clearArea());
        linesDrawn_ = 0;
        if (cursorHidden_) setCursorHidden(fd_, false);
        cursorHidden_ = false;
    }

    bool wantsTimer() const override { return true; }

private:
    std::string clearArea() const
    {
        if (linesDrawn_ == 0) return std::string();
        return "\r\x1b[" + std::to_string(linesDrawn_) + "A\x1b[J";
    }

    double rate() const
    {
        if (samples_.size() < 2) return -1;
        double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
        if (seconds < 2) return -1;  // the library reports growth once a second
        return (samples_.back().second - samples_.front().second) / seconds;
    }

    void draw(const RunModel& model, Clock::time_point now)
    {
        lastDraw_ = now;
        dirty_ = false;
        if (model.runs().empty() || !model.runs().back().hasNode) return;
        LiveFrameInput input{rate(), terminalColumns(fd_), terminalRows(fd_)};
        std::vector<std::string> lines = liveFrame(model, input);
        if (!cursorHidden_) {
            setCursorHidden(fd_, true);
            cursorHidden_ = true;
        }
        std::string frame = linesDrawn_ > 0 ? "\r\x1b[" + std::to_string(linesDrawn_) + "A" : "";
        for (const auto& line : lines) frame += "\x1b[2K" + line + "\n";
        frame += "\x1b[J";
        writeAll(fd_, frame);
        linesDrawn_ = static_cast<int>(lines.size());
    }

    int fd_;
    int linesDrawn_ = 0;
    bool dirty_ = false;
    bool cursorHidden_ = false;
    Clock::time_point lastDraw_{};
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

class PlainView : public ProgressView {
public:
    explicit PlainView(std::ostream& out) : out_(out) {}
    void onEvent(const RunModel&, const ModelEvent& event, Clock::time_point) override
    {
        if (event.level == ModelEvent::None) return;
        out_ << printable(event.text) << std::endl;
    }

private:
    std::ostream& out_;
};

class QuietView : public ProgressView {
public:
    explicit QuietView(std::ostream& out) : out_(out) {}
    void onEvent(const RunModel&, const ModelEvent& event, Clock::time_point) override
    {
        if (event.level == ModelEvent::Error) out_ << printable(event.text) << std::endl;
    }

private:
    std::ostream& out_;
};

}  // namespace

std::vector<std::string> liveFrame(const RunModel& model, const LiveFrameInput& input)
{
    std::vector<std::string> lines;
    lines.push_back(fit(overallLine(model, input.kibPerSecond), static_cast<std::size_t>(input.columns - 1)));
    std::vector<const FileRecord*> files = model.filesInFlight();
    std::size_t room = static_cast<std::size_t>(std::max(1, input.rows - 2));
    std::size_t shown = files.size() <= room ? files.size() : room - 1;
    for (std::size_t i = 0; i < shown; ++i) lines.push_back(fileLine(*files[i], input.columns));
    if (shown < files.size())
        lines.push_back("  ... and " + std::to_string(files.size() - shown) + " more files");
    // A line that wrapped would throw off the cursor movements of the redraw.
    for (auto& line : lines)
        if (line.size() >= static_cast<std::size_t>(input.columns)) line.resize(std::max(1, input.columns - 1));
    return lines;
}

std::unique_ptr<ProgressView> makeLiveView(int fd)
{
    return std::make_unique<LiveView>(fd);
}

std::unique_ptr<ProgressView> makePlainView(std::ostream& out)
{
    return std::make_unique<PlainView>(out);
}

std::unique_ptr<ProgressView> makeQuietView(std::ostream& out)
{
    return std::make_unique<QuietView>(out);
}

}  // namespace zvcli
