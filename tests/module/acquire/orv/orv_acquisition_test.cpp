// Whole orv acquisitions through AcquireManager(0) against a catalog served
// over HTTPS: message sequences, present files, slot withdrawal, failures
// of the client library and their codes, report mode and a proxy.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Log.hpp"
#include "acquireManager.hpp"
#include "orvService.hpp"
#include "orvThreadSlotData.hpp"
#include "orvl/ORVException.hpp"
#include "testProxy.hpp"

namespace {

using namespace zvorv;
using Korvex::AcquireManager;

// Drives an AcquireManager from a served JSON catalog to the messages its callback records and the
// files it leaves on disk. Each test describes updates with setCatalog, adjusts single routes or
// manager settings, calls run and then compares messages by state number, return codes and server
// requests. Route changes have to follow setCatalog, because it sets the body of each file's route
// itself. The slot count comes from an environment variable and the slot tables are static, so
// both outlive a manager; the fixture sets the variable anew for each test.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Looks the wording up in the client library's own message table, so the expectations follow that
// table and need only the key.
std::string text(const std::string& key)
{
    return orvl::ORVMessage::getString(key);
}

class OrvAcquisition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With one slot the files come one after another and the message order is predictable.
        // Tests that need more change the variable in their body, which works only because it is
        // read after the manager has been constructed.
        setenv("ACQUIRE_THREAD_NUM", "1", 1);
        service.prepare(manager, callback);
        // Files of an operating-system run are picked by a token in their name, hence names such
        // as "b_rhel7.bin". The tests that call SetFixIds can use plain names such as "g.bin".
        manager.SetMachineTypes({"7X06"});
        manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    }
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }

    std::vector<std::string> texts(int state) const
    {
        std::vector<std::string> out;
        for (const Message& m : callback.withState(state)) {
            out.push_back(m.text);
        }
        return out;
    }
    std::string downloaded(const std::string& name) const { return service.downloads.file(name); }

    // The order of these members matters. The service comes first because its constructor sets
    // TEST_FSP and writes the connectivity file, and the manager comes last so that it is
    // destroyed before the callback it was given a pointer to.
    OrvService service;
    RecordingCallback callback;
    AcquireManager manager{Korvex::SERVER_ORV};
};

TEST_F(OrvAcquisition, ContentNodeHasOneRecordPerFixIdWithItsSizes)
{
    service.setCatalog({{"SMALL", {{"s1_rhel7.bin", bytesOf(1024, 's')}, {"s2_rhel7.bin", bytesOf(1024, 't')}},
                         ",\"description\":\"plain\""},
                        {"BIG", {{"b_rhel7.bin", bytesOf(5000, 'b')}, {"b_rhel7.xml", bytesOf(2048, 'x')}},
                         ",\"component\":\"BMC\",\"description\":\"BMC update (InstallXML)\""},
                        {"MID", {{"m_rhel7.bin", bytesOf(3072, 'm')}}, ",\"component\":\"UEFI\""}});
    manager.SetIsReport(true);

    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    ASSERT_EQ(callback.nodes().size(), 1u);
    const Korvex::ContentNode node = callback.nodes()[0].first;
    EXPECT_EQ(node.fixIdCount, 3);
    struct Expected {
        const char* fixId;
        const char* component;
        const char* description;
        std::int64_t sizeKiB;
    };
    // Sizes are cut to whole KiB: BIG has 5000 + 2048 = 7048 bytes, about 6.9 KiB, and reports 6.
    // A missing component reads "Undefined" and a missing description is the word "null"; SMALL's
    // "plain" is reported as "null" too, while BIG's "(InstallXML)" text comes through. The
    // records do not follow the catalog, which lists SMALL first.
    const Expected expected[] = {
        {"BIG", "BMC", "BMC update (InstallXML)", 4 + 2},
        {"MID", "UEFI", "null", 3},
        {"SMALL", "Undefined", "null", 1 + 1},
    };
    ASSERT_EQ(node.packages.size(), 3u);
    for (size_t i = 0; i < node.packages.size(); ++i) {
        SCOPED_TRACE(expected[i].fixId);
        EXPECT_EQ(node.packages[i].fixId, expected[i].fixId);
        EXPECT_EQ(node.packages[i].component, expected[i].component);
        EXPECT_EQ(node.packages[i].description, expected[i].description);
        EXPECT_EQ(node.packages[i].status, "Not Started");
        EXPECT_EQ(node.packages[i].sizeKiB, expected[i].sizeKiB);
        // The fields a caller keeps for its own use start empty.
        EXPECT_EQ(node.packages[i].extraText1 + node.packages[i].extraText2, "");
        EXPECT_EQ(node.packages[i].extraNumber1, 0);
        EXPECT_EQ(node.packages[i].extraNumber2, 0);
        EXPECT_EQ(node.packages[i].extraCode, 0);
    }
    EXPECT_EQ(node.extraPackage.fixId, "");
    EXPECT_EQ(node.extraPackage.sizeKiB, 0);
}

