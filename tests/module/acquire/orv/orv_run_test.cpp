// orv runs through AcquireManager(0): passes over machine types and
// operating systems, the order sent to the client library, prerequisite
// orders, the filters and the operating-system tokens.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "acquireManager.hpp"
#include "orvService.hpp"

namespace {

using namespace zvorv;
using Korvex::AcquireManager;

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Cuts the request log into one string per order. Each block runs from its header to the next one,
// or to the end of the text for the last. Text before the first header is dropped, and a log
// without orders gives an empty list.
std::vector<std::string> orderBlocks(const std::string& requests)
{
    std::vector<std::string> blocks;
    std::string::size_type at = 0;
    while ((at = requests.find("[order]\n", at)) != std::string::npos) {
        // Searching from one past the current header keeps it from finding itself.
        std::string::size_type next = requests.find("[order]\n", at + 1);
        blocks.push_back(requests.substr(at, next == std::string::npos ? std::string::npos : next - at));
        // Steps off the header just handled; without this the loop would find the same one for
        // ever.
        at += 1;
    }
    return blocks;
}

// The framework builds a new fixture object for each test, so settings made on the manager or the
// service do not carry over from one test to the next.
class OrvRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A single slot leaves one worker, so the order of the recorded states and messages can be
        // compared exactly. The variable is process-wide, which is why TearDown removes it.
        setenv("ACQUIRE_THREAD_NUM", "1", 1);
        service.prepare(manager, callback);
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
    // Files the report run said it would fetch.
    std::set<std::string> reported() const
    {
        std::set<std::string> names;
        for (const std::string& text : texts(Korvex::STATE_REPORT_FILE_NEEDED)) {
            // Keeps what follows the first colon. Without a colon, npos + 1 wraps to 0 and the
            // whole text is kept. The result is a set, so a file reported twice shows up once.
            names.insert(text.substr(text.find(':') + 1));
        }
        return names;
    }

    OrvService service;
    RecordingCallback callback;
    // Declared last and so destroyed first, which means the service and the callback it was
    // prepared with outlive it.
    AcquireManager manager{Korvex::SERVER_ORV};
};

TEST_F(OrvRun, FixIdsArePrefixedOrderedAndKept)
{
    // One ID is given without the "ptf/" prefix and one with it: the prefix is added only where it
    // is missing, and the manager's own list is changed to the prefixed form.
    service.setCatalog({{"abc", {{"abc_anyos.bin", "aaa"}}}, {"def", {{"def.xml", "<d/>"}}}});
    manager.SetFixIds({"abc", "ptf/def"});
    manager.SetMachineTypes({"7X06"});  // a fix-ID run ignores targets

    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    EXPECT_EQ(manager.GetFixIds(), (std::vector<std::string>{"ptf/abc", "ptf/def"}));
    std::vector<std::string> orders = orderBlocks(service.requests());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_TRUE(has(orders[0], "updateIds = ptf/abc,ptf/def\n"));
    // The path ends without "/7X06" and no target is announced below, which shows that the machine
    // type set above has no effect.
    EXPECT_TRUE(has(orders[0], "subject.productPath = harth/plexon\n"));
    EXPECT_TRUE(has(orders[0], "subject.version = 5.20\n"));
    EXPECT_FALSE(has(orders[0], "subject.platform"));
    EXPECT_FALSE(has(orders[0], "inclusionFilter"));
    EXPECT_TRUE(has(orders[0], "deliveryPreference = priority=0;packaging=individual;transports=0;\n"));
    EXPECT_TRUE(callback.withState(Korvex::STATE_TARGET_BEGIN).empty());
    EXPECT_EQ(zvtest::readFile(service.downloads.file("abc_anyos.bin")), "aaa");
    EXPECT_EQ(manager.GetXMLFiles(), (std::set<std::string>{"def.xml"}));
    // A run by fix IDs still reports one node, with "NONE" as the operating system and an empty
    // machine type.
    ASSERT_EQ(callback.nodes().size(), 1u);
    EXPECT_EQ(callback.nodes()[0].first.operatingSystem, "NONE");
    EXPECT_EQ(callback.nodes()[0].first.machineType, "");
}

