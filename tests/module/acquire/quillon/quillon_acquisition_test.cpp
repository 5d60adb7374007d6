// Whole Quillon acquisitions against a service on loopback: messages,
// content node, files on disk, present files, report mode and failures.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Log.hpp"
#include "acquireManager.hpp"
#include "quillonService.hpp"
#include "queryLogCapture.hpp"
#include "diskLimits.hpp"
#include "tempDir.hpp"

namespace {

using namespace zvquillon;
using Korvex::AcquireManager;

// Fixture for whole runs. A test gives the service a catalog or a raw answer, calls StartDownload,
// then compares the run code, the messages recorded by the callback, the files in the temporary
// directory and the requests the service saw. gtest builds a new fixture object for every test, so
// catalog, messages and settings start fresh; the environment variable is process-wide and has to
// be undone by hand.
class QuillonAcquisition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With one worker the fix IDs are handled one after another, largest first, which makes
        // the positions in messages such as "FIX-F:2:1" predictable.
        setenv("ACQUIRE_THREAD_NUM", "1", 1);
        manager.SetCallbackIfc(&callback);
        manager.SetMachineTypes({"7X06"});
        manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
        QuillonService::prepare(manager, dir.path());
    }
    // Without this, later tests in the same process would inherit the single worker.
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }

    std::string onDisk(const std::string& name) const { return zvtest::readFile(dir.file(name)); }
    bool exists(const std::string& name) const
    {
        struct stat st;
        return ::stat(dir.file(name).c_str(), &st) == 0;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the callback it
    // points to, the directory and the service still exist. Keep the manager last.
    QuillonService service;
    zvtest::TempDir dir{"zvacq"};
    RecordingCallback callback;
    AcquireManager manager{Korvex::SERVER_QUILLON};
};

TEST_F(QuillonAcquisition, ContentNodeFilesAndXmlSet)
{
    // Replaces the RHEL 7 entry made in SetUp. The run fills the empty list itself, which the
    // checks at the end of this test look at.
    manager.SetOperatingSystems({});  // all operating systems: the node says NONE
    // FIX-A has an empty component, so the node must show "Undefined". Its three files have sizes
    // that are not all whole KiB, which matters for the size check below.
    CatalogPackage a{"FIX-A",
                     {{"a_fw_1.bin", bytesOf(2048, 'x')},
                      {"a_fw_1.xml", bytesOf(1000, 'y'), "InstallXML", "the update (InstallXML)"},
                      {"a_fw_1.txt", bytesOf(5000, 'z'), "README", "read me"}},
                     ""};
    CatalogPackage b{"FIX-B", {{"b_dd_2.bin", bytesOf(300 * 1024, 'q')}}, "driver"};
    service.setCatalog({a, b});

    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS);

    std::vector<std::pair<Korvex::ContentNode, bool> > nodes = callback.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    const Korvex::ContentNode& node = nodes[0].first;
    EXPECT_TRUE(nodes[0].second);
    EXPECT_EQ(node.machineType, "7X06");
    EXPECT_EQ(node.operatingSystem, "NONE");
    EXPECT_EQ(node.fixIdCount, 2);
    ASSERT_EQ(node.packages.size(), 2u);
    // Ordered by fix-ID size: B first.
    EXPECT_EQ(node.packages[0].fixId, "FIX-B");
    EXPECT_EQ(node.packages[0].component, "driver");
    // The only file of FIX-B is given no type or description here, and the node then carries the
    // literal text "null", not an empty string.
    EXPECT_EQ(node.packages[0].description, "null");
    EXPECT_EQ(node.packages[0].sizeKiB, 300);
    EXPECT_EQ(node.packages[0].status, "Not Started");
    EXPECT_EQ(node.packages[1].fixId, "FIX-A");
    EXPECT_EQ(node.packages[1].component, "Undefined");
    EXPECT_EQ(node.packages[1].description, "the update (InstallXML)");
    // Each file is rounded down to whole KiB before adding: 2048 bytes give 2, 1000 give 0 and
    // 5000 give 4, together 6. Adding first would give 8048 / 1024 = 7, so the order of the two
    // steps shows in the result.
    EXPECT_EQ(node.packages[1].sizeKiB, 2 + 0 + 4);
    // The fields a caller keeps for its own use start empty.
    for (const Korvex::_PACKAGEDATA& record : node.packages) {
        SCOPED_TRACE(record.fixId);
        EXPECT_EQ(record.extraText1 + record.extraText2, "");
        EXPECT_EQ(record.extraNumber1, 0);
        EXPECT_EQ(record.extraNumber2, 0);
        EXPECT_EQ(record.extraCode, 0);
    }
    EXPECT_EQ(node.extraPackage.fixId, "");
    EXPECT_EQ(node.extraPackage.sizeKiB, 0);

    // What arrived equals what the service holds, by an independent tool.
    std::string list = dir.file("expected.sha1");
    {
        // The inner block ends the stream's life, which flushes and closes the list before sha1sum
        // reads it.
        std::ofstream out(list);
        for (const CatalogPackage& p : {a, b}) {
            for (const CatalogFile& f : p.files) {
                out << sha1Hex(f.bytes) << "  " << dir.file(f.name) << "\n";
            }
        }
    }
    // sha1sum exits with 0 only if every listed file can be read and matches, so a missing file
    // fails here just as a damaged one does.
    EXPECT_EQ(std::system(("sha1sum --quiet -c " + list).c_str()), 0);
    // Holds bare names of InstallXML files; the README of the same fix ID is not among them.
    EXPECT_EQ(manager.GetXMLFiles(), (std::set<std::string>{"a_fw_1.xml"}));

    // The targets' neutral entries stay in the settings.
    ASSERT_EQ(manager.GetOperatingSystems().size(), 1u);
    EXPECT_EQ(manager.GetOperatingSystems()[0].first, Korvex::OS_ALL);
    EXPECT_EQ(manager.GetCountryCode(), std::vector<std::string>{""});
    EXPECT_EQ(manager.GetSerialNumber(), std::vector<std::string>{""});
}

