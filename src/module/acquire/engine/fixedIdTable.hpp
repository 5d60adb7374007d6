#pragma once

// Per-fix-ID bookkeeping of a run, over a worker family (engineFamily.hpp).
// Every operation takes the family's lock for its own duration, except the
// file insertion the run makes before any worker starts.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "engineFamily.hpp"

namespace Korvex {
namespace engine {

struct FixedIdFileRecord {
    std::string fileName;
    bool isFinished;
    std::int64_t fileSize;        // KiB
    std::int64_t downloadedSize;  // KiB
};

// The number of finished fix IDs, kept up to date by the entries' own
// transitions so that progress messages need not walk the table each time;
// walked again only after changes it cannot follow (entries made, copied or
// gone, files added).
template <class Family>
struct FinishedFixedIdCount {
    static inline std::atomic<bool> stale{true};
    static inline int finished = 0;  // guarded by the family's lock

    static void invalidate() { stale.store(true, std::memory_order_relaxed); }
    // Under the family's lock.
    static void changed(bool before, bool after)
    {
        if (!stale.load(std::memory_order_relaxed) && before != after) {
            finished += after ? 1 : -1;
        }
    }
};

template <class Family>
class BasicFixedIdData {
public:
    typedef FinishedFixedIdCount<Family> Count;
    typedef std::map<std::string, FixedIdFileRecord> FileMap;

    BasicFixedIdData() : isFixedIdStart(false), isFixedIdExist(true), isFixedIdDownloadSuccess(true)
    {
        Count::invalidate();
    }
    BasicFixedIdData(const BasicFixedIdData& other)
        : isFixedIdStart(other.isFixedIdStart), isFixedIdExist(other.isFixedIdExist),
          isFixedIdDownloadSuccess(other.isFixedIdDownloadSuccess), fileDatas(other.fileDatas)
    {
        Count::invalidate();
    }
    BasicFixedIdData& operator=(const BasicFixedIdData&) = delete;
    ~BasicFixedIdData() { Count::invalidate(); }

    // Not locked: only the run calls it, before any worker starts.
    void addFixedIdFileData(const std::string& name, long sizeKiB, bool present)
    {
        if (fileDatas.count(name) != 0) {
            return;
        }
        fileDatas.insert(std::make_pair(name, FixedIdFileRecord{name, false, sizeKiB, present ? sizeKiB : 0}));
        Count::invalidate();
    }

    void setFileDownloadedSize(const std::string& name, std::int64_t sizeKiB)
    {
        EngineLock lock(Family::mutex());
        typename FileMap::iterator file = fileDatas.find(name);
        if (file != fileDatas.end()) {
            file->second.downloadedSize = sizeKiB;
        }
    }

    void setFileDownloadFinished(const std::string& name, bool ok) { finishFileAndCheckFixedId(name, ok); }

    // Marks the file finished and tells, in the same locked step, whether
    // that completed the fix ID: exactly one worker then sees true.
    bool finishFileAndCheckFixedId(const std::string& name, bool ok)
    {
        EngineLock lock(Family::mutex());
        typename FileMap::iterator file = fileDatas.find(name);
        if (file == fileDatas.end()) {
            return false;
        }
        bool wasFinished = isFixedIdFinishedLocked();
        file->second.isFinished = true;
        if (ok) {
            file->second.downloadedSize = file->second.fileSize;
        } else {
            isFixedIdDownloadSuccess = false;
        }
        bool finished = isFixedIdFinishedLocked();
        Count::changed(wasFinished, finished);
        return !wasFinished && finished;
    }

    // Test-and-set forms, so that one worker alone sends the fix ID's begin
    // or present message when several of its files run at once.
    bool markFixedIdStarted()
    {
        EngineLock lock(Family::mutex());
        bool first = !isFixedIdStart;
        isFixedIdStart = true;
        return first;
    }
    bool markFixedIdFinished()
    {
        EngineLock lock(Family::mutex());
        if (isFixedIdFinishedLocked()) {
            return false;
        }
        markAllFinishedLocked();
        return true;
    }

    std::int64_t getFixedIdDownloadedSize() const
    {
        EngineLock lock(Family::mutex());
        std::int64_t sum = 0;
        for (const auto& file : fileDatas) {
            sum += file.second.downloadedSize;
        }
        return sum;
    }

    bool isFixedIdFinished() const
    {
        EngineLock lock(Family::mutex());
        return isFixedIdFinishedLocked();
    }

    void setFixedIdFinish()
    {
        EngineLock lock(Family::mutex());
        markAllFinishedLocked();
    }

    void setIsFixedIdStart(bool value) { set(isFixedIdStart, value); }
    bool getIsFixedIdStart() const { return get(isFixedIdStart); }
    void setIsFixedIdExist(bool value) { set(isFixedIdExist, value); }
    bool getIsFixedIdExist() const { return get(isFixedIdExist); }
    void setIsFixedIdDownloadSuccess(bool value) { set(isFixedIdDownloadSuccess, value); }
    bool getIsFixedIdDownloadSuccess() const { return get(isFixedIdDownloadSuccess); }

    FileMap getFixedIdFileDatas() const
    {
        EngineLock lock(Family::mutex());
        return fileDatas;
    }

    // Under the family's lock.
    bool isFixedIdFinishedLocked() const
    {
        for (const auto& file : fileDatas) {
            if (!file.second.isFinished) {
                return false;
            }
        }
        return true;
    }

private:
    void markAllFinishedLocked()
    {
        bool wasFinished = isFixedIdFinishedLocked();
        for (auto& file : fileDatas) {
            file.second.isFinished = true;
        }
        Count::changed(wasFinished, true);
    }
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

    bool isFixedIdStart;
    bool isFixedIdExist;
    bool isFixedIdDownloadSuccess;
    FileMap fileDatas;
};

}  // namespace engine
}  // namespace Korvex
