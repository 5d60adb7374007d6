#include "varnelThreadSlotData.hpp"

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "VarnelUpdatePackage.hpp"
#include "acquireStrings.hpp"
#include "errorMerge.hpp"

namespace Korvex {
namespace {

constexpr int kDefaultWorkers = 10;

// The worker lock guarding every table below.
std::mutex& slotMutex()
{
    static std::mutex mutex;
    return mutex;
}

typedef std::unique_lock<std::mutex> Lock;

std::condition_variable& slotFreed()
{
    static std::condition_variable cv;
    return cv;
}

// One per slot: the end of a transfer wakes that slot's size monitor only.
std::condition_variable& sizeMonitorWake(int slot)
{
    static std::condition_variable cvs[VarnelThreadSlotData::SLOT_COUNT];
    return cvs[slot];
}

unsigned long s_slotGeneration = 0;

// The number of finished fix IDs in the run's table. Progress messages ask
// for it all the time, and walking every fix ID for each of them made runs
// with many fix IDs slow; so the entries' own transitions keep it up to
// date, and it is walked again only after changes it cannot follow (entries
// made, files added, entries come or gone).
std::atomic<unsigned long> s_fixedIdVersion(0);

struct FinishedCount {
    bool valid = false;
    unsigned long version = 0;  // of s_fixedIdVersion
    std::size_t entries = 0;    // size of the table when walked
    int finished = 0;
    std::unordered_set<const VarnelFixedIdData*> members;
};
FinishedCount s_finishedCount;  // guarded by the worker lock

// A change the count cannot follow.
void fixedIdChanged()
{
    s_fixedIdVersion.fetch_add(1, std::memory_order_relaxed);
}

// Under the worker lock: `entry` went from finished `before` to `after`.
void fixedIdFinishChanged(const VarnelFixedIdData* entry, bool before, bool after)
{
    const unsigned long previous = s_fixedIdVersion.fetch_add(1, std::memory_order_relaxed);
    FinishedCount& count = s_finishedCount;
    if (!count.valid || count.version != previous) {
        count.valid = false;
        return;
    }
    count.version = previous + 1;
    if (before != after && count.members.count(entry) != 0) {
        count.finished += after ? 1 : -1;
    }
}

}  // namespace

std::atomic<bool> packageFileFailed(false);

long long convertBytetoKByteVarnel(long long bytes)
{
    if (bytes < 1) {
        return 0;
    }
    return std::max(1LL, bytes / 1024);
}

// ---- VarnelFixedIdData ----

VarnelFixedIdData::VarnelFixedIdData()
    : isFixedIdStart(false), isFixedIdExist(true), isFixedIdDownloadSuccess(true), errorCode(0)
{
    fixedIdChanged();
}

void VarnelFixedIdData::addVarnelFixedIdFileData(const std::string& name, long sizeKiB, bool present)
{
    std::map<std::string, VarnelFixedIdFileData>::iterator known = fileDatas.find(name);
    if (known != fileDatas.end()) {
        ++known->second.packages;
        return;
    }
    VarnelFixedIdFileData file{name, false, sizeKiB, present ? sizeKiB : 0, 1, 0};
    fileDatas.insert(std::make_pair(name, file));
    fixedIdChanged();
}

void VarnelFixedIdData::setFileDownloadedSize(const std::string& name, std::int64_t sizeKiB)
{
    Lock lock(slotMutex());
    std::map<std::string, VarnelFixedIdFileData>::iterator file = fileDatas.find(name);
    if (file != fileDatas.end()) {
        file->second.downloadedSize = sizeKiB;
    }
}

void VarnelFixedIdData::setFileDownloadFinished(const std::string& name, bool ok)
{
    finishFileAndCheckFixedId(name, ok);
}

bool VarnelFixedIdData::finishFileAndCheckFixedId(const std::string& name, bool ok)
{
    Lock lock(slotMutex());
    std::map<std::string, VarnelFixedIdFileData>::iterator file = fileDatas.find(name);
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
    fixedIdFinishChanged(this, wasFinished, finished);
    return !wasFinished && finished;
}

bool VarnelFixedIdData::markFixedIdStarted()
{
    Lock lock(slotMutex());
    bool first = !isFixedIdStart;
    isFixedIdStart = true;
    return first;
}

bool VarnelFixedIdData::markFixedIdFinished()
{
    Lock lock(slotMutex());
    if (isFixedIdFinishedLocked()) {
        return false;
    }
    for (auto& file : fileDatas) {
        file.second.isFinished = true;
    }
    fixedIdFinishChanged(this, false, true);
    return true;
}

std::int64_t VarnelFixedIdData::getFixedIdDownloadedSize() const
{
    Lock lock(slotMutex());
    std::int64_t sum = 0;
    for (const auto& file : fileDatas) {
        sum += file.second.downloadedSize;
    }
    return sum;
}

bool VarnelFixedIdData::isFixedIdFinishedLocked() const
{
    for (const auto& file : fileDatas) {
        if (!file.second.isFinished) {
            return false;
        }
    }
    return true;
}

bool VarnelFixedIdData::isFixedIdFinished() const
{
    Lock lock(slotMutex());
    return isFixedIdFinishedLocked();
}

void VarnelFixedIdData::setFixedIdFinish()
{
    Lock lock(slotMutex());
    bool wasFinished = isFixedIdFinishedLocked();
    for (auto& file : fileDatas) {
        file.second.isFinished = true;
    }
    fixedIdFinishChanged(this, wasFinished, true);
}

void VarnelFixedIdData::setErrorCode(int code, bool force)
{
    Lock lock(slotMutex());
    errorCode = force ? code : mergeErrorCode(errorCode, code);
}

int VarnelFixedIdData::getErrorCode() const
{
    Lock lock(slotMutex());
    return errorCode;
}

void VarnelFixedIdData::setIsFixedIdStart(bool value)
{
    Lock lock(slotMutex());
    isFixedIdStart = value;
}

bool VarnelFixedIdData::getIsFixedIdStart() const
{
    Lock lock(slotMutex());
    return isFixedIdStart;
}

void VarnelFixedIdData::setIsFixedIdExist(bool value)
{
    Lock lock(slotMutex());
    isFixedIdExist = value;
}

bool VarnelFixedIdData::getIsFixedIdExist() const
{
    Lock lock(slotMutex());
    return isFixedIdExist;
}

void VarnelFixedIdData::setIsFixedIdDownloadSuccess(bool value)
{
    Lock lock(slotMutex());
    isFixedIdDownloadSuccess = value;
}

bool VarnelFixedIdData::getIsFixedIdDownloadSuccess() const
{
    Lock lock(slotMutex());
    return isFixedIdDownloadSuccess;
}

std::map<std::string, VarnelFixedIdFileData> VarnelFixedIdData::getVarnelFixedIdFileDatas() const
{
    Lock lock(slotMutex());
    return fileDatas;
}

// ---- VarnelThreadSlotData ----

VarnelThreadSlotData VarnelThreadSlotData::s_VarnelThreadSlotDatas[VarnelThreadSlotData::SLOT_COUNT];
std::map<std::string, VarnelFixedIdData> VarnelThreadSlotData::s_mapVarnelFixedIdDatas;
VarnelUpdateOrderContext* VarnelThreadSlotData::s_uoc = nullptr;
AcquireCallbackIfc* VarnelThreadSlotData::s_pAcquireCallback = nullptr;
bool VarnelThreadSlotData::s_bIsReport = false;
AcquireType VarnelThreadSlotData::s_eAcquireType = ACQUIRE_BY_TARGET;
std::vector<VarnelUpdatePackage*> VarnelThreadSlotData::s_vecPackageCache;
bool VarnelThreadSlotData::s_bAllDownloadSucceed = true;

VarnelThreadSlotData::VarnelThreadSlotData()
    : isIdle(true), isAvailable(false), package(nullptr), isCheckDownloadedSize(false)
{
}

void VarnelThreadSlotData::setIsIdle(bool value)
{
    Lock lock(slotMutex());
    isIdle = value;
}

bool VarnelThreadSlotData::getIsIdle() const
{
    Lock lock(slotMutex());
    return isIdle;
}

void VarnelThreadSlotData::setIsAvailable(bool value)
{
    Lock lock(slotMutex());
    isAvailable = value;
}

bool VarnelThreadSlotData::getIsAvailable() const
{
    Lock lock(slotMutex());
    return isAvailable;
}

void VarnelThreadSlotData::setVarnelUpdatePackage(VarnelUpdatePackage* value)
{
    Lock lock(slotMutex());
    package = value;
}

VarnelUpdatePackage* VarnelThreadSlotData::getVarnelUpdatePackage() const
{
    Lock lock(slotMutex());
    return package;
}

void VarnelThreadSlotData::setIsCheckDownloadedSize(bool value)
{
    Lock lock(slotMutex());
    isCheckDownloadedSize = value;
}

bool VarnelThreadSlotData::getIsCheckDownloadedSize() const
{
    Lock lock(slotMutex());
    return isCheckDownloadedSize;
}

int varnelWorkerCount()
{
    const char* text = std::getenv("ACQUIRE_THREAD_NUM");
    if (text == nullptr) {
        return kDefaultWorkers;
    }
    long value = std::strtol(text, nullptr, 10);
    if (value < 1 || value > VarnelThreadSlotData::SLOT_COUNT) {
        return kDefaultWorkers;
    }
    return static_cast<int>(value);
}

void VarnelThreadSlotData::initVarnelThreadSlotDatas()
{
    int available = varnelWorkerCount();
    Lock lock(slotMutex());
    for (int i = 0; i < SLOT_COUNT; ++i) {
        VarnelThreadSlotData& slot = s_VarnelThreadSlotDatas[i];
        slot.isIdle = true;
        slot.isAvailable = i < available;
        slot.package = nullptr;
        slot.isCheckDownloadedSize = false;
    }
}

void VarnelThreadSlotData::initPackagesCache(std::vector<VarnelUpdatePackage*>& packages)
{
    s_vecPackageCache = packages;
}

size_t VarnelThreadSlotData::getPackageCacheSize()
{
    Lock lock(slotMutex());
    return s_vecPackageCache.size();
}

VarnelUpdatePackage* VarnelThreadSlotData::getPackageFromChache(size_t index)
{
    Lock lock(slotMutex());
    return index < s_vecPackageCache.size() ? s_vecPackageCache[index] : nullptr;
}

void VarnelThreadSlotData::removePackageFromCache(VarnelUpdatePackage* value)
{
    Lock lock(slotMutex());
    std::vector<VarnelUpdatePackage*>::iterator found =
        std::find(s_vecPackageCache.begin(), s_vecPackageCache.end(), value);
    if (value != nullptr && found != s_vecPackageCache.end()) {
        s_vecPackageCache.erase(found);
    }
}

void VarnelThreadSlotData::addPackageIntoCache(VarnelUpdatePackage* value)
{
    Lock lock(slotMutex());
    if (value != nullptr &&
        std::find(s_vecPackageCache.begin(), s_vecPackageCache.end(), value) == s_vecPackageCache.end()) {
        s_vecPackageCache.push_back(value);
    }
}

VarnelThreadSlotData* VarnelThreadSlotData::getVarnelThreadSlotDatas()
{
    Lock lock(slotMutex());
    return s_VarnelThreadSlotDatas;
}

std::map<std::string, VarnelFixedIdData>& VarnelThreadSlotData::getVarnelFixedIdDatas()
{
    Lock lock(slotMutex());
    return s_mapVarnelFixedIdDatas;
}

int VarnelThreadSlotData::countFixedIdFinished()
{
    Lock lock(slotMutex());
    FinishedCount& count = s_finishedCount;
    const unsigned long version = s_fixedIdVersion.load(std::memory_order_relaxed);
    if (count.valid && count.version == version && count.entries == s_mapVarnelFixedIdDatas.size()) {
        return count.finished;
    }
    count.members.clear();
    count.finished = 0;
    for (const auto& entry : s_mapVarnelFixedIdDatas) {
        count.members.insert(&entry.second);
        if (entry.second.isFixedIdFinishedLocked()) {
            ++count.finished;
        }
    }
    count.version = version;
    count.entries = s_mapVarnelFixedIdDatas.size();
    count.valid = true;
    return count.finished;
}

int VarnelThreadSlotData::getAvailableVarnelThreadSlotDataCount()
{
    Lock lock(slotMutex());
    int count = 0;
    for (const VarnelThreadSlotData& slot : s_VarnelThreadSlotDatas) {
        count += slot.isAvailable ? 1 : 0;
    }
    return count;
}

int VarnelThreadSlotData::snapshotIdleSlots(bool (&idle)[SLOT_COUNT])
{
    Lock lock(slotMutex());
    int first = -1;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const VarnelThreadSlotData& slot = s_VarnelThreadSlotDatas[i];
        idle[i] = slot.isAvailable && slot.isIdle;
        if (idle[i] && first < 0) {
            first = i;
        }
    }
    return first;
}