// FIX-P is on disk with the right bytes, while FIX-N has one file with wrong content and one that
// is missing. A report run has to tell these apart without fetching or changing a file.
TEST_F(QuillonAcquisition, ReportModeTouchesNothing)
{
    const std::string present = bytesOf(2000, 'p');
    service.setCatalog({{"FIX-P", {{"p_fw_1.bin", present}}},
                        {"FIX-N", {{"n_fw_1.bin", bytesOf(3000, 'n')}, {"n_fw_1.xml", "<x/>", "InstallXML"}}}});
    zvtest::writeFile(dir.file("p_fw_1.bin"), present);
    // Seven bytes where the catalog has 3000: the name alone must not count as present, so state
    // 11 has to report this file along with the missing XML.
    zvtest::writeFile(dir.file("n_fw_1.bin"), "partial");
    manager.SetIsReport(true);

    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS);

    EXPECT_TRUE(service.fileRequests().empty());
    EXPECT_EQ(onDisk("n_fw_1.bin"), "partial");
    EXPECT_FALSE(exists("n_fw_1.xml"));
    EXPECT_TRUE(callback.has(8, "7X06:RHEL 7 x64"));
    EXPECT_TRUE(callback.has(9, "7X06:RHEL 7 x64:2"));
    EXPECT_EQ(callback.withState(10).size(), 1u);
    EXPECT_TRUE(callback.has(11, "FIX-N:n_fw_1.bin"));
    EXPECT_TRUE(callback.has(11, "FIX-N:n_fw_1.xml"));
    EXPECT_EQ(callback.withState(12).size(), 1u);
    // States that must stay silent in a report. Among them are those the tests below expect from
    // downloading runs: 21 for a finished file, 23 and 24 for the result of a fix ID, 27 for a
    // failed file.
    for (int state : {0, 1, 3, 4, 5, 6, 19, 21, 23, 24, 27}) {
        EXPECT_TRUE(callback.withState(state).empty()) << "state " << state;
    }
    ASSERT_EQ(callback.nodes().size(), 1u);
    // The flag beside the node is false in report mode and true in a downloading run, as
    // ContentNodeFilesAndXmlSet checks.
    EXPECT_FALSE(callback.nodes()[0].second);
    // The name is in the set although the file was just shown not to exist, so the set follows the
    // service's answer and not the disk.
    EXPECT_EQ(manager.GetXMLFiles(), (std::set<std::string>{"n_fw_1.xml"}));
}

