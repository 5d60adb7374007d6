#pragma once

// What the workers of either family tell the callback while they run, and
// the size monitor that watches a growing file: written once, over a
// family's slot table (slotTable.hpp).

#include <string>

#include <boost/filesystem/operations.hpp>

#include "acquireManager.hpp"
#include "callbackText.hpp"
#include "sizeUnits.hpp"

namespace Korvex {
namespace engine {

constexpr long kMonitorPeriodMs = 1000;

// N:K, the table's size and its finished fix IDs.
template <class Slots>
std::string progressCounts()
{
    const std::size_t fixIds = Slots::getFixedIdDatas().size();
    return callback_text::counts(static_cast<std::int64_t>(fixIds), Slots::countFixedIdFinished());
}


template <class Slots>
void send(StateType state, const std::string& text, int value = 0)
{
    Slots::sendMessage(state, text, value);
}

// While the slot's transfer runs: once a second the size of the file at
// path (where it arrives), and the fix ID's sum, as long as the file is
// smaller than the package says. The file is made, empty, just before the
// transfer starts: the first look, at the start, tells of it only once it
// has bytes. Reports nothing when the slot has no
// package or the run no context or callback.
template <class Slots>
void monitorFileSize(int slot, const std::string& fileName, const std::string& path)
{
    typename Slots::Package* package = Slots::getThreadSlotDatas()[slot].getUpdatePackage();
    if (package == nullptr || Slots::getUpdateOrderContext() == nullptr || Slots::getAcquireCallback() == nullptr) {
        return;
    }
    const std::string id = package->getUpdateId();
    const long long total = bytesToKiB(package->getSize());
    typename Slots::FixedIdMap::iterator found = Slots::getFixedIdDatas().find(id);
    if (found == Slots::getFixedIdDatas().end()) {
        return;
    }
    typename Slots::FixedIdData& entry = found->second;
    bool first = true;
    while (Slots::getThreadSlotDatas()[slot].getIsCheckDownloadedSize()) {
        boost::system::error_code error;
        boost::uintmax_t size = boost::filesystem::file_size(path, error);
        if (!error && (size > 0 || !first)) {
            long long have = bytesToKiB(static_cast<long long>(size));
            entry.setFileDownloadedSize(fileName, have);
            if (have < total) {
                const std::size_t fixIds = Slots::getFixedIdDatas().size();
                send<Slots>(STATE_FILE_PROGRESS,
                            callback_text::fileProgress(id, fileName, have, total, static_cast<std::int64_t>(fixIds),
                                                        Slots::countFixedIdFinished()));
                send<Slots>(STATE_FIXID_PROGRESS, callback_text::fixIdProgress(id, entry.getFixedIdDownloadedSize()));
            }
        }
        first = false;
        // Ends early when the transfer is over, so the worker joins at once.
        if (Slots::waitSizeMonitor(slot, kMonitorPeriodMs)) {
            break;
        }
    }
}

}  // namespace engine
}  // namespace Korvex
