// The facade: defaults and round trips of every setting for both back ends,
// what a run leaves in the settings, and the neutral answers of a manager
// without back end.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "Log.hpp"
#include "acquireManager.hpp"
#include "buildConfig.hpp"
#include "configItems.hpp"
#include "orvService.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"

namespace Korvex {

// Proxies print field by field in the settings table.
void PrintTo(const NETProxyInfo& proxy, std::ostream* out)
{
    *out << "{enabled " << proxy.enabled << ", host " << proxy.host << ", user " << proxy.user << ", password "
         << proxy.password << ", CA " << proxy.proxyCACert << ", protocol " << proxy.protocol << ", port "
         << proxy.port << ", insecure " << proxy.proxyInsecure << "}";
}

}  // namespace Korvex

namespace {

using Korvex::AcquireManager;
using Korvex::NETProxyInfo;
using Korvex::TargetServerType;

// GoogleTest sets the parameter before it builds the fixture, so the member initializer can
// already cast it to the server type. Each test gets its own fixture and with it a new manager, so
// values set in one test cannot reach another.
class BothBackEnds : public ::testing::TestWithParam<int> {
protected:
    AcquireManager manager{static_cast<TargetServerType>(GetParam())};
};

// Every TEST_P of the fixture runs once for 0 and once for 1, so an expectation in those tests has
// to hold for both back ends alike.
INSTANTIATE_TEST_SUITE_P(Services, BothBackEnds, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Any value other than 0 is named "Quillon". A third value in the
                             // list needs its own name here, because GoogleTest requires the names
                             // within a suite to be unique.
                             return std::string(info.param == 0 ? "Orv" : "Quillon");
                         });

// The settings table further down relies on these defaults: each of its rows must differ from what
// a fresh manager returns. A changed default therefore may need a new value there as well.
TEST_P(BothBackEnds, FreshManagerHasTheDefaults)
{
    EXPECT_EQ(manager.GetDownloadPath(), ".");
    EXPECT_EQ(manager.GetSubjectVersion(), "5.20");
    EXPECT_TRUE(manager.GetIncludeData());
    EXPECT_TRUE(manager.GetIncludeMetaData());
    EXPECT_TRUE(manager.GetIncludePrerequisite());
    EXPECT_FALSE(manager.GetIsReport());
    EXPECT_FALSE(manager.GetIsLatest());
    EXPECT_FALSE(manager.GetIncludeFirmwareOnly());
    EXPECT_FALSE(manager.GetExcludeFirmwareOnly());
    EXPECT_FALSE(manager.GetIncludeFirmwareAndDriver());
    EXPECT_FALSE(manager.GetIncludeSupercedeOnly());
    EXPECT_EQ(manager.GetUpdateType(), Korvex::UPDATES_REGULAR);
    EXPECT_TRUE(manager.GetMachineTypes().empty());
    EXPECT_TRUE(manager.GetOperatingSystems().empty());
    EXPECT_TRUE(manager.GetFixIds().empty());
    EXPECT_TRUE(manager.GetCountryCode().empty());
    EXPECT_TRUE(manager.GetSerialNumber().empty());
    EXPECT_EQ(manager.GetSubmitterName(), "");
    EXPECT_EQ(manager.GetSubmitterVersion(), "");
    EXPECT_EQ(manager.GetCACert(), "");
    EXPECT_TRUE(manager.GetXMLFiles().empty());
    NETProxyInfo proxy = manager.GetProxy();
    EXPECT_FALSE(proxy.enabled);
    EXPECT_EQ(proxy.port, 0);
    EXPECT_FALSE(proxy.proxyInsecure);
}

// One setting: how to set it, how to read it back, and the value set, both
// read and value printed for comparison and for the failure message.
struct Setting {
    const char* name;
    // The two functions hide the types of the setter and getter, so settings of type bool, string,
    // list and proxy can share one table.
    std::function<void(AcquireManager&)> set;
    std::function<std::string(const AcquireManager&)> get;
    // This is the text PrintToString makes of the value, not the value itself. What is compared is
    // what the printer shows, so a field that PrintTo for NETProxyInfo left out would go
    // unchecked.
    std::string value;
};

