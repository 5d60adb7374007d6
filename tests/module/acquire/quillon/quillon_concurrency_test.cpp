// Worker counts, dispatch order and the locks that keep runs and settings
// apart.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquireManager.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "threadState.hpp"

namespace {

using namespace zvquillon;
using Korvex::AcquireManager;

// Makes packages of one file each, with sizes growing by sizeStep from 1000 bytes. catalog(6, 500)
// gives f0 1000 bytes and f5 3500, so the highest index is fetched first. A step of 0 makes all
// sizes equal and leaves the order open.
std::vector<CatalogPackage> catalog(int fixIds, size_t sizeStep)
{
    std::vector<CatalogPackage> packages;
    for (int i = 0; i < fixIds; ++i) {
        std::string id = "FIX-" + std::to_string(100 + i);
        // Distinct sizes give a known dispatch order: largest first.
        packages.push_back({id, {{"f" + std::to_string(i) + "_fw.bin", bytesOf(1000 + sizeStep * i, 'a' + i % 20)}}});
    }
    return packages;
}

// Everything one run needs, as a local object, so that a test can set ACQUIRE_THREAD_NUM before
// building it. The callback is declared before the manager and so outlives it.
struct Acquisition {
    QuillonService service;
    zvtest::TempDir dir{"zvconc"};
    RecordingCallback callback;
    AcquireManager manager{Korvex::SERVER_QUILLON};
    Acquisition()
    {
        manager.SetCallbackIfc(&callback);
        QuillonService::prepare(manager, dir.path());
    }
};

TEST(QuillonWorkers, OneWorkerFetchesStrictlyInSortOrder)
{
    setenv("ACQUIRE_THREAD_NUM", "1", 1);
    Acquisition run;
    run.service.setCatalog(catalog(6, 500));
    EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_SUCCESS);
    std::vector<zvtest::RecordedRequest> fetched = run.service.fileRequests();
    ASSERT_EQ(fetched.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Sizes grow with the index, so position 0 must be f5 and position 5 must be f0.
        EXPECT_EQ(fetched[i].path, "/files/f" + std::to_string(5 - i) + "_fw.bin") << "position " << i;
    }
    EXPECT_EQ(run.service.server.peakInFlight(), 1u);
    unsetenv("ACQUIRE_THREAD_NUM");
}

TEST(QuillonWorkers, TwentyWorkersRunTwentyTransfersAtOnce)
{
    setenv("ACQUIRE_THREAD_NUM", "20", 1);
    Acquisition run;
    // Kept in a variable because the loop below needs the file names to set up a route for each.
    std::vector<CatalogPackage> packages = catalog(20, 10);
    run.service.setCatalog(packages);
    for (const CatalogPackage& p : packages) {
        // Each request waits until twenty are in flight (or 30 s pass).
        run.service.fileRoute(p.files[0].name).holdUntilInFlight(20);
    }
    EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_SUCCESS);
    // The held requests can go on together only if twenty workers really run at once; with fewer,
    // the peak would stay below 20.
    EXPECT_EQ(run.service.server.peakInFlight(), 20u);
    EXPECT_EQ(run.service.fileRequests().size(), 20u);
    unsetenv("ACQUIRE_THREAD_NUM");
}

// Blocks the run inside its first callback message until released.
class GateCallback : public RecordingCallback {
public:
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        // Recorded before the gate closes, so other threads can already see this message while the
        // run stands still.
        RecordingCallback::onStateMessage(state, text, value);
        std::unique_lock<std::mutex> lock(mutex_);
        // Just the first message stops the run; entered_ stays true, so later ones pass straight
        // through.
        if (!entered_) {
            entered_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so release() can take it. The condition is checked
            // first, so a release that came early is not lost.
            changed_.wait(lock, [this] { return released_; });
        }
    }
    // After this returns, the run is known to be inside StartDownload and parked in its callback.
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The kernel id a started thread publishes first thing.
pid_t waitForId(const std::atomic<pid_t>& id)
{
    // Zero means not yet published. The loop ends because the threads store their id before they
    // do anything that can block.
    while (id.load() == 0) {
        std::this_thread::yield();
    }
    return id.load();
}

