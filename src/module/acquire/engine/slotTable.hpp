#pragma once

// The worker slots of a family and the run's shared state, as static
// members: once per process and family. Every operation takes the family's
// lock for its own duration. Slot is the family's own slot class, derived
// from this one, so that its table hands out slots under the family's
// names (void: this class itself); FixedId the family's fix-ID entry, a BasicFixedIdData or a class
// derived from it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "acquireManager.hpp"
#include "fixedIdTable.hpp"
#include "workerCount.hpp"

namespace Korvex {
namespace engine {

template <class Family, class Slot = void, class FixedId = BasicFixedIdData<Family> >
class BasicThreadSlotData {
public:
    typedef typename std::conditional<std::is_void<Slot>::value, BasicThreadSlotData, Slot>::type SlotType;
    typedef typename Family::PackageType Package;
    typedef typename Family::ContextType Context;
    typedef FixedId FixedIdData;
    typedef std::map<std::string, FixedIdData> FixedIdMap;
    static const int SLOT_COUNT = kSlotCount;

    BasicThreadSlotData() : isIdle(true), isAvailable(false), package(nullptr), isCheckDownloadedSize(false) {}

    void setIsIdle(bool value) { set(isIdle, value); }
    bool getIsIdle() const { return get(isIdle); }
    void setIsAvailable(bool value) { set(isAvailable, value); }
    bool getIsAvailable() const { return get(isAvailable); }
    void setIsCheckDownloadedSize(bool value) { set(isCheckDownloadedSize, value); }
    bool getIsCheckDownloadedSize() const { return get(isCheckDownloadedSize); }
    void setUpdatePackage(Package* value)
    {
        EngineLock lock(Family::mutex());
        package = value;
    }
    Package* getUpdatePackage() const
    {
        EngineLock lock(Family::mutex());
        return package;
    }

    // All slots idle and empty; the first `available` may be used.
    static void initThreadSlotDatas(int available = workerCountFromEnvironment())
    {
        EngineLock lock(Family::mutex());
        for (int i = 0; i < SLOT_COUNT; ++i) {
            BasicThreadSlotData& slot = s_ThreadSlotDatas[i];
            slot.isIdle = true;
            slot.isAvailable = i < available;
            slot.package = nullptr;
            slot.isCheckDownloadedSize = false;
        }
    }

    // Not locked: the run calls it before any worker exists.
    static void initPackagesCache(std::vector<Package*>& packages)
    {
        s_vecPackageCache.assign(packages.begin(), packages.end());
    }
    static size_t getPackageCacheSize()
    {
        EngineLock lock(Family::mutex());
        return s_vecPackageCache.size();
    }
    static Package* getPackageFromChache(size_t index)
    {
        EngineLock lock(Family::mutex());
        return index < s_vecPackageCache.size() ? s_vecPackageCache[index] : nullptr;
    }
    static void removePackageFromCache(Package* value)
    {
        EngineLock lock(Family::mutex());
        removeLocked(value);
    }
    static void addPackageIntoCache(Package* value)
    {
        EngineLock lock(Family::mutex());
        addLocked(value);
    }

    // The slots' own operations lock for themselves.
    static SlotType* getThreadSlotDatas() { return s_ThreadSlotDatas; }
    // Filled by the run before any worker starts and not changed while
    // they run; its entries lock for themselves.
    static FixedIdMap& getFixedIdDatas() { return s_mapFixedIdDatas; }

    // The entry of a fix ID of the run; an unknown fix ID is a fault of the
    // caller, never a new entry.
    static FixedIdData& fixedIdEntry(const std::string& id)
    {
        typename FixedIdMap::iterator found = s_mapFixedIdDatas.find(id);
        if (found == s_mapFixedIdDatas.end()) {
            throw std::out_of_range("fix ID " + id + " is not in the run's table");
        }
        return found->second;
    }

    // Once the run has filled the table: counts its finished fix IDs from
    // now on as the entries finish.
    static void countFinishedFixedIds()
    {
        EngineLock lock(Family::mutex());
        s_finishedFixIds = 0;
        for (auto& entry : s_mapFixedIdDatas) {
            entry.second.countFinishedIn(&s_finishedFixIds);
            s_finishedFixIds += entry.second.isFixedIdFinishedLocked() ? 1 : 0;
        }
    }

    static int countFixedIdFinished()
    {
        EngineLock lock(Family::mutex());
        return s_finishedFixIds;
    }

    static int getAvailableThreadSlotDataCount()
    {
        EngineLock lock(Family::mutex());
        return availableLocked();
    }

