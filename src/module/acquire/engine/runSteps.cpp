/*
 * Reports the number of fix IDs through the caller's callback in up to two messages: the target
 * count first, for a by-target run, then a count for the kind of updates.
 */
#include "runSteps.hpp"

#include "callbackText.hpp"

namespace Korvex {
namespace engine {

void sendCounts(AcquireCallbackIfc* callback, bool byTarget, bool report, const std::string& machineType,
                const std::string& operatingSystem, std::size_t fixIds, int updateType)
{
    if (callback == nullptr) {
        return;
    }
    const std::string count = std::to_string(fixIds);
    if (byTarget) {
        callback->onStateMessage(report ? STATE_REPORT_TARGET_COUNT : STATE_TARGET_COUNT,
                                 callback_text::targetCount(machineType, operatingSystem,
                                                            static_cast<std::int64_t>(fixIds)),
                                 0);
    }
    // Independent of byTarget; an update type other than these two sends nothing here. With 12 fix
    // IDs the tools text is "updates:tools:12".
    if (updateType == UPDATES_TOOLS) {
        callback->onStateMessage(STATE_UPDATES_KIND_COUNT, "updates:tools:" + count, 0);
    } else if (updateType == UPDATES_ESXI) {
        callback->onStateMessage(STATE_UPDATES_KIND_COUNT, "updates:VMWare ESXi:" + count, 0);
    }
}

}  // namespace engine
}  // namespace Korvex