// A file on disk matches only a package that has a hash: without one it is
// fetched, never taken as present.
TEST_F(OrvAcquisition, PackageWithoutHashIsAlwaysFetched)
{
    // setCatalog writes a sha1 for each file, so the catalog body is replaced by hand with one
    // that has none.
    service.setCatalog({});
    service.server.route("GET", OrvService::kCatalogPath)
        .body(R"({"updates":[{"id":"N","files":[{"name":"n_rhel7.bin","source":"files/n_rhel7.bin","size":3}]}]})");
    service.fileRoute("n_rhel7.bin").body("new");
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    EXPECT_EQ(texts(21), (std::vector<std::string>{"N:n_rhel7.bin"}));
    EXPECT_EQ(zvtest::readFile(downloaded("n_rhel7.bin")), "new");
}

TEST_F(OrvAcquisition, TransferFailureWithdrawsTheSlotAndAnotherFetchesThePackage)
{
    unsetenv("ACQUIRE_THREAD_NUM");  // ten slots
    service.setCatalog({{"FIX-T", {{"t_rhel7.bin", "payload"}}}});
    service.fileRoute("t_rhel7.bin").failFirst(1, 503);
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    const std::vector<std::string> withdrawn = texts(29);
    ASSERT_EQ(withdrawn.size(), 3u);
    const std::string failure = "FIX-T:t_rhel7.bin:" + text("Cmn.DownloadFileError") + ": t_rhel7.bin: ";
    EXPECT_EQ(withdrawn[0].compare(0, failure.size(), failure), 0) << withdrawn[0];
    EXPECT_EQ(withdrawn[1], "After adjusting, available threadSlot count is: 9");
    EXPECT_EQ(withdrawn[2], "FIX-T:  push t_rhel7.bin in cache again");
    EXPECT_EQ(service.fileRequests("t_rhel7.bin").size(), 2u);
    EXPECT_EQ(texts(21), (std::vector<std::string>{"FIX-T:t_rhel7.bin"}));
    EXPECT_EQ(texts(1), (std::vector<std::string>{"FIX-T:t_rhel7.bin"})) << "no state 1 for the withdrawn try";
    EXPECT_EQ(texts(3).size(), 2u);
    EXPECT_EQ(texts(22).size(), 1u);
    EXPECT_EQ(texts(23), (std::vector<std::string>{"FIX-T:1:1"}));
    EXPECT_EQ(zvtest::readFile(downloaded("t_rhel7.bin")), "payload");
    // The tables keep the run's last state: the first slot is gone, so the
    // file came through another one.
    EXPECT_FALSE(Korvex::ThreadSlotData::getThreadSlotDatas()[0].getIsAvailable());
    EXPECT_EQ(Korvex::ThreadSlotData::getAvailableThreadSlotDataCount(), 9);
}

