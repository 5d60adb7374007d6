// The worker tables: sizes in KiB, the worker count, the fix-ID bookkeeping,
// the ordering by fix-ID size, and the threads a run of many files uses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "acquireManager.hpp"
#include "curlTestClient.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "threadState.hpp"
#include "slotWorkers.hpp"
#include "varnelThreadSlotData.hpp"

namespace {

using namespace Korvex;

TEST(WorkerTables, BytesToKiB)
{
    // A positive size below 1024 counts as 1, so a small file never looks empty; from there on the
    // division rounds down, as 2047 gives 1 and 2048 gives 2. Negative sizes give 0. The last
    // pair, 2^40 to 2^30, needs 64-bit arithmetic.
    const std::pair<long long, long long> cases[] = {{0, 0},    {-5, 0},    {1, 1},     {1023, 1},
                                                     {1024, 1}, {2047, 1},  {2048, 2},  {1LL << 40, 1LL << 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(convertBytetoKByteVarnel(c.first), c.second) << c.first;
    }
}

TEST(WorkerTables, WorkerCountFromEnvironment)
{
    // Values from 1 to 20 are taken and the rest fall back to 10. Leading blanks and trailing text
    // are tolerated, so " 7" gives 7 and "5x" gives 5. 4294967297 is 2^32 + 1: cut down to a
    // 32-bit int it would pass as 1, so the range has to be checked before narrowing. The "\x01"
    // "3" literal is split because the hex escape would otherwise swallow the 3.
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
        // Reads the environment anew on each call, so the table can be set up again within one
        // process.
        VarnelThreadSlotData::initVarnelThreadSlotDatas();
        EXPECT_EQ(VarnelThreadSlotData::getAvailableVarnelThreadSlotDataCount(), c.second)
            << (c.first ? c.first : "(unset)");
        VarnelThreadSlotData* slots = VarnelThreadSlotData::getVarnelThreadSlotDatas();
        for (int i = 0; i < VarnelThreadSlotData::SLOT_COUNT; ++i) {
            // The available slots are the first ones: with a count of 7, slots 0 to 6 are
            // available and the rest are not.
            EXPECT_EQ(slots[i].getIsAvailable(), i < c.second);
            EXPECT_TRUE(slots[i].getIsIdle());
        }
    }
    unsetenv("ACQUIRE_THREAD_NUM");
}

TEST(WorkerTables, FixedIdBookkeeping)
{
    // Follows one entry through its life: a.bin has 10 bytes and two packages, b.xml has 2 bytes
    // and is added as already done, which counts its full size at once.
    VarnelFixedIdData entry;
    EXPECT_TRUE(entry.isFixedIdFinished()) << "an entry without files is finished";
    entry.addVarnelFixedIdFileData("a.bin", 10, false);
    entry.addVarnelFixedIdFileData("b.xml", 2, true);
    // Kept once, as first added, but a second package of that name: the
    // file is finished when both are.
    entry.addVarnelFixedIdFileData("a.bin", 99, true);
    EXPECT_EQ(entry.getVarnelFixedIdFileDatas().size(), 2u);
    // Only b.xml counts so far, 0 + 2. The second a.bin, with 99 and true, changed neither the
    // stored size nor the state.
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 2);
    entry.setFileDownloadedSize("a.bin", 4);
    // 4 bytes of a.bin and the 2 of b.xml.
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 6);
    EXPECT_FALSE(entry.isFixedIdFinished());

    // b.xml was done from the start, so finishing it again completes nothing. A true result is
    // meant for a single caller, the one whose file was the last outstanding.
    EXPECT_FALSE(entry.finishFileAndCheckFixedId("b.xml", true));
    EXPECT_FALSE(entry.finishFileAndCheckFixedId("a.bin", true)) << "one of the two packages of a.bin";
    EXPECT_FALSE(entry.isFixedIdFinished());
    EXPECT_TRUE(entry.finishFileAndCheckFixedId("a.bin", false)) << "the last file completes the fix ID";
    EXPECT_FALSE(entry.finishFileAndCheckFixedId("a.bin", false)) << "only once";
    // One package of a.bin ended with false, and that is enough to spoil the whole fix ID even
    // though the other succeeded.
    EXPECT_FALSE(entry.getIsFixedIdDownloadSuccess());
    // 10 + 2: finishing a.bin with success raised its size from the partial 4 to the full 10, and
    // the later failure did not take it back.
    EXPECT_EQ(entry.getFixedIdDownloadedSize(), 12) << "the file's first package completed it";

    entry.setErrorCode(14, false);
    entry.setErrorCode(15, false);
    // The two calls with false leave the visible code at its initial -1; the call with true below
    // is the one that shows.
    EXPECT_EQ(entry.getErrorCode(), -1);
    entry.setErrorCode(0, true);
    EXPECT_EQ(entry.getErrorCode(), 0);
    // Works as a test-and-set: the first caller gets true, later ones false, so the start of a fix
    // ID is handled once.
    EXPECT_TRUE(entry.markFixedIdStarted());
    EXPECT_FALSE(entry.markFixedIdStarted());
}

