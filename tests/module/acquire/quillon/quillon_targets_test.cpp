// How settings become targets and passes, checked on the targets formed and
// on the queries the service receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonInterface.hpp"
#include "acquireImpVarnel.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"

namespace {

using namespace zvquillon;
using Korvex::ArchTypeEnum;
using Korvex::OSTypeEnum;
using Korvex::VarnelAcquireManagerImp;

// Pairs of operating system and architecture, in the form handleTargetInfo takes them.
typedef std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > OsList;

// One row of the table: an empty list stands for a setting that was not given, and expected lists
// the targets in the order they must be formed.
struct TargetCase {
    const char* what;
    std::vector<std::string> machineTypes;
    OsList operatingSystems;
    std::vector<std::string> serials;
    std::vector<std::string> expected;  // "mt|os|sn"
};

// The separators keep empty fields visible, so a target without any restriction reads "||".
std::string key(const TargetInfo& t)
{
    return t.machineType + "|" + t.operatingSystem + "|" + t.serialNumber;
}

TEST(QuillonTargets, FormedFromTheLists)
{
    const OsList rhel7 = {{Korvex::OS_RHEL7, Korvex::ARCH_X64}};
    // Lists are combined in full, and doubles are kept: "all" and "ALL" give two targets with an
    // empty machine type. A serial number with a colon is not combined with the machine types:
    // "B:S1" gives one target for B and none for C. If each serial number has a colon, C forms no
    // target at all. The last row gives 2 systems x 3 serial numbers x 2 machine types = 12
    // targets.
    const TargetCase cases[] = {
        {"nothing given", {}, {}, {}, {"||"}},
        {"all stands for any machine type", {"A", "all", "ALL"}, rhel7, {}, {"A|RHEL 7 x64|", "|RHEL 7 x64|", "|RHEL 7 x64|"}},
        {"a serial number with a colon carries its machine type", {"C"}, rhel7, {"B:S1", "S2"},
         {"B|RHEL 7 x64|S1", "C|RHEL 7 x64|S2"}},
        {"colon at either end", {"C"}, rhel7, {":X", "A:"}, {"|RHEL 7 x64|X", "A|RHEL 7 x64|"}},
        {"ALL operating systems become an empty name", {"M"}, {{Korvex::OS_ALL, Korvex::ARCH_NONE}}, {}, {"M||"}},
        {"unknown operating system", {"M"}, {{static_cast<OSTypeEnum>(204), Korvex::ARCH_X64}}, {}, {"M||"}},
        {"operating system outermost, machine type innermost",
         {"M1", "M2"},
         {{Korvex::OS_RHEL7, Korvex::ARCH_X64}, {Korvex::OS_WINDOWS_2019, Korvex::ARCH_NONE}},
         {"S1", "S2", "S3"},
         {"M1|RHEL 7 x64|S1", "M2|RHEL 7 x64|S1", "M1|RHEL 7 x64|S2", "M2|RHEL 7 x64|S2", "M1|RHEL 7 x64|S3",
          "M2|RHEL 7 x64|S3", "M1|Windows 2019|S1", "M2|Windows 2019|S1", "M1|Windows 2019|S2",
          "M2|Windows 2019|S2", "M1|Windows 2019|S3", "M2|Windows 2019|S3"}},
    };
    for (const TargetCase& c : cases) {
        VarnelAcquireManagerImp backEnd;
        // Copies, because the call may add to the lists it is given and the table is const.
        std::vector<std::string> machineTypes = c.machineTypes;
        OsList operatingSystems = c.operatingSystems;
        std::vector<std::string> serials = c.serials;
        std::vector<TargetInfo> targets;
        backEnd.handleTargetInfo(machineTypes, operatingSystems, serials, targets);
        std::vector<std::string> got;
        for (const TargetInfo& t : targets) {
            got.push_back(key(t));
        }
        EXPECT_EQ(got, c.expected) << c.what;
        // Empty lists are filled with a neutral entry by the call. The first row, where nothing is
        // given, is the one that tests this.
        EXPECT_FALSE(machineTypes.empty());
        EXPECT_FALSE(operatingSystems.empty());
        EXPECT_FALSE(serials.empty());
    }
}

// Turns the queries into one line per target, in the order received, as "country/mt|os|sn". A
// missing country reads as empty, while a missing target field makes get throw and so fails the
// test.
std::vector<std::string> queriedTargets(const QuillonService& service)
{
    std::vector<std::string> targets;
    for (const boost::property_tree::ptree& query : service.queries()) {
        for (const auto& t : query.get_child("TargetInfos")) {
            targets.push_back(query.get<std::string>("Country", "") + "/" + t.second.get<std::string>("MachineType") +
                              "|" + t.second.get<std::string>("OperatingSystem") + "|" +
                              t.second.get<std::string>("SerialNumber"));
        }
    }
    return targets;
}

// A manager of the Quillon service, reporting to a recording callback, and
// a service that answers every query with nothing.
class QuillonQueries : public ::testing::Test {
protected:
    // The empty catalog ends a run after its queries, so these tests deal with what was asked and
    // not with downloads.
    QuillonQueries()
    {
        service.setCatalog({});
        manager.SetCallbackIfc(&callback);
        QuillonService::prepare(manager, dir.path());
    }