TEST_F(OrvAcquisition, TransferFailureOnTheLastSlotFailsTheFile)
{
    service.setCatalog({{"FIX-T", {{"t_rhel7.bin", "payload"}}}});
    service.fileRoute("t_rhel7.bin").error(503);
    EXPECT_EQ(service.run(manager), Korvex::RUN_DOWNLOAD_FAILED);
    EXPECT_EQ(foldedStates(callback), (std::vector<int>{28, 5, -1, 6, 22, 3, 0, 19, 27, 1, 24, 7, 28}));
    const std::vector<std::string> failed = texts(27);
    ASSERT_EQ(failed.size(), 1u);
    const std::string failure = "FIX-T:t_rhel7.bin:" + text("Cmn.DownloadFileError") + ": t_rhel7.bin: ";
    EXPECT_EQ(failed[0].compare(0, failure.size(), failure), 0) << failed[0];
    EXPECT_EQ(texts(24), (std::vector<std::string>{"FIX-T:1:1"}));
    EXPECT_EQ(texts(7), (std::vector<std::string>{"Download failed!"}));
    EXPECT_EQ(callback.withState(7)[0].value, Korvex::RUN_DOWNLOAD_FAILED);
}

// The payload download time-out reaches the client library: a file that
// trickles in above the low-speed limit, and would arrive in 100 s, fails
// with the library's time-out.
TEST_F(OrvAcquisition, PayloadDownloadTimeoutEndsATricklingFile)
{
    service.setCatalog({{"FIX-T", {{"t_rhel7.bin", std::string(10000, 't')}}}});
    service.fileRoute("t_rhel7.bin").drip(100);
    manager.SetPayloadDownloadTimeout(2);
    EXPECT_EQ(service.run(manager), Korvex::RUN_DOWNLOAD_FAILED);
    const std::vector<std::string> failed = texts(27);
    ASSERT_EQ(failed.size(), 1u);
    const std::string prefix = "FIX-T:t_rhel7.bin:" + text("Cmn.DownloadTimeout");
    // Only the start is compared, since the library may add details after its time-out text.
    EXPECT_EQ(failed[0].compare(0, prefix.size(), prefix), 0) << failed[0];
    EXPECT_EQ(texts(24), (std::vector<std::string>{"FIX-T:1:1"}));
    EXPECT_FALSE(exists(downloaded("t_rhel7.bin")));
}

// The client library checks the hash of what arrived; a corrupt file is
// never reported as fetched, and with two slots it is tried on both.
TEST_F(OrvAcquisition, CorruptDownloadIsCaughtByTheClientLibrary)
{
    setenv("ACQUIRE_THREAD_NUM", "2", 1);
    const std::string bytes = bytesOf(4000, 'c');
    service.setCatalog({{"FIX-C", {{"c_rhel7.bin", bytes}}}});
    // The catalog's sha1 was computed from the intact bytes, so changing one byte of the served
    // body makes the checksum fail on each try.
    service.fileRoute("c_rhel7.bin").corruptByte(100);
    EXPECT_EQ(service.run(manager), Korvex::RUN_DOWNLOAD_FAILED);
    // The first slot's withdrawal accounts for all three messages. The second slot is the last
    // one, so its failure comes as the single state 27.
    EXPECT_EQ(texts(29).size(), 3u);
    ASSERT_EQ(texts(27).size(), 1u);
    EXPECT_NE(texts(27)[0].find("checksum mismatch"), std::string::npos) << texts(27)[0];
    EXPECT_TRUE(texts(21).empty());
    EXPECT_EQ(texts(24), (std::vector<std::string>{"FIX-C:1:1"}));
    EXPECT_EQ(service.fileRequests("c_rhel7.bin").size(), 2u);
    EXPECT_FALSE(exists(downloaded("c_rhel7.bin")));
}