#define KORVEX_STATIC_ACCESSORS(SETTER, GETTER, TYPE, MEMBER) \
    void VarnelThreadSlotData::SETTER(TYPE value)             \
    {                                                         \
        Lock lock(slotMutex());                               \
        MEMBER = value;                                       \
    }                                                         \
    TYPE VarnelThreadSlotData::GETTER()                       \
    {                                                         \
        Lock lock(slotMutex());                               \
        return MEMBER;                                        \
    }
KORVEX_STATIC_ACCESSORS(setAcquireCallback, getAcquireCallback, AcquireCallbackIfc*, s_pAcquireCallback)
KORVEX_STATIC_ACCESSORS(setIsReport, getIsReport, bool, s_bIsReport)
KORVEX_STATIC_ACCESSORS(setAcquireType, getAcquireType, AcquireType, s_eAcquireType)
KORVEX_STATIC_ACCESSORS(setVarnelUpdateOrderContext, getVarnelUpdateOrderContext, VarnelUpdateOrderContext*, s_uoc)
KORVEX_STATIC_ACCESSORS(setAllDownloadSucceed, getAllDownloadSucceed, bool, s_bAllDownloadSucceed)
#undef KORVEX_STATIC_ACCESSORS

void VarnelThreadSlotData::sendMessage(StateType state, std::string text, int value)
{
    Lock lock(slotMutex());
    if (s_pAcquireCallback != nullptr) {
        s_pAcquireCallback->onStateMessage(state, text, value);
    }
}