    // One locked step: when another slot stays available, the slot is
    // withdrawn and its package queued again, so that the dispatcher never
    // sees the slot gone before the package is back; gives the new number of
    // available slots, or 0 when the slot was the last one and stays.
    static int withdrawSlotAndRequeue(int slot, Package* value)
    {
        EngineLock lock(Family::mutex());
        if (availableLocked() <= 1) {
            return 0;
        }
        s_ThreadSlotDatas[slot].isAvailable = false;
        addLocked(value);
        return availableLocked();
    }

    // What assignFirstWithFreeKey did.
    static constexpr int kNothingQueued = -2;
    static constexpr int kNoneAssignable = -1;

    // In one locked step: forgets the keys of idle slots, then gives the
    // first idle available slot the first queued package whose key no busy
    // slot holds, and records the key. keys[i] is the key slot i was given
    // with "/" appended, empty when none. Returns the slot, kNoneAssignable
    // or kNothingQueued; generation is the slot generation the step saw.
    template <class KeyOf>
    static int assignFirstWithFreeKey(std::string (&keys)[SLOT_COUNT], const KeyOf& keyOf,
                                      unsigned long& generation)
    {
        EngineLock lock(Family::mutex());
        generation = s_slotGeneration;
        if (s_vecPackageCache.empty()) {
            return kNothingQueued;
        }
        int slot = -1;
        bool anyKeyHeld = false;
        for (int i = 0; i < SLOT_COUNT; ++i) {
            const BasicThreadSlotData& data = s_ThreadSlotDatas[i];
            // A withdrawn slot that went idle holds no key either: its
            // package may be queued again.
            if (data.isIdle) {
                keys[i].clear();
            }
            if (data.isAvailable && data.isIdle) {
                slot = slot < 0 ? i : slot;
            }
            anyKeyHeld = anyKeyHeld || !keys[i].empty();
        }
        if (slot < 0) {
            return kNoneAssignable;
        }
        for (auto it = s_vecPackageCache.begin(); it != s_vecPackageCache.end(); ++it) {
            std::string key = keyOf(*it) + "/";
            bool held = false;
            for (int i = 0; anyKeyHeld && i < SLOT_COUNT && !held; ++i) {
                held = keys[i] == key;
            }
            if (!held) {
                BasicThreadSlotData& data = s_ThreadSlotDatas[slot];
                data.isIdle = false;
                data.package = *it;
                data.isCheckDownloadedSize = true;
                s_vecPackageCache.erase(it);
                keys[slot].swap(key);
                return slot;
            }
        }
        return kNoneAssignable;
    }

    // Forgets the packages not yet handed out; their fix IDs stay
    // unfinished. Returns how many there were.
    static std::size_t dropQueued()
    {
        EngineLock lock(Family::mutex());
        const std::size_t dropped = s_vecPackageCache.size();
        s_vecPackageCache.clear();
        return dropped;
    }

    // Whether the package the slot was given belongs to a fix ID all of
    // whose files were found present and verified before the workers
    // started (the table does not change that while they run).
    static bool isOfPresentFixId(int slot)
    {
        Package* package = s_ThreadSlotDatas[slot].getUpdatePackage();
        if (package == nullptr) {
            return false;
        }
        auto found = s_mapFixedIdDatas.find(package->getUpdateId());
        return found != s_mapFixedIdDatas.end() && found->second.getIsFixedIdExist();
    }

    // True when the queue is empty and every available slot is idle.
    static bool isRunOver()
    {
        EngineLock lock(Family::mutex());
        if (!s_vecPackageCache.empty()) {
            return false;
        }
        for (const BasicThreadSlotData& slot : s_ThreadSlotDatas) {
            if (slot.isAvailable && !slot.isIdle) {
                return false;
            }
        }
        return true;
    }

    // True when some slot, available or withdrawn, still has a worker on it.
    static bool anySlotBusy()
    {
        EngineLock lock(Family::mutex());
        for (const BasicThreadSlotData& slot : s_ThreadSlotDatas) {
            if (!slot.isIdle) {
                return true;
            }
        }
        return false;
    }

    // The slot's worker is done: idle, empty, and the dispatcher woken.
    static void releaseSlot(int slot)
    {
        {
            EngineLock lock(Family::mutex());
            BasicThreadSlotData& data = s_ThreadSlotDatas[slot];
            data.isCheckDownloadedSize = false;
            data.package = nullptr;
            data.isIdle = true;
            ++s_slotGeneration;
        }
        slotFreed().notify_all();
    }

#define KORVEX_ENGINE_STATIC(SETTER, GETTER, TYPE, MEMBER) \
    static void SETTER(TYPE value)                         \
    {                                                      \
        EngineLock lock(Family::mutex());                  \
        MEMBER = value;                                    \
    }                                                      \
    static TYPE GETTER()                                   \
    {                                                      \
        EngineLock lock(Family::mutex());                  \
        return MEMBER;                                     \
    }
    KORVEX_ENGINE_STATIC(setAcquireCallback, getAcquireCallback, AcquireCallbackIfc*, s_pAcquireCallback)
    KORVEX_ENGINE_STATIC(setIsReport, getIsReport, bool, s_bIsReport)
    KORVEX_ENGINE_STATIC(setAcquireType, getAcquireType, AcquireType, s_eAcquireType)
    KORVEX_ENGINE_STATIC(setUpdateOrderContext, getUpdateOrderContext, Context*, s_uoc)
    KORVEX_ENGINE_STATIC(setAllDownloadSucceed, getAllDownloadSucceed, bool, s_bAllDownloadSucceed)
#undef KORVEX_ENGINE_STATIC

