// How progress reaches the user: a live view redrawn in place on a
// terminal, one plain line per event elsewhere, or errors only.
// Every call is made under the session's lock (progressSession.hpp).
#pragma once

#include "runModel.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zvcli {

class ProgressView {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ProgressView() = default;
    virtual void onEvent(const RunModel& model, const ModelEvent& event, Clock::time_point now) = 0;
    // About ten times a second while the run goes on, when wantsTimer().
    virtual void tick(const RunModel&, Clock::time_point) {}
    // The run is over: leave the output ready for the summary.
    virtual void finish(const RunModel&) {}
    virtual bool wantsTimer() const { return false; }
};

// Redraws an overall line and one line per file in flight on the terminal
// fd, at most every redrawInterval. With colour, failures are shown in red.
std::unique_ptr<ProgressView> makeLiveView(int fd, bool colour = false);
// steps: also the lines of ModelEvent::Step (-v).
std::unique_ptr<ProgressView> makePlainView(std::ostream& out, bool colour = false, bool steps = false);
// Only errors, to out.
std::unique_ptr<ProgressView> makeQuietView(std::ostream& out, bool colour = false);

// TERM is "dumb" (or empty): the terminal cannot move the cursor.
bool isDumbTerminal();

// An event's line as shown: control characters replaced, failures in red
// with colour, ending in a newline (written at once, so that no other
// writer's text lands inside it).
std::string eventLine(const ModelEvent& event, bool colour);
// A line of --progress plain: the event's line after the UTC time it was
// shown at, as the JSON report writes times (2024-05-01T12:00:00.250Z).
std::string plainLine(const ModelEvent& event, bool colour, std::chrono::system_clock::time_point when);

// The labels of names shown at once, each at most width characters: a
// name that does not fit is cut where that keeps it apart from the others,
// and no two labels are the same.
std::vector<std::string> distinctLabels(const std::vector<std::string>& names, std::size_t width);

// The rate of the live view: over the last few seconds, from the first
// second on.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    void sample(Clock::time_point now, std::int64_t transferredKiB);
    double kibPerSecond() const;  // below 0: not known yet

private:
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

constexpr std::chrono::milliseconds redrawInterval{100};

// The live view's lines for a terminal of the given size (exposed for tests).
struct LiveFrameInput {
    double kibPerSecond = -1;  // below 0: not known yet
    int columns = 80;
    int rows = 24;
};
std::vector<std::string> liveFrame(const RunModel& model, const LiveFrameInput& input);

}  // namespace zvcli