TEST_F(OrvRun, WindowsReleasesShareOneRunPerMachineType)
{
    service.setCatalog({});
    // Two machine types and three operating systems make six pairs but only four targets, because
    // both Windows entries fold into one. The START and END messages come once per machine type,
    // not once per target.
    manager.SetMachineTypes({"7X06", "7Z01"});
    manager.SetOperatingSystems({{Korvex::OS_WINDOWS, Korvex::ARCH_X86},
                                 {Korvex::OS_WINDOWS_2000, Korvex::ARCH_X86},
                                 {Korvex::OS_RHEL7, Korvex::ARCH_X64}});
    EXPECT_EQ(service.run(manager), Korvex::RUN_NO_APPLICABLE_UPDATES);
    EXPECT_EQ(texts(Korvex::STATE_TARGET_BEGIN),
              (std::vector<std::string>{"7X06:Windows", "7X06:RHEL 7 x64", "7Z01:Windows", "7Z01:RHEL 7 x64"}));
    EXPECT_EQ(texts(Korvex::STATE_ACQUIRE_PASS),
              (std::vector<std::string>{"Acquiring WBND for Machine-Type=7X06 - START",
                                        "Acquiring WBND for Machine-Type=7X06 - END",
                                        "Acquiring WBND for Machine-Type=7Z01 - START",
                                        "Acquiring WBND for Machine-Type=7Z01 - END"}));
    std::vector<std::string> orders = orderBlocks(service.requests());
    ASSERT_EQ(orders.size(), 4u);
    // The match runs from the key to the line end, so this is the entire filter, although the
    // systems asked for were two other Windows entries.
    EXPECT_TRUE(has(orders[0], "inclusionFilter = Windows 2012 R2\n"));
    EXPECT_TRUE(has(orders[0], "updateIds = sup/latest\n"));
    EXPECT_TRUE(has(orders[0], "includeSupersedes = false\n"));
    // This line is sent only when superseded updates are included, as the latest setting does.
    EXPECT_FALSE(has(orders[0], "selectSupersedes"));
}

TEST_F(OrvRun, NoOperatingSystemMeansNoRun)
{
    manager.SetMachineTypes({"7X06", "7Z01"});
    EXPECT_EQ(service.run(manager), Korvex::RUN_NOTHING_TO_ACQUIRE);
    // The machine types still leave states behind, but nothing is ordered: the server sees no
    // request at all.
    EXPECT_EQ(foldedStates(callback), (std::vector<int>{28, 28, 28, 28}));
    EXPECT_TRUE(service.server.requests().empty());
}

// The last run's code, unless one run succeeded.
TEST_F(OrvRun, RunResultsCombine)
{
    // The last field is raw JSON pasted into the update, which is why it starts with a comma. Each
    // update names a single platform, so SLES 12 matches neither of them.
    service.setCatalog({{"rh", {{"rh_rhel7.bin", "r"}}, ",\"platforms\":[\"RHEL 7 x64\"]"},
                        {"bad", {{"bad_rhel6.bin", "b"}}, ",\"platforms\":[\"RHEL 6 x64\"]"}});
    // Makes every RHEL 6 target fail in the download itself, after an update has been found.
    service.fileRoute("bad_rhel6.bin").error(500);
    manager.SetMachineTypes({"7X06"});
    const Korvex::OperatingSystem sles = {Korvex::OS_SLES12, Korvex::ARCH_X64};
    const Korvex::OperatingSystem rhel7 = {Korvex::OS_RHEL7, Korvex::ARCH_X64};
    const Korvex::OperatingSystem rhel6 = {Korvex::OS_RHEL6, Korvex::ARCH_X64};
    // A target without updates gives way to one that succeeded; a target
    // whose file failed fails the acquisition whatever the others did.
    const struct {
        // The failing target is tried both before and after one without updates, so a later "no
        // applicable updates" cannot hide an earlier failure, nor the other way round.
        std::vector<Korvex::OperatingSystem> targets;
        int result;
    } cases[] = {
        {{sles, rhel7}, Korvex::RUN_SUCCESS},
        {{sles}, Korvex::RUN_NO_APPLICABLE_UPDATES},
        {{rhel6, sles}, Korvex::RUN_DOWNLOAD_FAILED},
        {{sles, rhel6}, Korvex::RUN_DOWNLOAD_FAILED},
        {{rhel6, rhel7}, Korvex::RUN_DOWNLOAD_FAILED},
    };
    for (const auto& c : cases) {
        manager.SetOperatingSystems(c.targets);
        EXPECT_EQ(service.run(manager), c.result) << c.targets.size() << " targets, first " << c.targets[0].first;
    }
}