// The hand-out the dispatcher runs: the first idle available slot gets the
// first queued package whose file no busy slot is writing; a withdrawn slot
// gives its package back in the same step, unless it is the last one.
TEST(WorkerTables, HandOutKeepsOneWriterPerFile)
{
    using Slots = VarnelThreadSlotData;
    VarnelUpdatePackage a, sameAsA, b;
    a.setDownloadFilename("a.bin");
    sameAsA.setDownloadFilename("a.bin");
    b.setDownloadFilename("b.bin");
    const auto key = engine::dispatchKey<VarnelUpdatePackage>;
    std::string keys[Slots::SLOT_COUNT];
    unsigned long generation = 0;

    Slots::initThreadSlotDatas(3);
    std::vector<VarnelUpdatePackage*> queue;
    Slots::initPackagesCache(queue);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), Slots::kNothingQueued);

    queue = {&a, &sameAsA, &b};
    Slots::initPackagesCache(queue);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), 0);
    EXPECT_EQ(Slots::getThreadSlotDatas()[0].getUpdatePackage(), &a);
    // a.bin is being written: b.bin goes first, on the next slot.
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), 1);
    EXPECT_EQ(Slots::getThreadSlotDatas()[1].getUpdatePackage(), &b);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), Slots::kNoneAssignable);
    EXPECT_EQ(Slots::getPackageCacheSize(), 1u);

    // Slot 0 fails its transfer and is withdrawn: a is queued again behind
    // sameAsA, and nothing of a.bin may start while slot 0 still runs.
    EXPECT_EQ(Slots::withdrawSlotAndRequeue(0, &a), 2);
    EXPECT_FALSE(Slots::getThreadSlotDatas()[0].getIsAvailable());
    EXPECT_EQ(Slots::getPackageFromChache(1), &a);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), Slots::kNoneAssignable);
    const unsigned long before = generation;
    Slots::releaseSlot(0);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), 2) << "the withdrawn slot is not used again";
    EXPECT_NE(generation, before) << "the release is seen by the dispatcher";
    EXPECT_EQ(Slots::getThreadSlotDatas()[2].getUpdatePackage(), &sameAsA);

    // The last available slot is never withdrawn.
    Slots::releaseSlot(1);
    EXPECT_EQ(Slots::withdrawSlotAndRequeue(2, &sameAsA), 1);
    EXPECT_EQ(Slots::withdrawSlotAndRequeue(1, &b), 0);
    EXPECT_TRUE(Slots::getThreadSlotDatas()[1].getIsAvailable());
    EXPECT_FALSE(Slots::isRunOver()) << "packages are queued";
    Slots::releaseSlot(2);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), 1);
    EXPECT_EQ(Slots::getThreadSlotDatas()[1].getUpdatePackage(), &a);
    Slots::releaseSlot(1);
    EXPECT_EQ(Slots::assignFirstWithFreeKey(keys, key, generation), 1);
    EXPECT_EQ(Slots::getThreadSlotDatas()[1].getUpdatePackage(), &sameAsA);
    Slots::releaseSlot(1);
    EXPECT_TRUE(Slots::isRunOver());
}