// Names that are no file of the download directory fail as files; nothing
// outside the directory is touched.
TEST_F(OrvAcquisition, FileNamesThatAreNoFileFailWithoutTouchingAnything)
{
    // The download directory is nested in a directory of the test's own, so that
    // "../keep_rhel7.bin" names a real file whose content can be checked afterwards.
    zvtest::TempDir outer("zvorvouter");
    const std::string inner = outer.file("dl");
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    zvtest::writeFile(outer.file("keep_rhel7.bin"), "mine");
    manager.SetDownloadPath(inner);
    // The valid third file shows that a rejected name fails alone and the rest of the fix ID is
    // still fetched.
    service.setCatalog({{"BAD", {{"..", "x"}, {"../keep_rhel7.bin", "x"}, {"ok_rhel7.bin", "fine"}}}});
    // A fix-ID run: no operating-system token keeps ".." out.
    manager.SetFixIds({"BAD"});
    EXPECT_EQ(service.run(manager), Korvex::RUN_DOWNLOAD_FAILED);
    EXPECT_EQ(texts(27), (std::vector<std::string>{"BAD:..:Not a file name of the download directory",
                                                   "BAD:../keep_rhel7.bin:Not a file name of the download directory"}));
    EXPECT_EQ(texts(21), (std::vector<std::string>{"BAD:ok_rhel7.bin"}));
    EXPECT_EQ(zvtest::readFile(outer.file("keep_rhel7.bin")), "mine");
    EXPECT_TRUE(exists(inner));
    EXPECT_TRUE(service.fileRequests("..").empty());
}

TEST_F(OrvAcquisition, FixIdRunWithNothingFound)
{
    service.setCatalog({{"OTHER", {{"o.bin", "o"}}}});
    manager.SetFixIds({"missing"});
    // The two codes differ on purpose: the run returns RUN_FIXID_NOT_FOUND, while the state 7
    // message carries RUN_NO_APPLICABLE_UPDATES. A content node is still delivered, with no
    // packages in it.
    EXPECT_EQ(service.run(manager), Korvex::RUN_FIXID_NOT_FOUND);
    EXPECT_EQ(foldedStates(callback), (std::vector<int>{-1, 7}));
    EXPECT_TRUE(callback.nodes()[0].second);
    EXPECT_TRUE(callback.nodes()[0].first.packages.empty());
    EXPECT_EQ(texts(7), (std::vector<std::string>{"No applicable updates available"}));
    EXPECT_EQ(callback.withState(7)[0].value, Korvex::RUN_NO_APPLICABLE_UPDATES);
}

// Failures of the order as the service makes them: the run ends with the
// code of the library's exception (the rules: orv_exception_codes_test) and
// says so in its closing message and the log.
TEST_F(OrvAcquisition, OrderFailuresOfTheService)
{
    struct Case {
        const char* label;
        std::function<void(zvtest::Route&)> serve;
        std::string text;  // the closing message starts with it
        int code;
    };
    const std::vector<Case> cases = {
        {"server error", [](zvtest::Route& r) { r.error(500); }, "Error preparing web service call: ", 9},
        {"not a catalog", [](zvtest::Route& r) { r.body("{\"updates\":[").status(200); },
         "Error preparing web service call: malformed catalog: ", 9},
        {"cut short", [](zvtest::Route& r) { r.body(std::string(4000, ' ') + "{}").status(200).cutBodyAfter(100); },
         "Error preparing web service call: ", 9},
    };
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(3);
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    for (const Case& c : cases) {
        callback.clear();
        lines.clear();
        service.setCatalog({});
        c.serve(service.server.route("GET", OrvService::kCatalogPath));
        EXPECT_EQ(service.run(manager), c.code) << c.label;
        ASSERT_EQ(callback.withState(7).size(), 1u) << c.label;
        const Message closing = callback.withState(7)[0];
        EXPECT_EQ(closing.text.compare(0, c.text.size(), c.text), 0) << c.label << ": " << closing.text;
        EXPECT_EQ(closing.value, c.code) << c.label;
        bool logged = false;
        for (const std::string& line : lines) {
            logged = logged || line.find("Get an Orv Exception!") != std::string::npos;
        }
        EXPECT_TRUE(logged) << c.label;
    }
    Korvex::Log::SetSink(nullptr);
}