// Arg and Value are deduced from the two member pointers alone. Going through common_type keeps
// the last parameter out of deduction and strips const and reference from the getter's return
// type, so a literal such as "/srv/updates" simply converts to the string type instead of clashing
// with it.
template <class Arg, class Value>
Setting setting(const char* name, void (AcquireManager::*set)(Arg), Value (AcquireManager::*get)() const,
                typename std::common_type<Value>::type value)
{
    // The value is captured by copy because the lambdas outlive this call. The name is kept as a
    // bare pointer, so callers must pass text that lives as long as the table, as the literals
    // below do. For "report" with true, the stored text is "true" and a fresh manager's getter
    // prints "false".
    return Setting{name, [set, value](AcquireManager& m) { (m.*set)(value); },
                   [get](const AcquireManager& m) { return ::testing::PrintToString((m.*get)()); },
                   ::testing::PrintToString(value)};
}

// Fills all eight fields that PrintTo writes, so a field lost on the way through the manager shows
// up as a difference in the text. The check against the fresh manager compares the whole text and
// is met as soon as one field differs.
NETProxyInfo someProxy()
{
    NETProxyInfo proxy;
    proxy.enabled = true;
    proxy.host = "::1";
    proxy.user = "u";
    proxy.password = "p";
    proxy.proxyCACert = "/etc/proxy-ca.pem";
    proxy.protocol = "http";
    proxy.port = 3128;
    proxy.proxyInsecure = true;
    return proxy;
}

// Every setting with a getter, each with a value a fresh manager does not have.
std::vector<Setting> settingsTable()
{
    typedef std::vector<std::string> Texts;
    typedef std::vector<std::pair<Korvex::OSTypeEnum, Korvex::ArchTypeEnum> > Systems;
    typedef AcquireManager M;
    // Data, metadata and prerequisites are set to false because they start as true; the other
    // switches go the opposite way. The three firmware switches are all true at once, so no setter
    // may clear another's flag. The CA certificate has no row: one back end returns it and the
    // other returns an empty string, so a shared row could not pass for both.
    return {
        setting("download path", &M::SetDownloadPath, &M::GetDownloadPath, "/srv/updates"),
        setting("machine types", &M::SetMachineTypes, &M::GetMachineTypes, Texts{"7X06", "all"}),
        setting("operating systems", &M::SetOperatingSystems, &M::GetOperatingSystems,
                Systems{{Korvex::OS_RHEL7, Korvex::ARCH_X64}, {Korvex::OS_WINDOWS_2019, Korvex::ARCH_NONE}}),
        setting("fix IDs", &M::SetFixIds, &M::GetFixIds, Texts{"fix-1", "fix-2"}),
        setting("report", &M::SetIsReport, &M::GetIsReport, true),
        setting("latest", &M::SetIsLatest, &M::GetIsLatest, true),
        setting("firmware only", &M::SetIncludeFirmwareOnly, &M::GetIncludeFirmwareOnly, true),
        setting("no firmware", &M::SetExcludeFirmwareOnly, &M::GetExcludeFirmwareOnly, true),
        setting("firmware and drivers", &M::SetIncludeFirmwareAndDriver, &M::GetIncludeFirmwareAndDriver, true),
        setting("superseded", &M::SetIncludeSuperceded, &M::GetIncludeSupercedeOnly, true),
        setting("data", &M::SetIncludeData, &M::GetIncludeData, false),
        setting("metadata", &M::SetIncludeMetaData, &M::GetIncludeMetaData, false),
        setting("prerequisites", &M::SetIncludePrerequisite, &M::GetIncludePrerequisite, false),
        setting("subject version", &M::SetSubjectVersion, &M::GetSubjectVersion, "6.1"),
        setting("update type", &M::SetUpdateType, &M::GetUpdateType, Korvex::UPDATES_ESXI),
        setting("submitter name", &M::SetSubmitterName, &M::GetSubmitterName, "fleet"),
        setting("submitter version", &M::SetSubmitterVersion, &M::GetSubmitterVersion, "2.0"),
        setting("country codes", &M::SetCountryCode, &M::GetCountryCode, Texts{"US", "DE"}),
        setting("serial numbers", &M::SetSerialNumber, &M::GetSerialNumber, Texts{"7X06:S1", "S2"}),
        setting("proxy", &M::SetProxy, &M::GetProxy, someProxy()),
    };
}