TEST_F(OrvRun, SubjectAndPlatformFilterPerOperatingSystem)
{
    service.setCatalog({});
    struct Case {
        const char* label;
        std::string machineType;
        Korvex::OperatingSystem os;
        bool latest;
        // An empty platform or filter means the line must be missing from the order, not present
        // with an empty value.
        std::string product, platform, filter;  // empty: none
    };
    // With x86 the filter names both the plain and the x64 platform; with x64 it names only the
    // x64 one and keeps a trailing bar. The latest setting adds "NONE" to the list. Machine type
    // "all" leaves the product path without a machine part. vSphere is sent as the subject's
    // platform and gets no filter, while ALL and NONE send neither.
    const std::vector<Case> cases = {
        {"RHEL 7", "7X06", {Korvex::OS_RHEL7, Korvex::ARCH_X86}, false, "harth/plexon/7X06", "",
         "RHEL 7|RHEL 7 x64"},
        {"RHEL 7 x64", "7X06", {Korvex::OS_RHEL7, Korvex::ARCH_X64}, false, "harth/plexon/7X06", "", "RHEL 7 x64|"},
        {"RHEL 7 latest", "7X06", {Korvex::OS_RHEL7, Korvex::ARCH_X86}, true, "harth/plexon/7X06", "",
         "RHEL 7|RHEL 7 x64|NONE"},
        {"SLES 12", "all", {Korvex::OS_SLES12, Korvex::ARCH_X86}, false, "harth/plexon", "", "SLES 12|SLES 12 x64"},
        {"VMware", "7X06", {Korvex::OS_VMWARE, Korvex::ARCH_NONE}, false, "harth/plexon/7X06", "",
         "VMware|VMware x64|VMware ESXi 4|VMware ESXi 4 x64|VMware 5|VMware 5 x64|VMware ESXi 5.5|"
         "VMware ESXi 5.5 x64|VMware ESXi 6|VMware ESXi 6 x64"},
        {"vSphere", "7X06", {Korvex::OS_VSPHERE5, Korvex::ARCH_NONE}, false, "harth/plexon/7X06",
         "vSphere Hypervisor 5", ""},
        {"ALL", "7X06", {Korvex::OS_ALL, Korvex::ARCH_NONE}, false, "harth/plexon/7X06", "", ""},
        {"NONE", "7X06", {Korvex::OS_NONE, Korvex::ARCH_NONE}, false, "harth/plexon/7X06", "", ""},
    };
    for (const Case& c : cases) {
        manager.SetMachineTypes({c.machineType});
        manager.SetOperatingSystems({c.os});
        manager.SetIsLatest(c.latest);
        service.run(manager);
        std::vector<std::string> orders = orderBlocks(service.requests());
        // The service is reused for every case, so a count of one holds only because the request
        // text covers the last run alone. It is an ASSERT because the lines below index the first
        // block.
        ASSERT_EQ(orders.size(), 1u) << c.label;
        EXPECT_TRUE(has(orders[0], "subject.productPath = " + c.product + "\n")) << c.label << "\n" << orders[0];
        EXPECT_EQ(has(orders[0], "subject.platform"), !c.platform.empty()) << c.label;
        if (!c.platform.empty()) {
            EXPECT_TRUE(has(orders[0], "subject.platform = " + c.platform + "\n")) << c.label;
        }
        // Compares presence with expectation in both directions, so a filter that should not be
        // there fails as well.
        EXPECT_EQ(has(orders[0], "inclusionFilter"), !c.filter.empty()) << c.label;
        if (!c.filter.empty()) {
            EXPECT_TRUE(has(orders[0], "inclusionFilter = " + c.filter + "\n")) << c.label << "\n" << orders[0];
        }
        // The latest setting asks for every update, where the normal order asks for "sup/latest".
        EXPECT_TRUE(has(orders[0], c.latest ? "updateIds = all\n" : "updateIds = sup/latest\n")) << c.label;
    }
}

TEST_F(OrvRun, UpdateKindMessages)
{
    service.setCatalog({{"T", {{"t_anyos.bin", "t"}}}});
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_ALL, Korvex::ARCH_NONE}});
    manager.SetIsReport(true);
    const std::vector<std::pair<Korvex::UpdatesType, std::string> > kinds = {
        {Korvex::UPDATES_TOOLS, "updates:tools"}, {Korvex::UPDATES_ESXI, "updates:VMWare ESXi"}};
    for (const auto& kind : kinds) {
        // The callback gathers messages across runs; without this the second kind would also see
        // the first kind's texts and states.
        callback.clear();
        manager.SetUpdateType(kind.first);
        EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
        EXPECT_EQ(texts(Korvex::STATE_UPDATES_KIND), (std::vector<std::string>{kind.second})) << kind.second;
        EXPECT_EQ(texts(Korvex::STATE_UPDATES_KIND_COUNT), (std::vector<std::string>{kind.second + ":1"}));
        EXPECT_EQ(foldedStates(callback), (std::vector<int>{28, 8, 16, -1, 9, 17, 22, 11, 12, 28})) << kind.second;
    }
}

