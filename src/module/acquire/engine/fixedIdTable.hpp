#pragma once

// Per-fix-ID bookkeeping of a run, over a worker family (engineFamily.hpp).
// Every operation takes the family's lock for its own duration, except the
// file insertion the run makes before any worker starts.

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
    // Packages of the fix ID with this name and how many of them finished;
    // always 1 and 0 or 1 unless the family waits for every package of a
    // name (engineFamily.hpp).
    int packages;
    int packagesFinished;
    bool foundPresent;  // whole and verified before the workers started
};

template <class Family>
class BasicFixedIdData {
public:
    typedef std::map<std::string, FixedIdFileRecord> FileMap;

    BasicFixedIdData() : isFixedIdStart(false), isFixedIdExist(true), isFixedIdDownloadSuccess(true) {}
    // A copy counts for no table.
    BasicFixedIdData(const BasicFixedIdData& other)
        : isFixedIdStart(other.isFixedIdStart), isFixedIdExist(other.isFixedIdExist),
          isFixedIdDownloadSuccess(other.isFixedIdDownloadSuccess), fileDatas(other.fileDatas)
    {
    }
    BasicFixedIdData& operator=(const BasicFixedIdData&) = delete;

    // Under the family's lock, once the table is complete: the entry's
    // transitions from unfinished to finished keep the table's count of
    // finished fix IDs, so that progress messages need not walk the table.
    void countFinishedIn(int* counter) { finishedCount = counter; }

    // Not locked: only the run calls it, before any worker starts. A second
    // package of a known name adds no entry; the family decides whether it
    // is waited for.
    void addFixedIdFileData(const std::string& name, long sizeKiB, bool present)
    {
        typename FileMap::iterator known = fileDatas.find(name);
        if (known != fileDatas.end()) {
            if (Family::kWaitsForEveryPackageOfAName) {
                ++known->second.packages;
            }
            return;
        }
        fileDatas.insert(std::make_pair(name, FixedIdFileRecord{name, false, sizeKiB, present ? sizeKiB : 0, 1, 0, present}));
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

    // Whether the file was found whole and verified before the workers
    // started; set by the run alone, before them.
    bool wasFoundPresent(const std::string& name) const
    {
        typename FileMap::const_iterator file = fileDatas.find(name);
        return file != fileDatas.end() && file->second.foundPresent;
    }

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
        ++file->second.packagesFinished;
        file->second.isFinished = file->second.isFinished || file->second.packagesFinished >= file->second.packages;
        if (ok) {
            file->second.downloadedSize = file->second.fileSize;
        } else {
            isFixedIdDownloadSuccess = false;
        }
        bool finished = isFixedIdFinishedLocked();
        counted(wasFinished, finished);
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
    void counted(bool before, bool after)
    {
        if (finishedCount != nullptr && before != after) {
            *finishedCount += after ? 1 : -1;
        }
    }
    void markAllFinishedLocked()
    {
        bool wasFinished = isFixedIdFinishedLocked();
        for (auto& file : fileDatas) {
            file.second.isFinished = true;
        }
        counted(wasFinished, true);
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
    int* finishedCount = nullptr;
};

}  // namespace engine
}  // namespace Korvex
