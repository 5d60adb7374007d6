// A host that keeps the library loaded runs acquisition after acquisition:
// successes, failures, report runs and runs that find everything present.
// None of them may leave a thread, a file descriptor or memory behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquireManager.hpp"
#include "orvService.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"

namespace {

using namespace zvquillon;

// Entries of a /proc/self directory, "." and ".." left out.
size_t countEntries(const char* path)
{
    size_t count = 0;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        return 0;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            ++count;
        }
    }
    ::closedir(dir);
    // The directory stream itself held one descriptor while it was read.
    return std::string(path) == "/proc/self/fd" ? count - 1 : count;
}

// The entry count of path once it is at most limit, or after ten seconds.
size_t settledCount(const char* path, size_t limit)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t count = countEntries(path);
    while (count > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = countEntries(path);
    }
    return count;
}

long residentKiB()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes handed out by the allocator and not yet freed, over every arena.
long heapInUseKiB()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

struct Usage {
    size_t fds;
    size_t threads;
    long rssKiB;
    long heapKiB;
};

Usage usageNow()
{
    // Free memory the allocator still holds is given back first, so that
    // the resident size counts what is in use and what fragmentation keeps.
    ::malloc_trim(0);
    return Usage{countEntries("/proc/self/fd"), countEntries("/proc/self/task"), residentKiB(), heapInUseKiB()};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// AddressSanitizer's allocator keeps freed memory in quarantine, and
// ThreadSanitizer's shadow and access history grow with every run, so sizes
// say nothing there; the leak checker looks at every run of this test
// instead.
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

enum class RunKind { Success, Failure, Report, Present };

struct RunCase {
    Korvex::TargetServerType service;
    RunKind kind;
    int expected;
};

// Both back ends, alternating, each through success, failure, report and
// an everything-present run.
const RunCase kCycle[] = {
    {Korvex::SERVER_QUILLON, RunKind::Success, Korvex::RUN_SUCCESS},
    {Korvex::SERVER_ORV, RunKind::Success, Korvex::RUN_SUCCESS},
    {Korvex::SERVER_QUILLON, RunKind::Failure, Korvex::RUN_DOWNLOAD_FAILED},
    {Korvex::SERVER_ORV, RunKind::Failure, Korvex::RUN_DOWNLOAD_FAILED},
    {Korvex::SERVER_QUILLON, RunKind::Report, Korvex::RUN_SUCCESS},
    {Korvex::SERVER_ORV, RunKind::Report, Korvex::RUN_SUCCESS},
    {Korvex::SERVER_QUILLON, RunKind::Present, Korvex::RUN_SUCCESS},
    {Korvex::SERVER_ORV, RunKind::Present, Korvex::RUN_SUCCESS},
};
const size_t kCycleLength = sizeof(kCycle) / sizeof(kCycle[0]);

class LongLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ACQUIRE_THREAD_NUM", "4", 1);
        for (int i = 0; i < 6; ++i) {
            const std::string id = "FIX-" + std::to_string(i);
            good.push_back({id,
                            {{"p" + std::to_string(i) + "_fw.bin", bytesOf(4000 + 100 * i, 'a' + i)},
                             {"p" + std::to_string(i) + "_fw.xml", bytesOf(300, 'x'), "InstallXML"}}});
        }
        // The failure runs also get a fix ID whose payload always arrives
        // corrupted.
        withBad = good;
        withBad.push_back({"FIX-BAD", {{"bad_fw.bin", bytesOf(5000, 'z')}}});
        service.setCatalog(withBad);
        service.fileRoute("bad_fw.bin").corruptByte(7);
        for (int i = 0; i < 6; ++i) {
            orvGood.push_back({"FIX-" + std::to_string(i), {{"o" + std::to_string(i) + "_fw_rhel7.bin",
                                                              bytesOf(3000 + 100 * i, 'k' + i)}}});
        }
        orvWithBad = orvGood;
        orvWithBad.push_back({"FIX-BAD", {{"obad_fw_rhel7.bin", bytesOf(5000, 'y')}}});
        orv.setCatalog(orvWithBad);
        orv.fileRoute("obad_fw_rhel7.bin").corruptByte(9);
        present.reset(new zvtest::TempDir("zvlonglife-present"));
        orvPresent.reset(new zvtest::TempDir("zvlonglife-orvpresent"));
    }
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }

    int runOnce(const RunCase& c)
    {
        RecordingCallback callback;
        Korvex::AcquireManager manager(c.service);
        manager.SetCallbackIfc(&callback);
        const bool isOrv = c.service == Korvex::SERVER_ORV;
        std::unique_ptr<zvtest::TempDir> fresh;
        std::string directory = isOrv ? orvPresent->path() : present->path();
        if (c.kind != RunKind::Present) {
            fresh.reset(new zvtest::TempDir("zvlonglife"));
            directory = fresh->path();
        }
        manager.SetCACert(zvtest::TestCertificates::get().caFile());
        manager.SetDownloadPath(directory);
        manager.SetIsReport(c.kind == RunKind::Report);
        int result;
        if (isOrv) {
            manager.SetMachineTypes({"7X06"});
            manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
            orv.setCatalog(c.kind == RunKind::Failure ? orvWithBad : orvGood);
            result = orv.run(manager);
            orv.server.waitUntilIdle();
            orv.server.clearRequests();
        } else {
            service.setCatalog(c.kind == RunKind::Failure ? withBad : good);
            result = manager.StartDownload("");
            service.server.waitUntilIdle();
            service.server.clearRequests();
        }
        return result;
    }

    QuillonService service;
    zvorv::OrvService orv;
    std::vector<CatalogPackage> good;
    std::vector<CatalogPackage> withBad;
    std::vector<zvorv::OrvUpdate> orvGood;
    std::vector<zvorv::OrvUpdate> orvWithBad;
    std::unique_ptr<zvtest::TempDir> present;
    std::unique_ptr<zvtest::TempDir> orvPresent;
};

