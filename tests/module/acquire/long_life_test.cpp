// A host that keeps the library loaded runs acquisition after acquisition:
// successes, failures, report runs and runs that find everything present.
// None of them may leave a thread, a file descriptor or memory behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquireManager.hpp"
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

long residentKiB()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Usage {
    size_t fds;
    size_t threads;
    long rssKiB;
};

Usage usageNow()
{
    return Usage{countEntries("/proc/self/fd"), countEntries("/proc/self/task"), residentKiB()};
}

enum class RunKind { Success, Failure, Report, Present };

struct RunCase {
    RunKind kind;
    int expected;
};

const RunCase kCycle[] = {
    {RunKind::Success, Korvex::RUN_SUCCESS},
    {RunKind::Failure, Korvex::RUN_DOWNLOAD_FAILED},
    {RunKind::Report, Korvex::RUN_SUCCESS},
    {RunKind::Present, Korvex::RUN_SUCCESS},
};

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
        present.reset(new zvtest::TempDir("zvlonglife-present"));
    }
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }

    int runOnce(RunKind kind)
    {
        RecordingCallback callback;
        Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
        manager.SetCallbackIfc(&callback);
        std::unique_ptr<zvtest::TempDir> fresh;
        if (kind == RunKind::Present) {
            QuillonService::prepare(manager, present->path());
        } else {
            fresh.reset(new zvtest::TempDir("zvlonglife"));
            QuillonService::prepare(manager, fresh->path());
        }
        manager.SetIsReport(kind == RunKind::Report);
        service.setCatalog(kind == RunKind::Failure ? withBad : good);
        const int result = manager.StartDownload("");
        service.server.waitUntilIdle();
        service.server.clearRequests();
        return result;
    }

    QuillonService service;
    std::vector<CatalogPackage> good;
    std::vector<CatalogPackage> withBad;
    std::unique_ptr<zvtest::TempDir> present;
};

TEST_F(LongLife, TwoHundredRunsInOneProcessLeaveNothingBehind)
{
    // A first hundred runs fill the present directory and let the
    // process settle: lazily made process-wide objects (TLS contexts, the
    // share object) come into being, and the allocator gives the worker
    // threads their arenas, which grow over the first runs and then stay.
    for (int i = 0; i < 100; ++i) {
        const RunCase& c = kCycle[i % 4];
        ASSERT_EQ(runOnce(c.kind), c.expected) << "warm-up run " << i;
    }
    const Usage before = usageNow();

    const int runs = 200;
    for (int i = 0; i < runs; ++i) {
        const RunCase& c = kCycle[i % 4];
        ASSERT_EQ(runOnce(c.kind), c.expected) << "run " << i;
    }
    const Usage after = usageNow();

    EXPECT_EQ(after.fds, before.fds) << "file descriptors left open by " << runs << " runs";
    EXPECT_EQ(after.threads, before.threads) << "threads left running by " << runs << " runs";
    // Measured here: after the warm-up the resident size moves by a few
    // hundred KiB either way. A leak of 20 KiB per run (an answer, an order
    // context with its packages) would add 4 MiB.
    EXPECT_LT(after.rssKiB - before.rssKiB, 4 * 1024)
        << "resident memory grew from " << before.rssKiB << " KiB to " << after.rssKiB << " KiB";
}

}  // namespace