    // Calls the run's callback, if any, under the lock, so that worker
    // messages never reach the caller concurrently.
    static void sendMessage(StateType state, std::string text, int value)
    {
        EngineLock lock(Family::mutex());
        if (s_pAcquireCallback != nullptr) {
            s_pAcquireCallback->onStateMessage(state, text, value);
        }
    }

    // Runs f under the lock: facts reach the caller as messages do, never
    // from two threads at once.
    template <class F>
    static void underLock(F f)
    {
        EngineLock lock(Family::mutex());
        f();
    }

    // Wake-ups in place of fixed naps: a freed slot wakes the dispatcher,
    // the end of a transfer wakes that slot's size monitor. Both waits end
    // after the timeout at the latest.
    static unsigned long getSlotGeneration()
    {
        EngineLock lock(Family::mutex());
        return s_slotGeneration;
    }
    static void waitForSlotChange(unsigned long seen, long milliseconds)
    {
        EngineLock lock(Family::mutex());
        slotFreed().wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [seen] { return s_slotGeneration != seen; });
    }
    static void stopSizeMonitor(int slot)
    {
        {
            EngineLock lock(Family::mutex());
            s_ThreadSlotDatas[slot].isCheckDownloadedSize = false;
        }
        sizeMonitorWake(slot).notify_all();
    }
    // True when the slot's monitor should stop.
    static bool waitSizeMonitor(int slot, long milliseconds)
    {
        EngineLock lock(Family::mutex());
        const BasicThreadSlotData& data = s_ThreadSlotDatas[slot];
        return sizeMonitorWake(slot).wait_for(lock, std::chrono::milliseconds(milliseconds),
                                              [&data] { return !data.isCheckDownloadedSize; });
    }

private:
    void set(bool& field, bool value)
    {
        EngineLock lock(Family::mutex());
        field = value;
    }
    bool get(const bool& field) const
    {
        EngineLock lock(Family::mutex());
        return field;
    }
    static int availableLocked()
    {
        int count = 0;
        for (const BasicThreadSlotData& slot : s_ThreadSlotDatas) {
            count += slot.isAvailable ? 1 : 0;
        }
        return count;
    }
    static void removeLocked(Package* value)
    {
        auto found = std::find(s_vecPackageCache.begin(), s_vecPackageCache.end(), value);
        if (value != nullptr && found != s_vecPackageCache.end()) {
            s_vecPackageCache.erase(found);
        }
    }
    static void addLocked(Package* value)
    {
        if (value != nullptr &&
            std::find(s_vecPackageCache.begin(), s_vecPackageCache.end(), value) == s_vecPackageCache.end()) {
            s_vecPackageCache.push_back(value);
        }
    }
    static std::condition_variable& slotFreed()
    {
        static std::condition_variable cv;
        return cv;
    }
    static std::condition_variable& sizeMonitorWake(int slot)
    {
        static std::condition_variable cvs[SLOT_COUNT];
        return cvs[slot];
    }

    bool isIdle;
    bool isAvailable;
    Package* package;
    bool isCheckDownloadedSize;

    static SlotType s_ThreadSlotDatas[SLOT_COUNT];
    static inline FixedIdMap s_mapFixedIdDatas;
    static inline int s_finishedFixIds = 0;
    static inline Context* s_uoc = nullptr;
    static inline AcquireCallbackIfc* s_pAcquireCallback = nullptr;
    static inline bool s_bIsReport = false;
    static inline AcquireType s_eAcquireType = ACQUIRE_BY_TARGET;
    // A deque: packages leave from the front, one per hand-out, and a vector
    // would move the whole queue each time.
    static inline std::deque<Package*> s_vecPackageCache;
    static inline bool s_bAllDownloadSucceed = true;
    static inline unsigned long s_slotGeneration = 0;
};

template <class Family, class Slot, class FixedId>
typename BasicThreadSlotData<Family, Slot, FixedId>::SlotType
    BasicThreadSlotData<Family, Slot, FixedId>::s_ThreadSlotDatas[kSlotCount];

}  // namespace engine
}  // namespace Korvex
