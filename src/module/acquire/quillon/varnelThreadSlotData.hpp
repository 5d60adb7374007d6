#pragma once

// Process-wide tables shared by the dispatcher of a Quillon acquisition and
// its download workers. They exist once per process, so only one Quillon
// acquisition may run at a time; every operation takes the one worker lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "acquireManagerImpInterface.hpp"
#include "resultCodes.hpp"

class VarnelUpdateOrderContext;
class VarnelUpdatePackage;

namespace Korvex {

// Set when a package download returned "Generate file error"; never cleared.
extern std::atomic<bool> packageFileFailed;

// Bytes to KiB, at least 1 for any positive size.
long long convertBytetoKByteVarnel(long long bytes);

struct VarnelFixedIdFileData {
    std::string fileName;
    bool isFinished;
    std::int64_t fileSize;        // KiB
    std::int64_t downloadedSize;  // KiB
    // Packages of the fix ID with this name (a hostile answer may list one
    // name twice) and how many of them finished; the file is finished when
    // all of them are.
    int packages;
    int packagesFinished;
};

// Bookkeeping of one fix ID of the run.
class VarnelFixedIdData {
public:
    VarnelFixedIdData();

    // Not locked: only the run calls it, before any worker starts. A second
    // package of the same name adds no entry but is waited for.
    void addVarnelFixedIdFileData(const std::string& name, long sizeKiB, bool present);
    void setFileDownloadedSize(const std::string& name, std::int64_t sizeKiB);
    void setFileDownloadFinished(const std::string& name, bool ok);
    std::int64_t getFixedIdDownloadedSize() const;
    bool isFixedIdFinished() const;
    void setFixedIdFinish();
    void setErrorCode(int code, bool force);
    int getErrorCode() const;
    void setIsFixedIdStart(bool value);
    bool getIsFixedIdStart() const;
    void setIsFixedIdExist(bool value);
    bool getIsFixedIdExist() const;
    void setIsFixedIdDownloadSuccess(bool value);
    bool getIsFixedIdDownloadSuccess() const;
    std::map<std::string, VarnelFixedIdFileData> getVarnelFixedIdFileDatas() const;

    // Marks the file finished and tells, in the same locked step, whether
    // that completed the fix ID: exactly one worker then sees true.
    bool finishFileAndCheckFixedId(const std::string& name, bool ok);
    // Atomic test-and-set forms, so that one worker alone sends the fix ID's
    // begin or present message when several of its files run at once.
    bool markFixedIdStarted();
    bool markFixedIdFinished();

private:
    // The table's walk counts finished entries under the lock it holds.
    friend class VarnelThreadSlotData;
    bool isFixedIdFinishedLocked() const;

    bool isFixedIdStart;
    bool isFixedIdExist;
    bool isFixedIdDownloadSuccess;
    int errorCode;
    std::map<std::string, VarnelFixedIdFileData> fileDatas;
};

// One worker slot, and the run's shared state as static members.
class VarnelThreadSlotData {
public:
    static const int SLOT_COUNT = 20;

    VarnelThreadSlotData();

    void setIsIdle(bool value);
    bool getIsIdle() const;
    void setIsAvailable(bool value);
    bool getIsAvailable() const;
    void setVarnelUpdatePackage(VarnelUpdatePackage* package);
    VarnelUpdatePackage* getVarnelUpdatePackage() const;
    void setIsCheckDownloadedSize(bool value);
    bool getIsCheckDownloadedSize() const;

    static void initVarnelThreadSlotDatas();
    static void initPackagesCache(std::vector<VarnelUpdatePackage*>& packages);
    static size_t getPackageCacheSize();
    static VarnelUpdatePackage* getPackageFromChache(size_t index);
    static void removePackageFromCache(VarnelUpdatePackage* package);
    static void addPackageIntoCache(VarnelUpdatePackage* package);
    static VarnelThreadSlotData* getVarnelThreadSlotDatas();
    static std::map<std::string, VarnelFixedIdData>& getVarnelFixedIdDatas();
    static int countFixedIdFinished();
    static int getAvailableVarnelThreadSlotDataCount();
    // Under one lock: which slots are available and idle, and the first of
    // them (-1 when none). The dispatcher's view of the table in one step.
    static int snapshotIdleSlots(bool (&idle)[SLOT_COUNT]);

    static void setAcquireCallback(AcquireCallbackIfc* callback);
    static AcquireCallbackIfc* getAcquireCallback();
    static void setIsReport(bool value);
    static bool getIsReport();
    static void setAcquireType(AcquireType type);
    static AcquireType getAcquireType();
    static void setVarnelUpdateOrderContext(VarnelUpdateOrderContext* context);
    static VarnelUpdateOrderContext* getVarnelUpdateOrderContext();
    static void setAllDownloadSucceed(bool value);
    static bool getAllDownloadSucceed();

    // Calls the run's callback, if any, under the worker lock so that worker
    // messages never reach the caller concurrently.
    static void sendMessage(StateType state, std::string text, int value);

    // Wake-ups in place of fixed naps. A worker that frees its slot wakes the
    // dispatcher; the end of a transfer wakes the slot's size monitor. Both
    // waits still end after the timeout at the latest.
    static void notifySlotFreed();
    static unsigned long getSlotGeneration();
    // Returns once a slot was freed after generation `seen`, or on timeout.
    static void waitForSlotChange(unsigned long seen, long milliseconds);
    // Ends the slot's size monitor at once: the transfer is over.
    static void stopSizeMonitor(int slot);
    // True when the monitor of the slot should stop.
    static bool waitSizeMonitor(int slot, long milliseconds);

private:
    bool isIdle;
    bool isAvailable;
    VarnelUpdatePackage* package;
    bool isCheckDownloadedSize;

    static VarnelThreadSlotData s_VarnelThreadSlotDatas[SLOT_COUNT];
    static std::map<std::string, VarnelFixedIdData> s_mapVarnelFixedIdDatas;
    static VarnelUpdateOrderContext* s_uoc;
    static AcquireCallbackIfc* s_pAcquireCallback;
    static bool s_bIsReport;
    static AcquireType s_eAcquireType;
    static std::vector<VarnelUpdatePackage*> s_vecPackageCache;
    static bool s_bAllDownloadSucceed;
};

// Number of worker slots from ACQUIRE_THREAD_NUM: 1 to 20, else 10.
int varnelWorkerCount();

bool compareByFixedIdSizeVarnel(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b);
// Largest fix IDs first; the files of one fix ID stay together in list order.
void sortPkgByFixedIdSizeVarnel(std::vector<VarnelUpdatePackage*>& packages);

int download_pkg_thread_varnel(int slot);
int check_filesize_thread_varnel(int slot, std::string fileName);

// The expected hash of a package.
std::string getVarnelUpdatePackageChecksum(VarnelUpdatePackage* package);

}  // namespace Korvex