// Each setting reads back as set, after all the others were set too; none
// is a value the manager had anyway.
TEST_P(BothBackEnds, SettingsReadBackAsSet)
{
    const std::vector<Setting> table = settingsTable();
    // This pass has to come before any setter runs. If a value equalled the default, a setter that
    // did nothing would still pass the last loop.
    for (const Setting& s : table) {
        EXPECT_NE(s.get(manager), s.value) << s.name << ": a fresh manager has the value already";
    }
    // All setters run before the first value is read back, so a setter that overwrites a
    // neighbour's field is caught too. Setting and reading row by row would miss that.
    for (const Setting& s : table) {
        s.set(manager);
    }
    for (const Setting& s : table) {
        EXPECT_EQ(s.get(manager), s.value) << s.name;
    }

    // Lists are replaced whole, not appended to.
    manager.SetFixIds({"fix-3"});
    EXPECT_EQ(manager.GetFixIds(), (std::vector<std::string>{"fix-3"}));
    manager.SetMachineTypes({});
    EXPECT_TRUE(manager.GetMachineTypes().empty());
}

// ---------------------------------------------------------------------------
// What a run leaves in the settings.

typedef std::vector<std::pair<Korvex::OSTypeEnum, Korvex::ArchTypeEnum> > Systems;
typedef std::vector<std::string> Texts;

// The target lists of a manager, as set or as the getters show them.
struct Targets {
    // The order of the members matters, since the tests fill this struct with plain braces. Serial
    // numbers and country codes have the same type, so swapping them would compile without a
    // warning.
    Texts machineTypes;
    Systems operatingSystems;
    Texts serialNumbers;
    Texts countryCodes;
};

// Fix IDs are not part of the targets; tests that need them set and check them separately.
void setTargets(AcquireManager& manager, const Targets& targets)
{
    manager.SetMachineTypes(targets.machineTypes);
    manager.SetOperatingSystems(targets.operatingSystems);
    manager.SetSerialNumber(targets.serialNumbers);
    manager.SetCountryCode(targets.countryCodes);
}

void expectTargets(const AcquireManager& manager, const Targets& expected)
{
    EXPECT_EQ(manager.GetMachineTypes(), expected.machineTypes);
    EXPECT_EQ(manager.GetOperatingSystems(), expected.operatingSystems);
    EXPECT_EQ(manager.GetSerialNumber(), expected.serialNumbers);
    EXPECT_EQ(manager.GetCountryCode(), expected.countryCodes);
}