// One failed file spoils its whole fix ID: files belonging to that ID are removed, while other fix
// IDs and files that are not in the catalog stay.
TEST_F(QuillonAcquisition, FailedFileRemovesItsLeftoversOnly)
{
    // FIX-F adds up to 5004 bytes against 100 for FIX-OK, so it is handled first and the failure
    // comes before the success.
    service.setCatalog({{"FIX-F", {{"f_fw_1.xml", "<x/>", "InstallXML"}, {"f_fw_1.bin", bytesOf(5000, 'f')}}},
                        {"FIX-OK", {{"ok_fw_1.bin", bytesOf(100, 'o')}}}});
    service.fileRoute("f_fw_1.bin").error(404);
    // Shares the stem of the failing fix ID's files but is not listed in the catalog. Removal that
    // went by stem instead of by listed name would delete it.
    zvtest::writeFile(dir.file("f_fw_1.chg"), "left over from an earlier run");
    zvtest::writeFile(dir.file("unrelated.bin"), "keep me");

    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);

    // A 404 is an HTTP error; its page is not stored.
    std::vector<Message> failed = callback.withState(24);
    ASSERT_EQ(failed.size(), 1u);
    // The text is built from the fix ID, the number of fix IDs in the run, the position of this
    // one and the result: 2:1 here, 2:2 for FIX-OK.
    EXPECT_EQ(failed[0].text, "FIX-F:2:1:HTTP return error") << "the larger fix ID goes first";
    EXPECT_TRUE(callback.has(27, "FIX-F:f_fw_1.bin"));
    EXPECT_TRUE(callback.has(23, "FIX-OK:2:2:Success"));
    EXPECT_TRUE(callback.has(7, "Download failed!"));
    EXPECT_EQ(callback.withState(7).back().value, 5);
    // State 4 comes once in a run that succeeds, as MissingFixIdsStillSucceed checks; a single
    // failed fix ID is enough to suppress it.
    EXPECT_TRUE(callback.withState(4).empty());
    EXPECT_FALSE(exists("f_fw_1.bin"));
    // No error was set up for the XML file, yet it must be gone too, because its fix ID is
    // incomplete.
    EXPECT_FALSE(exists("f_fw_1.xml"));
    EXPECT_EQ(onDisk("f_fw_1.chg"), "left over from an earlier run") << "no file of the fix ID";
    EXPECT_EQ(onDisk("unrelated.bin"), "keep me");
    EXPECT_TRUE(exists("ok_fw_1.bin"));
}

// Three fix IDs hold the same bytes and differ in file type, and each download gets one damaged
// byte. Only the type can therefore explain why two fail and the README passes.
TEST_F(QuillonAcquisition, ChecksumIsEnforcedOnlyForFixAndInstallXml)
{
    const std::string bytes = bytesOf(3000, 'c');
    service.setCatalog({{"FIX-X", {{"x_fw_1.bin", bytes, "Fix"}}},
                        {"FIX-I", {{"i_fw_1.xml", bytes, "InstallXML"}}},
                        {"FIX-R", {{"r_fw_1.txt", bytes, "README"}}}});
    for (const char* name : {"x_fw_1.bin", "i_fw_1.xml", "r_fw_1.txt"}) {
        service.fileRoute(name).corruptByte(10);
    }
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);
    // All three fix IDs are 3000 bytes, so sorting by size does not settle their order, and each
    // of the three positions is accepted.
    EXPECT_TRUE(callback.has(24, "FIX-X:3:3:Checksum mismatch") || callback.has(24, "FIX-X:3:1:Checksum mismatch") ||
                callback.has(24, "FIX-X:3:2:Checksum mismatch"));
    std::vector<Message> failures = callback.withState(24);
    // The two failures are FIX-X and FIX-I. The README is reported as finished and stays on disk,
    // damaged byte included.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(callback.has(21, "FIX-R:r_fw_1.txt")) << "other types are not checked";
    EXPECT_TRUE(exists("r_fw_1.txt"));
}

