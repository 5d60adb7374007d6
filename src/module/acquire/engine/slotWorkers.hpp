#pragma once

// Dispatch of a run's packages to its workers (slotThreads.hpp), which are
// joined, never left behind: all of them before the run's order context
// goes away, also when the run ends by an exception.

#include <string>

#include "slotThreads.hpp"
#include "transferControl.hpp"

namespace Korvex {
namespace engine {

constexpr long kDispatchPollMs = 500;
// How soon the dispatcher of a cancellable acquisition sees a cancel.
constexpr long kCancelPollMs = 100;

// Starts the worker of a slot just given a package.
template <class Slots>
void startAssigned(SlotWorkers& workers, int slot)
{
    try {
        workers.start(slot);
    } catch (...) {
        // No worker will free it: the slot goes back to idle.
        Slots::releaseSlot(slot);
        throw;
    }
}

// The key under which a package is dispatched: its file name, so that two
// workers never write one file.
template <class Package>
std::string dispatchKey(const Package* package)
{
    return package->getDownloadFilename();
}

// Hands the queued packages to free slots and returns when the queue is
// empty and every available slot is idle, with every worker joined. A
// queued package whose key a busy slot holds waits for that slot; the first
// queued package with a free key goes first. A freed slot wakes the loop at
// once; the poll period only bounds the wait. Once the
// acquisition is cancelled (control), nothing more is handed out: the queue
// is dropped and the busy slots are waited for.
template <class Slots, class KeyOf>
void dispatchPackagesByKey(SlotWorkers& workers, KeyOf keyOf, const TransferControl* control = nullptr)
{
    // The key each slot was given, with "/" appended so that it is never
    // empty, until the slot is idle again; empty means none held.
    std::string keys[kSlotCount];
    for (;;) {
        if (control != nullptr && control->cancelled()) {
            Slots::dropQueued();
        }
        unsigned long generation = 0;
        const int slot = Slots::assignFirstWithFreeKey(keys, keyOf, generation);
        if (slot >= 0) {
            // A package of a fix ID found whole and verified at the start
            // only says so: that is done here, without a hand-over.
            if (Slots::isOfPresentFixId(slot)) {
                workers.runHere(slot);
            } else {
                startAssigned<Slots>(workers, slot);
            }
            continue;
        }
        if (slot == Slots::kNothingQueued && Slots::isRunOver()) {
            workers.joinAll();
            return;
        }
        Slots::waitForSlotChange(generation, control != nullptr ? kCancelPollMs : kDispatchPollMs);
    }
}

// After a failure of the dispatch itself: waits until no worker runs.
template <class Slots>
void waitForWorkers(SlotWorkers& workers)
{
    while (Slots::anySlotBusy()) {
        unsigned long generation = Slots::getSlotGeneration();
        if (!Slots::anySlotBusy()) {
            break;
        }
        Slots::waitForSlotChange(generation, kDispatchPollMs);
    }
    workers.joinAll();
}

}  // namespace engine
}  // namespace Korvex