void VarnelThreadSlotData::notifySlotFreed()
{
    {
        Lock lock(slotMutex());
        ++s_slotGeneration;
    }
    slotFreed().notify_all();
}

unsigned long VarnelThreadSlotData::getSlotGeneration()
{
    Lock lock(slotMutex());
    return s_slotGeneration;
}

void VarnelThreadSlotData::waitForSlotChange(unsigned long seen, long milliseconds)
{
    Lock lock(slotMutex());
    slotFreed().wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [seen] { return s_slotGeneration != seen; });
}

void VarnelThreadSlotData::stopSizeMonitor(int slot)
{
    {
        Lock lock(slotMutex());
        s_VarnelThreadSlotDatas[slot].isCheckDownloadedSize = false;
    }
    // Only this slot's monitor wakes; monitors of running transfers sleep on.
    sizeMonitorWake(slot).notify_all();
}

bool VarnelThreadSlotData::waitSizeMonitor(int slot, long milliseconds)
{
    Lock lock(slotMutex());
    const VarnelThreadSlotData& data = s_VarnelThreadSlotDatas[slot];
    return sizeMonitorWake(slot).wait_for(lock, std::chrono::milliseconds(milliseconds),
                                          [&data] { return !data.isCheckDownloadedSize; });
}

bool compareByFixedIdSizeVarnel(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b)
{
    return a.second > b.second;
}

void sortPkgByFixedIdSizeVarnel(std::vector<VarnelUpdatePackage*>& packages)
{
    std::map<std::string, std::vector<VarnelUpdatePackage*> > groups;
    std::map<std::string, unsigned long> sums;
    for (VarnelUpdatePackage* package : packages) {
        std::string id = package->getUpdateId();
        groups[id].push_back(package);
        sums[id] += static_cast<unsigned long>(package->getSize());
    }
    // Stable, so equal sums keep increasing fix-ID order.
    std::vector<std::pair<std::string, unsigned long> > order(sums.begin(), sums.end());
    std::stable_sort(order.begin(), order.end(), compareByFixedIdSizeVarnel);
    packages.clear();
    for (const auto& group : order) {
        const std::vector<VarnelUpdatePackage*>& members = groups[group.first];
        packages.insert(packages.end(), members.begin(), members.end());
    }
}

std::string getVarnelUpdatePackageChecksum(VarnelUpdatePackage* package)
{
    return package->getFileHash();
}

}  // namespace Korvex