// A Quillon run gives each empty target list one neutral entry, and the
// settings keep it; the fix IDs stay as given. The next run of the
// rewritten settings asks the service the same.
TEST(QuillonRunSettings, EmptyTargetListsGetOneNeutralEntry)
{
    const Targets none;
    // Neutral means one entry, not none: a single empty string in each text list, and the pair
    // OS_ALL with ARCH_NONE for the systems. A list of size 0 would not compare equal to it.
    const Targets neutral{{""}, {{Korvex::OS_ALL, Korvex::ARCH_NONE}}, {""}, {""}};
    const Targets given{{"7X06", "all"}, {{Korvex::OS_RHEL7, Korvex::ARCH_X64}}, {"7Z01:S1"}, {"US"}};
    // The second case shows that the target lists are filled even when fix IDs select the updates,
    // and that a mix of bare and "ptf/" IDs comes back untouched. The third shows that lists with
    // content are not rewritten.
    const struct {
        const char* what;
        Texts fixIds;
        Targets set;
        Targets after;
    } cases[] = {
        {"by target, nothing set", {}, none, neutral},
        {"by fix ID, nothing set", {"FIX-1", "ptf/FIX-2"}, none, neutral},
        {"by target, every list set", {}, given, given},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A service for each case keeps its recorded queries down to the two runs below. The
        // manager is declared last and so destroyed first, while the callback it was given still
        // exists.
        zvquillon::QuillonService service;
        service.setCatalog({{"FIX-1", {{"one_fw.bin", zvquillon::bytesOf(100, 'a')}}}});
        zvtest::TempDir dir{"zvmanager"};
        zvquillon::RecordingCallback callback;
        AcquireManager manager(Korvex::SERVER_QUILLON);
        manager.SetCallbackIfc(&callback);
        zvquillon::QuillonService::prepare(manager, dir.path());
        manager.SetFixIds(c.fixIds);
        setTargets(manager, c.set);

        EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS);
        expectTargets(manager, c.after);
        EXPECT_EQ(manager.GetFixIds(), c.fixIds);

        // Nothing is set again between the runs, so this one starts from the lists the first run
        // rewrote. The neutral entries must survive it without a second one being added.
        EXPECT_EQ(manager.StartDownload(""), Korvex::RUN_SUCCESS);
        expectTargets(manager, c.after);
        const std::vector<boost::property_tree::ptree> queries = service.queries();
        // Two equal runs give an even total, which is then split in half: with 6 queries, perRun
        // is 3 and query 0 is compared with query 3. The check for an empty list is needed because
        // 0 is even too, and the loop would then pass without comparing anything.
        ASSERT_EQ(queries.size() % 2, 0u);
        ASSERT_FALSE(queries.empty());
        const size_t perRun = queries.size() / 2;
        for (size_t i = 0; i < perRun; ++i) {
            EXPECT_TRUE(queries[i] == queries[perRun + i]) << "query " << i << " of the second run differs";
        }
    }
}

// An orv fix-ID run gives every fix ID the prefix "ptf/", once, and the
// settings keep the prefixed IDs; the target lists stay as they were.
TEST(OrvRunSettings, FixIdsKeepThePrefixARunGaveThem)
{
    zvorv::OrvService service;
    service.setCatalog({{"abc", {{"abc_anyos.bin", "aaa"}}}, {"def", {{"def.xml", "<d/>"}}}});
    zvorv::RecordingCallback callback;
    AcquireManager manager(Korvex::SERVER_ORV);
    service.prepare(manager, callback);
    // One bare and one prefixed ID cover both paths: "abc" must gain the prefix, while "ptf/def"
    // must not get a second one.
    manager.SetFixIds({"abc", "ptf/def"});

    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    const Texts prefixed{"ptf/abc", "ptf/def"};
    EXPECT_EQ(manager.GetFixIds(), prefixed);
    expectTargets(manager, Targets());

    // Both IDs now carry the prefix from the first run, so this run shows that adding it is
    // repeatable.
    EXPECT_EQ(service.run(manager), Korvex::RUN_SUCCESS);
    EXPECT_EQ(manager.GetFixIds(), prefixed);
    // The newline in the searched text ends the list, so the request must name exactly these two
    // IDs in this order.
    EXPECT_NE(service.requests().find("updateIds = ptf/abc,ptf/def\n"), std::string::npos) << service.requests();
    EXPECT_EQ(service.requests().find("ptf/ptf/"), std::string::npos) << service.requests();
}

TEST(QuillonManager, KeepsTheCaCertificate)
{
    AcquireManager manager(Korvex::SERVER_QUILLON);
    manager.SetCACert("/etc/quillon/ca.pem");
    EXPECT_EQ(manager.GetCACert(), "/etc/quillon/ca.pem");
}