TEST_F(LongLife, TwoHundredRunsInOneProcessLeaveNothingBehind)
{
    // A first hundred runs fill the present directory and let the
    // process settle: lazily made process-wide objects (TLS contexts, the
    // share object) come into being, and the allocator gives the worker
    // threads their arenas, which grow over the first runs and then stay.
    for (int i = 0; i < 100; ++i) {
        const RunCase& c = kCycle[i % kCycleLength];
        ASSERT_EQ(runOnce(c), c.expected) << "warm-up run " << i;
    }
    const Usage before = usageNow();

    const int runs = 200;
    for (int i = 0; i < runs; ++i) {
        const RunCase& c = kCycle[i % kCycleLength];
        ASSERT_EQ(runOnce(c), c.expected) << "run " << i;
    }
    // The test servers run in this process and close their side of a
    // connection only once they see the library close its own, a moment
    // later: the counts are given that moment to come back.
    const size_t fdsAfter = settledCount("/proc/self/fd", before.fds);
    const size_t threadsAfter = settledCount("/proc/self/task", before.threads);
    const Usage after = usageNow();

    EXPECT_LE(fdsAfter, before.fds) << "file descriptors left open by " << runs << " runs";
    EXPECT_LE(threadsAfter, before.threads) << "threads left running by " << runs << " runs";
    // Measured here over 200 runs after the warm-up: the heap in use grows
    // by some 550 KiB (the test servers' TLS session caches fill), the
    // resident size by 12 to 14 MiB while the allocator's per-thread arenas
    // settle, less with each further hundred runs. A leak of 20 KiB per run
    // (an answer, an order context with its packages) would add 4 MiB to
    // the heap.
    if (!kMemoryIsMeasured) {
        return;
    }
    EXPECT_LT(after.heapKiB - before.heapKiB, 2 * 1024)
        << "heap in use grew from " << before.heapKiB << " KiB to " << after.heapKiB << " KiB";
    EXPECT_LT(after.rssKiB - before.rssKiB, 24 * 1024)
        << "resident memory grew from " << before.rssKiB << " KiB to " << after.rssKiB << " KiB";
}

}  // namespace