// Two files of one fix ID fail in different ways: one stalls until it times out, the other gets an
// HTTP error. The first must be retried, the second must not.
TEST_F(QuillonAcquisition, TimeoutsAreRetriedThreeTimes)
{
    // A stalled transfer gives up after about a second. With the default of 60 s the three
    // attempts would take some three minutes.
    service.setConfigLines("ACQUIRE_LOW_SPEED_SECONDS = 1\n");
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(3);
    // The sink refers to a local vector, so it has to be removed before this function returns, or
    // a later log line would write to a dead object.
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    service.setCatalog({{"FIX-T", {{"t_fw_1.bin", bytesOf(4000, 't')}, {"t_fw_2.bin", bytesOf(4000, 'u')}}}});
    service.fileRoute("t_fw_1.bin").stallAfterHeaders();
    // Just the first request is refused. A single retry would therefore succeed, and the failure
    // of the fix ID proves that none was made.
    service.fileRoute("t_fw_2.bin").failFirst(1, 503);

    int result = manager.StartDownload("");
    Korvex::Log::SetSink(nullptr);

    EXPECT_EQ(result, Korvex::RUN_DOWNLOAD_FAILED);
    EXPECT_EQ(service.fileRoute("t_fw_1.bin").hits(), 3u);
    int retries = 0;
    for (const std::string& line : lines) {
        retries += line.find("t_fw_1.bin timeout, retry it.") != std::string::npos ? 1 : 0;
    }
    // Three requests and also three retry lines: the line is logged after the last attempt too, so
    // it counts attempts and not repeats.
    EXPECT_EQ(retries, 3);
    // The 503 of the second file is an HTTP error, not retried: two different
    // codes for one fix ID.
    EXPECT_TRUE(callback.has(24, "FIX-T:1:1:Multiple error"));
}

