// The worker tables: sizes in KiB, the worker count, the fix-ID bookkeeping,
// the ordering by fix-ID size and the kept size-monitor threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "slotThreads.hpp"

#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "varnelThreadSlotData.hpp"

namespace {

using namespace Korvex;

TEST(WorkerTables, BytesToKiB)
{
    const std::pair<long long, long long> cases[] = {{0, 0},    {-5, 0},    {1, 1},     {1023, 1},
                                                     {1024, 1}, {2047, 1},  {2048, 2},  {1LL << 40, 1LL << 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(convertBytetoKByteVarnel(c.first), c.second) << c.first;
    }
}

TEST(WorkerTables, WorkerCountFromEnvironment)
{
    const std::pair<const char*, int> cases[] = {{nullptr, 10}, {"1", 1},   {"20", 20}, {"21", 10}, {"0", 10},
                                                 {"-4", 10},    {"abc", 10}, {" 7", 7}, {"5x", 5},
                                                 // Out of range of long and of int, empty, a control
                                                 // character or a tab first.
                                                 {"99999999999999999999", 10}, {"-99999999999999999999", 10},
                                                 {"4294967297", 10}, {"", 10}, {"\x01" "3", 10}, {"\t3", 3}};
    for (const auto& c : cases) {
        if (c.first == nullptr) {
            unsetenv("ACQUIRE_THREAD_NUM");
        } else {
            setenv("ACQUIRE_THREAD_NUM", c.first, 1);
        }
        VarnelThreadSlotData::initVarnelThreadSlotDatas();
        EXPECT_EQ(VarnelThreadSlotData::getAvailableVarnelThreadSlotDataCount(), c.second)
            << (c.first ? c.first : "(unset)");
        VarnelThreadSlotData* slots = VarnelThreadSlotData::getVarnelThreadSlotDatas();
        for (int i = 0; i < VarnelThreadSlotData::SLOT_COUNT; ++i) {
            EXPECT_EQ(slots[i].getIsAvailable(), i < c.second);
            EXPECT_TRUE(slots[i].getIsIdle());
        }
    }
    unsetenv("ACQUIRE_THREAD_NUM");
}

TEST(WorkerTables, FixedIdBookkeeping)
{
    VarnelFixedIdData entry;
    EXPECT_TRUE(entry.isFixedIdFinished()) << "an entry without files is finished";
    entry.addVarnelFixedIdFileData("a.bin", 10, false);
    entry.addVarnelFixedIdFileData("b.xml", 2, true);
    // Kept once, as first added, but a second package of that name: the
    // file is finished when both are.
    entry.addVarnelFixedIdFileData("a.bin", 99, true);
    EXPECT_EQ(entry.getVarnelFixedIdFileDatas().size(), 2u);
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 2);
    entry.setFileDownloadedSize("a.bin", 4);
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 6);
    EXPECT_FALSE(entry.isFixedIdFinished());

    EXPECT_FALSE(entry.finishFileAndCheckFixedId("b.xml", true));
    EXPECT_FALSE(entry.finishFileAndCheckFixedId("a.bin", true)) << "one of the two packages of a.bin";
    EXPECT_FALSE(entry.isFixedIdFinished());
    EXPECT_TRUE(entry.finishFileAndCheckFixedId("a.bin", false)) << "the last file completes the fix ID";
    EXPECT_FALSE(entry.finishFileAndCheckFixedId("a.bin", false)) << "only once";
    EXPECT_FALSE(entry.getIsFixedIdDownloadSuccess());
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 12) << "the file's first package completed it";

    entry.setErrorCode(14, false);
    entry.setErrorCode(15, false);
    EXPECT_EQ(entry.getErrorCode(), -1);
    entry.setErrorCode(0, true);
    EXPECT_EQ(entry.getErrorCode(), 0);
    EXPECT_TRUE(entry.markFixedIdStarted());
    EXPECT_FALSE(entry.markFixedIdStarted());
}