TEST(OrvManager, CaCertificateAndInsecureOnlyLog)
{
    std::vector<std::string> lines;
    Korvex::Log::SetMinLogLevel(4);
    // The sink is in place before the manager is built, so a line logged by the constructor would
    // count towards the total checked below.
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    AcquireManager manager(Korvex::SERVER_ORV);
    manager.SetCACert("/etc/ca.pem");
    std::string back = manager.GetCACert();
    manager.SetInsecure(true);
    manager.SetPayloadDownloadTimeout(60);
    manager.SetCategory("firmware");
    // The sink holds a reference to the local vector, so it must be removed before the test ends;
    // a later log line would otherwise write to a destroyed object.
    Korvex::Log::SetSink(nullptr);

    EXPECT_EQ(back, "");
    int cacert = 0;
    int insecure = 0;
    for (const std::string& line : lines) {
        cacert += line.find("cacert is useless for Harth case") != std::string::npos ? 1 : 0;
        insecure += line.find("insecure is useless for Harth case") != std::string::npos ? 1 : 0;
    }
    // Setting and reading the certificate account for two lines between them and the insecure
    // switch for one. As 2 + 1 is the whole total of 3, the timeout, the category and the
    // constructor log nothing.
    EXPECT_EQ(cacert, 2);
    EXPECT_EQ(insecure, 1);
    EXPECT_EQ(lines.size(), 3u) << "the ignored settings log nothing";
}

TEST(ManagerWithoutBackEnd, AnswersNeutrally)
{
    // None of these values is one of the two, 0 and 1, that the tests above use for a back end; 2
    // is the first one past them.
    for (int type : {2, -1, 100}) {
        AcquireManager manager(static_cast<TargetServerType>(type));
        manager.SetDownloadPath("/x");
        manager.SetIncludeData(true);
        manager.SetIsReport(true);
        manager.SetFixIds({"a"});
        manager.SetPreviewAccount("a", "b");
        NETProxyInfo proxy;
        proxy.enabled = true;
        proxy.port = 8080;
        manager.SetProxy(proxy);

        EXPECT_EQ(manager.StartDownload("anything"), 0);
        // The getters return fixed answers instead of the values just set: the path is empty, not
        // "/x", and the data switch is false although true was passed. They also differ from a
        // fresh manager with a back end, which reports ".", true and version "5.20". Only
        // prerequisites and the update type match those defaults here.
        EXPECT_EQ(manager.GetDownloadPath(), "");
        EXPECT_FALSE(manager.GetIncludeData());
        EXPECT_FALSE(manager.GetIsReport());
        EXPECT_TRUE(manager.GetIncludePrerequisite());
        EXPECT_EQ(manager.GetUpdateType(), Korvex::UPDATES_REGULAR);
        EXPECT_TRUE(manager.GetFixIds().empty());
        EXPECT_TRUE(manager.GetOperatingSystems().empty());
        EXPECT_EQ(manager.GetSubjectVersion(), "");
        EXPECT_FALSE(manager.GetProxy().enabled);
        EXPECT_EQ(manager.GetProxy().port, 0);
        EXPECT_TRUE(manager.GetXMLFiles().empty());
    }
}

}  // namespace

// A build that sets no service leaves a host in the reserved .invalid
// domain, which never resolves: that is "none" to a caller who asks.
TEST(BuiltInServiceLocation, APlaceholderHostIsNone)
{
    const struct {
        const char* url;
        bool kept;
    } cases[] = {
        {"https://quillon.endpoint.invalid/services/ContentService/SearchDrivers", false},
        {"https://HOST.INVALID/x", false},
        {"https://invalid/x", false},
        {"https://quillon.example.com/services/ContentService/SearchDrivers", true},
        {"https://invalid.example.com/x", true},
        {"https://notinvalid/x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kept ? std::string(c.url) : std::string(), Korvex::config_items::unlessPlaceholder(c.url))
            << c.url;
    }
    // This build's own: what it was configured with, or none.
    for (Korvex::TargetServerType service : {Korvex::SERVER_QUILLON, Korvex::SERVER_ORV}) {
        const std::string builtIn = Korvex::AcquireManager::BuiltInServiceLocation(service);
        const std::string configured = service == Korvex::SERVER_ORV ? ZEVAVORURI_HARTH_SP_URL : ZEVAVORURI_QUILLON_URL;
        EXPECT_TRUE(builtIn.empty() || builtIn == configured) << builtIn;
        EXPECT_EQ(builtIn.empty(), configured.find(".invalid/") != std::string::npos) << configured;
    }
}
