// The facade: defaults and round trips of every setting for both back ends,
// and the neutral answers of a manager without back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.hpp"
#include "acquireManager.hpp"

namespace {

using Korvex::AcquireManager;
using Korvex::NETProxyInfo;
using Korvex::TargetServerType;

class BothBackEnds : public ::testing::TestWithParam<int> {
protected:
    AcquireManager manager{static_cast<TargetServerType>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Services, BothBackEnds, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Orv" : "Quillon");
                         });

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

TEST_P(BothBackEnds, SettingsRoundTrip)
{
    manager.SetDownloadPath("/srv/updates");
    manager.SetMachineTypes({"7X06", "all"});
    manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}, {Korvex::OS_WINDOWS_2019, Korvex::ARCH_NONE}});
    manager.SetFixIds({"fix-1", "fix-2"});
    manager.SetIsReport(true);
    manager.SetIsLatest(true);
    manager.SetIncludeFirmwareOnly(true);
    manager.SetExcludeFirmwareOnly(true);
    manager.SetIncludeFirmwareAndDriver(true);
    manager.SetIncludeSuperceded(true);
    manager.SetIncludeData(false);
    manager.SetIncludeMetaData(false);
    manager.SetIncludePrerequisite(false);
    manager.SetSubjectVersion("6.1");
    manager.SetUpdateType(Korvex::UPDATES_ESXI);
    manager.SetSubmitterName("fleet");
    manager.SetSubmitterVersion("2.0");
    manager.SetCountryCode({"US", "DE"});
    manager.SetSerialNumber({"7X06:S1", "S2"});
    NETProxyInfo proxy;
    proxy.enabled = true;
    proxy.host = "::1";
    proxy.user = "u";
    proxy.password = "p";
    proxy.proxyCACert = "/etc/proxy-ca.pem";
    proxy.protocol = "http";
    proxy.port = 3128;
    proxy.proxyInsecure = true;
    manager.SetProxy(proxy);

    EXPECT_EQ(manager.GetDownloadPath(), "/srv/updates");
    EXPECT_EQ(manager.GetMachineTypes(), (std::vector<std::string>{"7X06", "all"}));
    ASSERT_EQ(manager.GetOperatingSystems().size(), 2u);
    EXPECT_EQ(manager.GetOperatingSystems()[1].first, Korvex::OS_WINDOWS_2019);
    EXPECT_EQ(manager.GetFixIds(), (std::vector<std::string>{"fix-1", "fix-2"}));
    EXPECT_TRUE(manager.GetIsReport());
    EXPECT_TRUE(manager.GetIsLatest());
    EXPECT_TRUE(manager.GetIncludeFirmwareOnly());
    EXPECT_TRUE(manager.GetExcludeFirmwareOnly());
    EXPECT_TRUE(manager.GetIncludeFirmwareAndDriver());
    EXPECT_TRUE(manager.GetIncludeSupercedeOnly());
    EXPECT_FALSE(manager.GetIncludeData());
    EXPECT_FALSE(manager.GetIncludeMetaData());
    EXPECT_FALSE(manager.GetIncludePrerequisite());
    EXPECT_EQ(manager.GetSubjectVersion(), "6.1");
    EXPECT_EQ(manager.GetUpdateType(), Korvex::UPDATES_ESXI);
    EXPECT_EQ(manager.GetSubmitterName(), "fleet");
    EXPECT_EQ(manager.GetSubmitterVersion(), "2.0");
    EXPECT_EQ(manager.GetCountryCode(), (std::vector<std::string>{"US", "DE"}));
    EXPECT_EQ(manager.GetSerialNumber(), (std::vector<std::string>{"7X06:S1", "S2"}));
    NETProxyInfo back = manager.GetProxy();
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.host, "::1");
    EXPECT_EQ(back.user, "u");
    EXPECT_EQ(back.password, "p");
    EXPECT_EQ(back.proxyCACert, "/etc/proxy-ca.pem");
    EXPECT_EQ(back.protocol, "http");
    EXPECT_EQ(back.port, 3128);
    EXPECT_TRUE(back.proxyInsecure);

    // Lists are replaced whole, not appended to.
    manager.SetFixIds({"fix-3"});
    EXPECT_EQ(manager.GetFixIds(), (std::vector<std::string>{"fix-3"}));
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
    Korvex::Log::SetSink([&lines](const std::string& line) { lines.push_back(line); });
    AcquireManager manager(Korvex::SERVER_ORV);
    manager.SetCACert("/etc/ca.pem");
    std::string back = manager.GetCACert();
    manager.SetInsecure(true);
    manager.SetPayloadDownloadTimeout(60);
    manager.SetCategory("firmware");
    Korvex::Log::SetSink(nullptr);

    EXPECT_EQ(back, "");
    int cacert = 0;
    int insecure = 0;
    for (const std::string& line : lines) {
        cacert += line.find("cacert is useless for Harth case") != std::string::npos ? 1 : 0;
        insecure += line.find("insecure is useless for Harth case") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(cacert, 2);
    EXPECT_EQ(insecure, 1);
    EXPECT_EQ(lines.size(), 3u) << "the ignored settings log nothing";
}

TEST(ManagerWithoutBackEnd, AnswersNeutrally)
{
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