// The queue calls of the table's interface, which the hand-out above does
// not go through.
TEST(WorkerTables, QueueCalls)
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
        // The counter follows the input order across all fix IDs, so a file name tells which input
        // row it came from.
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
    // B totals 40, while A, with 10 + 5, and C both total 15. The tie goes by fix ID, so A
    // precedes C although C came first in the input. A's files f1 and f3 end up adjacent, still in
    // input order.
    std::vector<VarnelUpdatePackage*> list =
        buildPackages(context, {{"C", "15"}, {"A", "10"}, {"B", "40"}, {"A", "5"}});
    sortPkgByFixedIdSizeVarnel(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"B/f2.bin", "A/f1.bin", "A/f3.bin", "C/f0.bin"}));

    VarnelUpdateOrderContext equal;
    std::vector<VarnelUpdatePackage*> tie = buildPackages(equal, {{"B", "10"}, {"A", "10"}});
    sortPkgByFixedIdSizeVarnel(tie);
    EXPECT_EQ(names(tie), (std::vector<std::string>{"A/f1.bin", "B/f0.bin"}));
}

// The threads of this process that were not there before the run, sampled
// at every message of the run.
class ThreadSampling : public zvquillon::RecordingCallback {
public:
    explicit ThreadSampling(std::set<pid_t> before_) : before(std::move(before_)) {}
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        size_t added = 0;
        // Done before taking the lock, since it touches only the constant baseline and local
        // values; the lock is held just for the two counters.
        for (pid_t id : zvtest::threadIds()) {
            added += before.count(id) == 0 ? 1 : 0;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            peak = std::max(peak, added);
            ++samples;
        }
        // The sampler's lock is already released here, so the base class never runs under it.
        zvquillon::RecordingCallback::onStateMessage(state, text, value);
    }
    size_t peakAdded() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return peak;
    }
    size_t sampleCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }

private:
    const std::set<pid_t> before;
    // Messages may come from several threads at once. It is mutable so that the const getters can
    // lock it as well.
    mutable std::mutex mutex;
    size_t peak = 0;
    size_t samples = 0;
};

// However many files a run fetches, it runs on a few threads of its own per
// worker (the worker and its size monitor), not on one per file, and none
// is left when StartDownload returns.
TEST(WorkerThreads, ManySmallFilesRunOnABoundedSetOfThreads)
{
    const int kWorkers = 2;
    const int kFiles = 200;
    setenv("ACQUIRE_THREAD_NUM", std::to_string(kWorkers).c_str(), 1);
    zvquillon::QuillonService service;
    std::vector<zvquillon::CatalogPackage> catalog;
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = std::to_string(i);
        catalog.push_back({"FIX-" + id, {{"f" + id + "_fw.bin", zvquillon::bytesOf(200, static_cast<char>(i))}}});
    }
    service.setCatalog(catalog);
    zvtest::TempDir dir{"zvthreads"};
    AcquireManager manager(SERVER_QUILLON);
    zvquillon::QuillonService::prepare(manager, dir.path());
    manager.SetMachineTypes({"7X06"});

    // The server starts its pool of threads while it already listens: once
    // it has answered a request, the pool is all there.
    const zvtest::CurlResult first =
        zvtest::CurlRequest(service.fileUrl("f0_fw.bin")).caFile(zvtest::TestCertificates::get().caFile()).perform();
    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    // The warm-up request has to be finished and forgotten, or the count of 200 file requests
    // below would be off by one.
    service.server.waitUntilIdle();
    service.server.clearRequests();

    // The place of this snapshot matters: earlier, the server's pool would count as threads of the
    // run; later, the run's own threads would be missed.
    const std::set<pid_t> before = zvtest::threadIds();
    ThreadSampling callback(before);
    manager.SetCallbackIfc(&callback);
    EXPECT_EQ(manager.StartDownload(""), RUN_SUCCESS);
    const std::set<pid_t> after = zvtest::threadIds();
    unsetenv("ACQUIRE_THREAD_NUM");

    EXPECT_EQ(service.fileRequests().size(), static_cast<size_t>(kFiles));
    // Few samples would make a low peak meaningless, so the test stops here if there are not
    // enough.
    ASSERT_GE(callback.sampleCount(), static_cast<size_t>(kFiles)) << "a message per file at least";
    EXPECT_GE(callback.peakAdded(), 1u) << "the samples saw the run's own threads";
    // Each worker and its size monitor, and a few more: far from a thread
    // per file.
    EXPECT_LE(callback.peakAdded(), static_cast<size_t>(2 * kWorkers + 4));
    std::vector<pid_t> left;
    // set_difference needs sorted ranges, which std::set provides. It keeps the IDs found only
    // after the run; threads that ended meanwhile do not matter.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(left));
    EXPECT_TRUE(left.empty()) << left.size() << " threads of the run still there after StartDownload returned";
}

}  // namespace