TEST(WorkerTables, PackageQueue)
{
    VarnelUpdatePackage a, b, c;
    std::vector<VarnelUpdatePackage*> list{&a, &b};
    VarnelThreadSlotData::initPackagesCache(list);
    VarnelThreadSlotData::addPackageIntoCache(&a);  // already queued
    VarnelThreadSlotData::addPackageIntoCache(nullptr);
    VarnelThreadSlotData::addPackageIntoCache(&c);
    ASSERT_EQ(VarnelThreadSlotData::getPackageCacheSize(), 3u);
    EXPECT_EQ(VarnelThreadSlotData::getPackageFromChache(2), &c);
    EXPECT_EQ(VarnelThreadSlotData::getPackageFromChache(3), nullptr);
    VarnelThreadSlotData::removePackageFromCache(&a);
    VarnelThreadSlotData::removePackageFromCache(nullptr);
    EXPECT_EQ(VarnelThreadSlotData::getPackageCacheSize(), 2u);
    EXPECT_EQ(VarnelThreadSlotData::getPackageFromChache(0), &b);
}

// Packages built the way an order builds them, from an answer.
std::vector<VarnelUpdatePackage*> buildPackages(VarnelUpdateOrderContext& context,
                                                const std::vector<std::pair<std::string, std::string> >& idAndSize)
{
    std::vector<QuillonPackage> packages;
    int n = 0;
    for (const auto& entry : idAndSize) {
        QuillonPackage package;
        package.setFixid(entry.first);
        PackageFile file;
        file.url = "https://h/f" + std::to_string(n++) + ".bin";
        file.size = entry.second;
        package.setFiles({file});
        packages.push_back(package);
    }
    QuillonQueryResult result;
    result.setQuillonPackage(packages);
    EXPECT_EQ(context.buildVarnelUpdatePackages(result), 0);
    return context.getVarnelUpdatePackages();
}

std::vector<std::string> names(const std::vector<VarnelUpdatePackage*>& packages)
{
    std::vector<std::string> out;
    for (const VarnelUpdatePackage* p : packages) {
        out.push_back(p->getUpdateId() + "/" + p->getDownloadFilename());
    }
    return out;
}

TEST(WorkerTables, LargestFixIdsFirstFilesKeptTogether)
{
    VarnelUpdateOrderContext context;
    std::vector<VarnelUpdatePackage*> list =
        buildPackages(context, {{"C", "15"}, {"A", "10"}, {"B", "40"}, {"A", "5"}});
    sortPkgByFixedIdSizeVarnel(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"B/f2.bin", "A/f1.bin", "A/f3.bin", "C/f0.bin"}));

    VarnelUpdateOrderContext equal;
    std::vector<VarnelUpdatePackage*> tie = buildPackages(equal, {{"B", "10"}, {"A", "10"}});
    sortPkgByFixedIdSizeVarnel(tie);
    EXPECT_EQ(names(tie), (std::vector<std::string>{"A/f1.bin", "B/f0.bin"}));
}

// Each slot's transfers are watched by one kept thread, and wait() returns
// only once the body for the last transfer has returned.
TEST(WorkerTables, SizeMonitorThreadsKeptPerSlot)
{
    std::mutex mutex;
    std::map<int, std::set<std::thread::id> > threadsOfSlot;
    std::vector<std::string> watched;
    std::atomic<int> running(0);
    {
        engine::SizeMonitorThreads monitors([&](int slot, const std::string& fileName, const std::string& path) {
            running.fetch_add(1);
            // Some work that a wait() returning early would overlap.
            for (int i = 0; i < 1000; ++i) {
                std::this_thread::yield();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                threadsOfSlot[slot].insert(std::this_thread::get_id());
                watched.push_back(std::to_string(slot) + ":" + fileName + ":" + path);
            }
            running.fetch_sub(1);
        });
        for (int round = 0; round < 3; ++round) {
            for (int slot : {0, 7}) {
                monitors.start(slot, "f" + std::to_string(round), "p" + std::to_string(round));
            }
            for (int slot : {0, 7}) {
                monitors.wait(slot);
            }
            EXPECT_EQ(running.load(), 0);
        }
    }
    ASSERT_EQ(threadsOfSlot.size(), 2u);
    EXPECT_EQ(threadsOfSlot[0].size(), 1u);
    EXPECT_EQ(threadsOfSlot[7].size(), 1u);
    EXPECT_NE(*threadsOfSlot[0].begin(), *threadsOfSlot[7].begin());
    std::multiset<std::string> expected{"0:f0:p0", "7:f0:p0", "0:f1:p1", "7:f1:p1", "0:f2:p2", "7:f2:p2"};
    EXPECT_EQ(std::multiset<std::string>(watched.begin(), watched.end()), expected);
}

}  // namespace