// A file that fails in a fix-ID run fails as in a target run: its fix ID
// finishes as failed, whatever the client library's failure was.
TEST_F(OrvAcquisition, FixIdRunDownloadFailures)
{
    const struct {
        const char* label;
        std::function<void(zvtest::Route&)> serve;
    } cases[] = {
        {"download error", [](zvtest::Route& r) { r.error(404); }},
        {"time-out", [](zvtest::Route& r) { r.status(200).stallAfterHeaders(); }},
    };
    manager.SetPayloadDownloadTimeout(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        callback.clear();
        ::unlink(downloaded("g.bin").c_str());
        service.setCatalog({{"F", {{"f.bin", "f"}, {"g.bin", "g"}}}});
        c.serve(service.fileRoute("f.bin"));
        manager.SetFixIds({"F"});
        EXPECT_EQ(service.run(manager), Korvex::RUN_DOWNLOAD_FAILED);
        std::vector<Message> errors = callback.withState(7);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, "Download failed!");
        ASSERT_EQ(texts(27).size(), 1u);
        EXPECT_EQ(texts(27)[0].compare(0, 8, "F:f.bin:"), 0) << texts(27)[0];
        // The other file of the fix ID still came.
        EXPECT_EQ(texts(21), (std::vector<std::string>{"F:g.bin"}));
        EXPECT_EQ(texts(1).size(), 2u);
        EXPECT_TRUE(texts(23).empty());
        EXPECT_EQ(texts(24).size(), 1u);
    }
}

TEST_F(OrvAcquisition, DownloadDirectoryThatCannotBeMade)
{
    zvtest::writeFile(service.downloads.file("plain"), "x");
    manager.SetDownloadPath(service.downloads.file("plain") + "/sub");
    service.setCatalog({{"D", {{"d_rhel7.bin", "d"}}}});
    for (bool byFixId : {false, true}) {
        SCOPED_TRACE(byFixId ? "by fix ID" : "by target");
        callback.clear();
        if (byFixId) {
            manager.SetFixIds({"D"});
        }
        EXPECT_EQ(service.run(manager), Korvex::RUN_FILE_ERROR);
        ASSERT_EQ(texts(27).size(), 1u);
        EXPECT_NE(texts(27)[0].find(text("createDirFailed")), std::string::npos);
        EXPECT_EQ(texts(24).size(), 1u);
    }
}

// The catalog and the files over HTTPS through a real proxy that wants
// credentials; the password reaches no file of the run.
TEST_F(OrvAcquisition, ThroughAnAuthenticatingProxy)
{
    zvtest::TinyProxy proxy({"fleet", "pr0xyPass", {service.server.port()}});
    service.setCatalog({{"P", {{"p_rhel7.bin", bytesOf(20000, 'p')}}}});
    Korvex::NETProxyInfo info;
    info.enabled = true;
    info.host = proxy.host();
    info.port = proxy.port();
    info.user = "fleet";
    info.password = "pr0xyPass";
    manager.SetProxy(info);
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS) << proxy.log();
    EXPECT_EQ(zvtest::readFile(downloaded("p_rhel7.bin")), bytesOf(20000, 'p'));
    // These are the connectivity file, the base file and the log of orders, all in the root
    // directory the client library works from.
    for (const char* name : {OrvService::kConnectFile, OrvService::kBaseFile, "orvReq"}) {
        EXPECT_EQ(zvtest::readFile(service.root.file(name)).find("pr0xyPass"), std::string::npos) << name;
    }

    // Wrong credentials: the catalog cannot be read.
    callback.clear();
    // The changed settings have to be passed to the manager again. The run now stops at the
    // catalog, so it returns RUN_QUERY_FAILED and not RUN_DOWNLOAD_FAILED, even though the file is
    // already on disk.
    info.password = "wrong";
    manager.SetProxy(info);
    EXPECT_EQ(service.run(manager), Korvex::RUN_QUERY_FAILED);
}

}  // namespace