TEST_F(OrvRun, SubmitterOnlyWithNameAndVersion)
{
    service.setCatalog({});
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_ALL, Korvex::ARCH_NONE}});
    // A name alone sends no submitter lines. Once the version is set too, both lines appear, name
    // first.
    manager.SetSubmitterName("fleet-tool");
    service.run(manager);
    EXPECT_FALSE(has(service.requests(), "submitter."));
    manager.SetSubmitterVersion("2.1");
    service.run(manager);
    EXPECT_TRUE(has(service.requests(), "submitter.name = fleet-tool\nsubmitter.version = 2.1\n"));
}

// With the latest setting the found IDs are ordered again with their
// requisites; the packages of that order are the ones fetched.
TEST_F(OrvRun, LatestOrdersPrerequisites)
{
    // "base" is listed for another product, so an order for this machine type does not match it.
    // It can arrive only as a requisite of "new", which makes its download proof that the second
    // order was used.
    service.setCatalog({{"new", {{"new_anyos.bin", "n"}}, ",\"supersedes\":[\"old\"],\"requisites\":[\"base\"]"},
                        {"old", {{"old_anyos.bin", "o"}}},
                        {"base", {{"base_anyos.bin", "b"}}, ",\"products\":[\"harth/plexon/other\"]"}});
    manager.SetMachineTypes({"7X06"});
    manager.SetOperatingSystems({{Korvex::OS_ALL, Korvex::ARCH_NONE}});
    // Switched off on purpose: the first order follows it, but the second still asks for
    // requisites, so the latest setting does not depend on this flag.
    manager.SetIncludePrerequisite(false);
    manager.SetIsLatest(true);
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    std::vector<std::string> orders = orderBlocks(service.requests());
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_TRUE(has(orders[0], "includeRequisites = false\nincludeSupersedes = true\nselectSupersedes = 2\n"));
    EXPECT_TRUE(has(orders[0], "updateIds = all\n"));
    EXPECT_TRUE(has(orders[1], "includeRequisites = true\nincludeSupersedes = false\n"));
    EXPECT_FALSE(has(orders[1], "selectSupersedes"));
    // The IDs found by the first order are sent with the "ptf/" prefix. "old" is among them even
    // though "new" supersedes it, because the first order included superseded updates.
    EXPECT_TRUE(has(orders[1], "updateIds = ptf/new,ptf/old\n"));
    EXPECT_FALSE(has(orders[1], "inclusionFilter"));
    for (const char* name : {"new_anyos.bin", "old_anyos.bin", "base_anyos.bin"}) {
        // One request per file: "new" and "old" are found by both orders but must not be fetched
        // twice.
        EXPECT_EQ(service.fileRequests(name).size(), 1u) << name;
    }
}