// The configured low-speed time reaches the query and every download of the
// run; a value that is not a positive number leaves the 60 s.
TEST_F(QuillonAcquisition, LowSpeedTimeFromTheConfiguration)
{
    // A missing key gives 60 s without a warning, while a key with an empty value gives 60 s with
    // one. "7s" is refused as a whole and not read as 7, and the last value has 20 digits, more
    // than a 64-bit long can hold.
    const struct {
        const char* name;
        std::string lines;
        long seconds;
        bool refused;
    } cases[] = {
        {"absent", "", 60, false},
        {"set", "ACQUIRE_LOW_SPEED_SECONDS = 7\n", 7, false},
        {"zero", "ACQUIRE_LOW_SPEED_SECONDS = 0\n", 60, true},
        {"negative", "ACQUIRE_LOW_SPEED_SECONDS = -5\n", 60, true},
        {"with a unit", "ACQUIRE_LOW_SPEED_SECONDS = 7s\n", 60, true},
        {"empty", "ACQUIRE_LOW_SPEED_SECONDS =\n", 60, true},
        {"beyond long", "ACQUIRE_LOW_SPEED_SECONDS = 99999999999999999999\n", 60, true},
    };
    service.setCatalog({{"FIX-L", {{"l_fw_1.bin", bytesOf(3000, 'l')}, {"l_fw_2.bin", bytesOf(3000, 'm')}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, since files left by the previous one could be taken as
        // present and the expected downloads would not happen.
        zvtest::TempDir caseDir{"zvacq-ls"};
        manager.SetDownloadPath(caseDir.path());
        service.setConfigLines(c.lines);
        // Made anew in each pass of the loop, so the counts below cover a single run.
        LogCapture log;
        ASSERT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS) << log.all();
        // The query and the two downloads, each with the configured time.
        const std::string expected = "Low-speed limit: below 30 bytes/s for " + std::to_string(c.seconds) + " s";
        EXPECT_EQ(log.count(expected), 3u) << log.all();
        // Counting the line without its number catches a transfer that used another time: one
        // query plus two downloads make three lines, and a stray fourth would show here.
        EXPECT_EQ(log.count("Low-speed limit: "), 3u) << log.all();
        EXPECT_EQ(log.has("ACQUIRE_LOW_SPEED_SECONDS is not a positive number of seconds; 60 s apply."), c.refused)
            << log.all();
    }
}

// The connection breaks in the middle of the body. Unlike an HTTP error, this is worth another
// attempt, and the second one has to deliver a complete file.
TEST_F(QuillonAcquisition, ReceiveErrorIsRetriedThenSucceeds)
{
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(3);
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    // Connection resets need our own socket server.
    zvtest::RawHttpsServer files;
    const std::string bytes = bytesOf(20000, 'r');
    // The first request is cut off after 5000 of 20000 bytes; the next one gets the whole body.
    files.route("GET", "/r_fw_1.bin").body(bytes).resetAfter(5000).onlyFirst(1);
    // The explicit URL sends the download to the raw server, while the query still goes to the
    // fixture's service.
    service.setCatalog({{"FIX-R", {{"r_fw_1.bin", bytes, "Fix", "payload", "", files.url("/r_fw_1.bin")}}}});

    int result = manager.StartDownload("");
    Korvex::Log::SetSink(nullptr);

    EXPECT_EQ(result, Korvex::RUN_SUCCESS);
    EXPECT_EQ(files.requests().size(), 2u);
    int retries = 0;
    for (const std::string& line : lines) {
        retries += line.find("failure in downloading " + dir.file("r_fw_1.bin") + ", retry it.") != std::string::npos;
    }
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(callback.has(23, "FIX-R:1:1:Success"));
    // Compares the whole content, so bytes kept from the broken attempt would show: 5000 old plus
    // 20000 new bytes would make a file of 25000.
    EXPECT_EQ(onDisk("r_fw_1.bin"), bytes);
}

// The local name is the last part of the URL's path, so the service can supply ".", "..", an empty
// name or one with a NUL inside. Each must be refused before a path is built from it, both for
// writing and for removing leftovers.
TEST_F(QuillonAcquisition, UnusableFileNamesNeverBecomePaths)
{
    zvtest::writeFile(dir.file("keep.bin"), "keep me");
    // Joined from pieces because a literal read as a C string ends at the NUL. Used through
    // c_str() the name would be just "keep.bin", the file written above.
    const std::string nulName = std::string("keep.bin") + '\0' + ".x";
    service.setCatalog({{"FIX-D", {{"dot", "x", "Fix", "d", "", service.fileUrl("sub/.")}}},
                        {"FIX-E", {{"empty", "x", "Fix", "d", "", service.fileUrl("sub/")}}},
                        {"FIX-U", {{"up", "x", "Fix", "d", "", service.fileUrl("sub/..")}}},
                        // A NUL would end the path early, at the user's file.
                        {"FIX-N", {{"nul", "x", "Fix", "d", "", service.fileUrl(nulName)}}}});
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);

    // The names are refused before a request goes out, so nothing is downloaded for them.
    EXPECT_TRUE(service.fileRequests().empty());
    EXPECT_TRUE(callback.has(27, "FIX-D:."));
    EXPECT_TRUE(callback.has(27, "FIX-E:"));
    EXPECT_TRUE(callback.has(27, "FIX-U:.."));
    EXPECT_TRUE(callback.has(27, "FIX-N:" + nulName));
    EXPECT_EQ(callback.withState(24).size(), 4u);
    EXPECT_EQ(onDisk("keep.bin"), "keep me");
    struct stat st;
    // Joined to the directory, "." and an empty name mean the directory itself and ".." its
    // parent; clearing up after the failure must not touch either.
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0) << "the download directory itself survives";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A refused name is not a storage failure: the next run is not poisoned.
    service.setCatalog({{"FIX-OK", {{"ok_fw_1.bin", "ok"}}}});
    callback.clear();
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS);
}