// The country code is empty in these runs, so nothing stands between "=" and " - END".
bool endedPass(const RecordingCallback& callback)
{
    return callback.has(Korvex::STATE_ACQUIRE_PASS, "Acquiring WBND for CountryCode = - END");
}

// The gate holds a run open while another thread calls a setter. The setter must return only after
// the run's closing pass message.
TEST(QuillonLocks, SetterWaitsForTheRunningAcquisition)
{
    Acquisition run;
    run.service.setCatalog(catalog(1, 0));
    GateCallback gate;
    run.manager.SetCallbackIfc(&gate);
    std::atomic<bool> setterSawTheEnd(false);

    std::thread acquisition([&] { run.manager.StartDownload(""); });
    gate.waitEntered();
    std::atomic<pid_t> setterId(0);
    std::thread setter([&] {
        setterId = zvtest::currentThreadId();
        run.manager.SetDownloadPath("/elsewhere");
        // The closing message is sent while the run still holds the lock.
        setterSawTheEnd = endedPass(gate);
    });
    // Getters do not wait; they may be called while the run holds the lock.
    EXPECT_EQ(run.manager.GetDownloadPath(), run.dir.path());
    // Must come before the release. Otherwise the setter thread might simply start late and the
    // test would pass without the two having met.
    EXPECT_TRUE(zvtest::waitUntilBlocked(waitForId(setterId))) << "the setter never waited";
    gate.release();
    acquisition.join();
    setter.join();
    EXPECT_TRUE(setterSawTheEnd) << "the setter returned while the run was still going";
    EXPECT_EQ(run.manager.GetDownloadPath(), "/elsewhere");
}

// The two runs belong to different managers, so a lock kept inside each manager would not hold the
// second one back.
TEST(QuillonLocks, SecondRunOfAnotherManagerWaitsForTheFirst)
{
    Acquisition first;
    first.service.setCatalog(catalog(2, 100));
    GateCallback gate;
    first.manager.SetCallbackIfc(&gate);

    zvtest::TempDir secondDir{"zvconc2"};
    // Records whether the first run had finished when the second one began.
    struct SecondCallback : RecordingCallback {
        const RecordingCallback* firstRun = nullptr;
        std::atomic<int> startedBeforeFirstEnded{0};
        void onStateMessage(Korvex::StateType state, std::string text, int value) override
        {
            // Counts messages that arrive too early instead of failing at once; the total is
            // checked after both threads have ended.
            if (!endedPass(*firstRun)) {
                ++startedBeforeFirstEnded;
            }
            RecordingCallback::onStateMessage(state, text, value);
        }
    } secondCallback;
    // Has to be set before the second run starts, since its first message already follows this
    // pointer.
    secondCallback.firstRun = &gate;
    AcquireManager second(Korvex::SERVER_QUILLON);
    second.SetCallbackIfc(&secondCallback);
    QuillonService::prepare(second, secondDir.path());

    std::thread a([&] { EXPECT_EQ(first.manager.StartDownload(""), Korvex::RUN_SUCCESS); });
    gate.waitEntered();
    std::atomic<pid_t> secondId(0);
    std::thread b([&] {
        secondId = zvtest::currentThreadId();
        EXPECT_EQ(second.StartDownload(""), Korvex::RUN_SUCCESS);
    });
    EXPECT_TRUE(zvtest::waitUntilBlocked(waitForId(secondId))) << "the second run never waited";
    gate.release();
    a.join();
    b.join();
    EXPECT_EQ(secondCallback.startedBeforeFirstEnded.load(), 0);
    // Shows that the second run really went through, so the zero above does not come from a run
    // that sent nothing.
    EXPECT_EQ(secondCallback.withState(4).size(), 1u);
}

}  // namespace
