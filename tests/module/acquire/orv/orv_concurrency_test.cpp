// orv runs with several workers at once, withdrawn slots while the
// dispatcher runs, and two managers started from two threads.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "acquireManager.hpp"
#include "orvService.hpp"

namespace {

using namespace zvorv;
using Korvex::AcquireManager;

std::vector<OrvUpdate> catalogOf(int fixIds, int files)
{
    std::vector<OrvUpdate> updates;
    for (int u = 0; u < fixIds; ++u) {
        std::vector<OrvFile> list;
        for (int f = 0; f < files; ++f) {
            std::string name = "u" + std::to_string(u) + "_f" + std::to_string(f) + "_anyos.bin";
            list.emplace_back(name, bytesOf(1000 + 700 * u + 13 * f, static_cast<char>('a' + u)));
        }
        updates.emplace_back("FIX-" + std::to_string(u), list);
    }
    return updates;
}

class OrvConcurrency : public ::testing::Test {
protected:
    // The variable belongs to the process and not to the fixture, so it would otherwise set the
    // slot count of later tests.
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }
    OrvService service;
};

TEST_F(OrvConcurrency, WorkersFetchEveryFileOnceAndEachFixIdEndsOnce)
{
    setenv("ACQUIRE_THREAD_NUM", "4", 1);
    service.setCatalog(catalogOf(6, 3));
    // One transfer error: its slot is withdrawn and another fetches the file.
    service.fileRoute("u2_f1_anyos.bin").failFirst(1, 503);
    RecordingCallback callback;
    AcquireManager manager(Korvex::SERVER_ORV);
    service.prepare(manager, callback);
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_ALL, Korvex::ARCH_NONE}});

    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    std::map<std::string, int> ends;
    for (const Message& m : callback.withState(Korvex::STATE_FIXID_SUCCESS)) {
        ends[m.text.substr(0, m.text.find(':'))]++;
    }
    EXPECT_EQ(ends.size(), 6u);
    for (const auto& end : ends) {
        EXPECT_EQ(end.second, 1) << end.first;
    }
    EXPECT_EQ(callback.withState(Korvex::STATE_FIXID_BEGIN).size(), 6u);
    EXPECT_EQ(callback.withState(Korvex::STATE_FILE_SUCCESS).size(), 18u);
    EXPECT_TRUE(callback.has(Korvex::STATE_SLOT_WITHDRAWN, "After adjusting, available threadSlot count is: 3"));
    // The last finished fix ID reports all six finished.
    EXPECT_EQ(callback.withState(Korvex::STATE_FIXID_SUCCESS).back().text.substr(5), ":6:6");
    for (const OrvUpdate& update : catalogOf(6, 3)) {
        for (const OrvFile& file : update.files) {
            EXPECT_EQ(zvtest::readFile(service.downloads.file(file.name)), file.bytes) << file.name;
        }
    }
}

// Whole runs are serialised: two managers on two threads both complete.
TEST_F(OrvConcurrency, TwoManagersStartedAtOnce)
{
    setenv("ACQUIRE_THREAD_NUM", "3", 1);
    service.setCatalog(catalogOf(3, 2));
    zvtest::TempDir second("zvorvdl2");
    RecordingCallback callbacks[2];
    AcquireManager first(Korvex::SERVER_ORV), other(Korvex::SERVER_ORV);
    first.SetCallbackIfc(&callbacks[0]);
    other.SetCallbackIfc(&callbacks[1]);
    first.SetDownloadPath(service.downloads.path());
    other.SetDownloadPath(second.path());
    first.SetFixIds({"FIX-0", "FIX-1", "FIX-2"});
    other.SetFixIds({"FIX-0", "FIX-1", "FIX-2"});
    int results[2] = {-1, -1};
    std::thread a([&] { results[0] = first.StartDownload(service.root.path()); });
    std::thread b([&] { results[1] = other.StartDownload(service.root.path()); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], Korvex::RUN_SUCCESS);
    EXPECT_EQ(results[1], Korvex::RUN_SUCCESS);
    for (const RecordingCallback& callback : callbacks) {
        EXPECT_EQ(callback.withState(Korvex::STATE_FILE_SUCCESS).size(), 6u);
        EXPECT_EQ(callback.withState(Korvex::STATE_FIXID_SUCCESS).size(), 3u);
    }
    for (const OrvUpdate& update : catalogOf(3, 2)) {
        for (const OrvFile& file : update.files) {
            EXPECT_EQ(zvtest::readFile(second.file(file.name)), file.bytes) << file.name;
        }
    }
}

}  // namespace