TEST_F(OrvRun, FiltersTable)
{
    // Only names matter to these filters, so every file has the same one-byte content.
    auto file = [](const std::string& name) { return OrvFile(name, "x"); };
    struct Case {
        const char* label;
        std::function<void(AcquireManager&)> set;
        std::vector<OrvUpdate> catalog;
        std::set<std::string> expected;
        Korvex::OperatingSystem os;
    };
    const Korvex::OperatingSystem any = {Korvex::OS_ALL, Korvex::ARCH_NONE};
    // The last two rows need a named platform. There a file stays if its name carries the
    // platform's own token, "anyos", "linux" or "wbnd"; "f.bin" has no token and is dropped, as
    // are the files for SLES and Windows.
    const Korvex::OperatingSystem rhel = {Korvex::OS_RHEL7, Korvex::ARCH_X64};
    // Some names are near misses. "b_anyos.XML" is dropped, so the extension is matched with its
    // case. The tools row keeps one file out of three: the same name as .zip fails, and so does
    // the .tgz with 2.01 in place of 2.00. In the firmware rows "_fw_" and "_dd_" mark the files,
    // while "x.sles10_anyos.bin" is dropped when firmware is excluded even though it carries
    // neither mark.
    const std::vector<Case> cases = {
        {"exclude payload", [](AcquireManager& m) { m.SetExcludePayload(true); },
         {{"u", {file("a_anyos.xml"), file("a_anyos.chg"), file("a_anyos.txt"), file("a_anyos.exe"),
                 file("b_anyos.XML")}}},
         {"a_anyos.xml", "a_anyos.chg", "a_anyos.txt"}, any},
        {"include data off", [](AcquireManager& m) { m.SetIncludeData(false); },
         {{"u", {file("a_anyos.xml"), file("a_anyos.bin")}}}, {"a_anyos.xml"}, any},
        {"package states", [](AcquireManager&) {},
         {{"ok", {file("ok_anyos.bin")}},
          {"err", {file("err_anyos.bin")}, ",\"state\":\"error\""},
          {"pend", {file("pend_anyos.bin")}, ",\"state\":\"pending\""},
          {"off", {file("off_anyos.bin")}, ",\"downloadEnabled\":false"}},
         {"ok_anyos.bin"}, any},
        {"firmware only", [](AcquireManager& m) { m.SetIncludeFirmwareOnly(true); },
         {{"u", {file("x_fw_anyos.bin"), file("x_dd_anyos.bin"), file("harth_utl_wbndi_anyos.bin"),
                 file("x_tkav_anyos.bin")}}},
         {"x_fw_anyos.bin"}, any},
        {"exclude firmware", [](AcquireManager& m) { m.SetExcludeFirmwareOnly(true); },
         {{"u", {file("x_fw_anyos.bin"), file("x_dd_anyos.bin"), file("x_wbndi_anyos.bin"),
                 file("x.sles10_anyos.bin")}}},
         {"x_dd_anyos.bin"}, any},
        {"firmware and driver", [](AcquireManager& m) { m.SetIncludeFirmwareAndDriver(true); },
         {{"u", {file("x_fw_anyos.bin"), file("x_dd_anyos.bin"), file("x_svc_anyos.bin"),
                 file("x_kav_anyos.bin")}}},
         {"x_fw_anyos.bin", "x_dd_anyos.bin"}, any},
        {"tools", [](AcquireManager& m) { m.SetUpdateType(Korvex::UPDATES_TOOLS); },
         {{"u", {file("x_tkav_2.00_y_anyos.zip"), file("x_tkav_2.01_y_anyos.tgz"),
                 file("x_tkav_2.00_y_anyos.tgz")}}},
         {"x_tkav_2.00_y_anyos.tgz"}, any},
        {"quick-menu files on named platforms", [](AcquireManager&) {},
         {{"u", {file("x_kqm_rhel7.bin"), file("x_zqm_rhel7.bin"), file("x_rhel7.bin")}}}, {"x_rhel7.bin"}, rhel},
        {"operating-system tokens", [](AcquireManager&) {},
         {{"u", {file("a_rhel7.bin"), file("b_sles12.bin"), file("c_anyos.bin"), file("d_linux.bin"),
                 file("e_wbnd.bin"), file("f.bin"), file("g_win.bin")}}},
         {"a_rhel7.bin", "c_anyos.bin", "d_linux.bin", "e_wbnd.bin"}, rhel},
    };
    for (const Case& c : cases) {
        // A new manager for each case, because the filter flags would otherwise pile up from row
        // to row. The fixture's callback is reused, so it has to be cleared before reported()
        // reads it.
        AcquireManager m(Korvex::SERVER_ORV);
        callback.clear();
        service.prepare(m, callback);
        m.SetIsReport(true);
        m.SetMachineTypes({"7X06"});
        m.SetOperatingSystems({c.os});
        // Applied after the common settings, so a case can override them.
        c.set(m);
        service.setCatalog(c.catalog);
        EXPECT_EQ(service.run(m), Korvex::RUN_SUCCESS) << c.label;
        EXPECT_EQ(reported(), c.expected) << c.label;
    }
}

TEST_F(OrvRun, SupersededFilterDropsTheFirstFixIdsPackages)
{
    // "xyz" is requested as well, but as the second fix ID. Its package stays, because the filter
    // looks only at the first one, "ptf/abc", which does not contain "xyz".
    service.setCatalog({{"abc", {{"abc.bin", "a"}}}, {"ab", {{"ab.bin", "b"}}}, {"xyz", {{"xyz.bin", "c"}}}});
    manager.SetIsReport(true);
    manager.SetFixIds({"abc", "xyz"});
    // With this set to true, packages are taken out of the report and none are added.
    manager.SetIncludeSuperceded(true);
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    // "ptf/abc" holds both "abc" and "ab"; only the rest is reported.
    EXPECT_EQ(reported(), (std::set<std::string>{"xyz.bin"}));
}

}  // namespace