// A short write has to end the run and also block later runs in the same process. Using a child
// keeps both the size limit and the remembered failure away from the other tests.
TEST_F(QuillonAcquisition, ShortWriteFailsThisAndEveryLaterRun)
{
    service.setCatalog({{"FIX-BIG", {{"big_fw_1.bin", bytesOf(256 * 1024, 'b')}}},
                        {"FIX-SMALL", {{"small_fw_1.bin", "small"}}}});
    // In a child whose files may not grow beyond 64 KiB: the big file's
    // write comes up short.
    zvtest::ChildOutcome outcome = zvtest::runWithFileSizeLimit(64 * 1024, [this](std::string& report) {
        int first = manager.StartDownload("");
        service.setCatalog({{"FIX-LATER", {{"later_fw_1.bin", "later"}}}});
        // The second catalog's file is five bytes and would fit under the limit easily, so this
        // run can fail only because of the earlier short write.
        int second = manager.StartDownload("");
        // Findings travel back as text. Further words are added only when something went wrong, so
        // the exact text "1 1" also proves that no closing message was sent and no later file
        // written.
        report = std::to_string(first) + " " + std::to_string(second);
        for (const Message& m : callback.messages()) {
            if (m.state == Korvex::STATE_ERROR || m.state == Korvex::STATE_ACQUIRE_COMPLETE) {
                report += " closing:" + std::to_string(m.state);
            }
        }
        report += exists("later_fw_1.bin") ? " later-written" : "";
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe();
    // Run code 1 now and later, with no closing message; nothing is fetched
    // once a write came up short.
    EXPECT_EQ(outcome.report, "1 1") << outcome.describe();
    EXPECT_TRUE(service.server.requests("GET", "/files/later_fw_1.bin").empty());
}

// The answer is valid JSON with result code 0, but its one package record lacks the expected
// fields. The failure thus appears while reading the record and ends as a failed download, not as
// a failed query.
TEST_F(QuillonAcquisition, MalformedAnswerEndsTheRunCleanly)
{
    service.setRawAnswer("{\"ResultCode\":0,\"Message\":\"m\",\"Data\":[{\"Type\":\"t\"}]}");
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);
    EXPECT_TRUE(callback.has(7, "Get an unknown exception!"));
    EXPECT_EQ(callback.withState(7).back().value, 5);
    // The answer breaks before a content node is handed to the callback.
    EXPECT_TRUE(callback.nodes().empty());
}

TEST_F(QuillonAcquisition, EmptyAnswerMeansNoApplicableUpdates)
{
    service.setCatalog({});
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_NO_APPLICABLE_UPDATES);
    EXPECT_TRUE(callback.has(7, "No applicable updates available"));
    // A node is sent even when there is nothing to offer: its package list is empty and its flag
    // is true as in other downloading runs.
    ASSERT_EQ(callback.nodes().size(), 1u);
    EXPECT_TRUE(callback.nodes()[0].second);
    EXPECT_TRUE(callback.nodes()[0].first.packages.empty());

    // By fix ID the same answer is "not found", without a state-7 message.
    callback.clear();
    // The service's answer stays the same; asking by fix ID alone changes the run code.
    manager.SetFixIds({"FIX-NONE"});
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_FIXID_NOT_FOUND);
    EXPECT_TRUE(callback.withState(7).empty());
    EXPECT_EQ(callback.nodes().size(), 1u);
}

TEST_F(QuillonAcquisition, MissingFixIdsStillSucceed)
{
    service.setCatalog({{"FIX-1", {{"a_fw_1.bin", "a"}}}});
    service.setFixIdsNotFound({"FIX-2"});
    manager.SetFixIds({"FIX-1", "FIX-2"});
    // The run prints the missing IDs to standard output. The text is captured and dropped here;
    // NotFoundListEscapesControlCharacters checks its form.
    testing::internal::CaptureStdout();
    int result = manager.StartDownload("");
    testing::internal::GetCapturedStdout();
    // A fix ID that is not found does not fail the run. It has a success code of its own, and
    // state 4 is still sent.
    EXPECT_EQ(result, Korvex::RUN_SUCCESS_SOME_FIXIDS_MISSING);
    EXPECT_EQ(callback.withState(4).size(), 1u);
    EXPECT_TRUE(callback.withState(28).empty()) << "no passes by fix ID";
    EXPECT_TRUE(callback.withState(5).empty());
}

TEST_F(QuillonAcquisition, QueryFailuresBecomeRunCodes)
{
    // A service whose certificate the library does not trust.
    manager.SetCACert(zvtest::TestCertificates::get().otherCaFile());
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_CERTIFICATE_ERROR);
    // The right CA has to be back in place, or the next run would stop at the certificate again
    // and the query's own failure would not be reached.
    manager.SetCACert(zvtest::TestCertificates::get().caFile());
    // A result code other than 0 fails the query even though the answer is well formed.
    service.setRawAnswer("{\"ResultCode\":3,\"Message\":\"no\",\"Data\":[]}");
    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_QUERY_FAILED);
    EXPECT_TRUE(callback.withState(7).empty());
}

}  // namespace