    QuillonService service;
    zvtest::TempDir dir{"zvtargets"};
    RecordingCallback callback;
    Korvex::AcquireManager manager{Korvex::SERVER_QUILLON};
};

// Two countries times two machine types give four queries, each with one target. The country is
// the outer loop, so both US queries come before the DE ones.
TEST_F(QuillonQueries, OneQueryPerCountryAndTarget)
{
    manager.SetMachineTypes({"M1", "all"});
    manager.SetOperatingSystems({{Korvex::OS_SLES15, Korvex::ARCH_X86}});
    manager.SetCountryCode({"US", "DE"});
    manager.SetSerialNumber({"S1"});

    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_NO_APPLICABLE_UPDATES);
    EXPECT_EQ(queriedTargets(service),
              (std::vector<std::string>{"US/M1|SLES 15|S1", "US/|SLES 15|S1", "DE/M1|SLES 15|S1", "DE/|SLES 15|S1"}));
    std::vector<Message> passes = callback.withState(Korvex::STATE_ACQUIRE_PASS);
    // A pass covers a country and not a target: START and END for two countries make four
    // messages.
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[0].text, "Acquiring WBND for CountryCode =US - START");
    EXPECT_EQ(passes[1].text, "Acquiring WBND for CountryCode =US - END");
    EXPECT_EQ(passes[3].text, "Acquiring WBND for CountryCode =DE - END");
    // Reads machine type, operating system, country, serial number, an order different from that
    // of the query's fields.
    EXPECT_TRUE(callback.has(Korvex::STATE_TARGET_BEGIN, "M1:SLES 15:US:S1"));
    for (const boost::property_tree::ptree& query : service.queries()) {
        EXPECT_EQ(query.get<std::string>("QueryType"), "WBND");
        // No fix IDs were set, and an empty list reads as empty text here.
        EXPECT_EQ(query.get<std::string>("FixIds"), "");
    }
}

// By fix ID, one query carries the whole list of IDs, so two countries and one target make two
// queries and not four.
TEST_F(QuillonQueries, FixIdModeAsksForAllFixIdsPerTarget)
{
    manager.SetMachineTypes({"all"});
    manager.SetCountryCode({"US", "DE"});
    manager.SetFixIds({"VRNLY_UTL_WBND_X", "fix-2"});
    // Latest is switched on to show that it does not change the query type here; in
    // SettingsReachTheQuery a run with latest set and no fix IDs asks for "SUP".
    manager.SetIsLatest(true);

    EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_FIXID_NOT_FOUND);
    std::vector<boost::property_tree::ptree> queries = service.queries();
    ASSERT_EQ(queries.size(), 2u);
    for (const boost::property_tree::ptree& query : queries) {
        EXPECT_EQ(query.get<std::string>("QueryType"), "WBND") << "the bundle tool's prefix, in any case";
        std::vector<std::string> ids;
        for (const auto& id : query.get_child("FixIds")) {
            // A property tree holds a JSON array as children without names, so each ID is the data
            // of a child.
            ids.push_back(id.second.data());
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"VRNLY_UTL_WBND_X", "fix-2"}));
        EXPECT_EQ(query.get_child("TargetInfos").begin()->second.get<std::string>("MachineType"), "");
    }
    // Searching by fix ID sends neither pass nor target messages, although the run still goes
    // through both countries.
    EXPECT_TRUE(callback.withState(Korvex::STATE_ACQUIRE_PASS).empty());
    EXPECT_TRUE(callback.withState(Korvex::STATE_TARGET_BEGIN).empty());
}

// Two runs on the same manager: settings stay between runs, so the second query differs only by
// what is changed in between. The run codes are not looked at, since just the queries matter.
TEST_F(QuillonQueries, SettingsReachTheQuery)
{
    manager.SetIncludeData(false);
    manager.SetIncludeMetaData(false);
    manager.SetIncludePrerequisite(false);
    manager.SetIncludeSuperceded(true);
    manager.SetIsPreview(true);
    manager.SetCategory("firmware");
    manager.SetIsLatest(true);
    manager.StartDownload("");
    // The second run excludes superseded updates in both settings at once, to be compared with the
    // "2" that the first run sends.
    manager.SetIsNosupersede(true);
    manager.SetIncludeSuperceded(false);
    manager.StartDownload("");

    std::vector<boost::property_tree::ptree> queries = service.queries();
    ASSERT_EQ(queries.size(), 2u);
    // The tree holds its values as text, so flags and numbers are compared as strings.
    const boost::property_tree::ptree& q = queries[0];
    EXPECT_EQ(q.get<std::string>("IsIncludeData"), "false");
    EXPECT_EQ(q.get<std::string>("IsIncludeMetaData"), "false");
    EXPECT_EQ(q.get<std::string>("IsIncludeRequisites"), "false");
    EXPECT_EQ(q.get<std::string>("SelectSupersedes"), "2");
    EXPECT_EQ(q.get<std::string>("Restriction"), "preview");
    EXPECT_EQ(q.get<std::string>("Category"), "firmware");
    EXPECT_EQ(q.get<std::string>("QueryType"), "SUP");
    EXPECT_EQ(q.get<std::string>("IsLatest"), "false") << "the run never sets the query's latest flag";
    // No supersede: the select value keeps its default.
    EXPECT_EQ(queries[1].get<std::string>("SelectSupersedes"), "0");
}

}  // namespace
