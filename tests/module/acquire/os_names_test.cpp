// Operating-system names of both services and the orv file-name tokens.
#include <gtest/gtest.h>

#include "acquireImp.hpp"
#include "acquireImpVarnel.hpp"

namespace {

using Korvex::AcquireManagerImp;
using Korvex::ArchTypeEnum;
using Korvex::OSTypeEnum;
using Korvex::VarnelAcquireManagerImp;

// One row sends the same pair to both services. The fields are plain ints so that a row can hold
// numbers with no handy constant, such as os -1 or arch 9, and the test casts them. orv is the
// text wanted from AcquireManagerImp, quillon the one from VarnelAcquireManagerImp.
struct NameCase {
    int os;
    int arch;
    const char* orv;
    const char* quillon;
};

// An empty string is the wanted answer for a pair without a name. The services part ways mainly on
// Windows: {3, 0} is "" for one and "Windows" for the other, and 112 is "Windows" for both
// architectures on one side but "Windows 2012" or "Windows 2012 R2" on the other, depending on
// arch.
const NameCase kNameCases[] = {
    {0, 0, "NONE", "NONE"},
    {0, 7, "NONE", "NONE"},
    {1, 2, "VMware", "VMware"},
    {3, 0, "", "Windows"},
    {3, 1, "Windows", "Windows"},
    {3, 2, "Windows", "Windows"},
    {101, 1, "Windows", "Windows 2000"},
    {102, 0, "", "Windows 2000"},
    {104, 2, "Windows", "Windows 2000"},
    {106, 9, "", "Windows 2000"},
    {103, 1, "Windows", "Windows 2003"},
    {107, 2, "Windows", "Windows 2003 x64"},
    {108, 0, "", ""},
    {109, 1, "Windows", "Windows 2008"},
    {111, 2, "Windows", "Windows 2008 x64"},
    {110, 0, "", ""},
    {112, 1, "Windows", "Windows 2012"},
    {112, 2, "Windows", "Windows 2012 R2"},
    {113, 2, "Windows", "Windows 2012 R2"},
    {112, 0, "", ""},
    {114, 0, "", "Windows 2016"},
    {115, 1, "Windows", "Windows Server version 1709"},
    {116, 2, "Windows", "Windows Server version 1803"},
    {117, 5, "", "Windows 2019"},
    {118, 1, "Windows", "Windows Server version 1904"},
    {119, 2, "Windows", "Windows 2022"},
    {120, 1, "", ""},
    {201, 1, "RHEL 3", "RHEL 3"},
    {202, 2, "RHEL 4 x64", "RHEL 4 x64"},
    {203, 1, "RHEL 5", "RHEL 5"},
    {204, 2, "", ""},
    {205, 2, "SLES 9 x64", "SLES 9 x64"},
    {206, 1, "SLES 10", "SLES 10"},
    {207, 2, "SLES 11 x64", "SLES 11 x64"},
    {207, 3, "", ""},
    {208, 1, "RHEL 6", "RHEL 6"},
    {209, 2, "RHEL 7 x64", "RHEL 7 x64"},
    {210, 1, "SLES 12", "SLES 12"},
    {211, 2, "SLES 15 x64", "SLES 15 x64"},
    {212, 1, "RHEL 8", "RHEL 8"},
    {212, 0, "", ""},
    {301, 0, "VMware ESXi 4", "VMware ESXi 4"},
    {304, 2, "VMware ESXi 4", "VMware ESXi 4"},
    {305, 1, "", ""},
    {310, 1, "VMware ESXi 4", "VMware ESXi 4"},
    {311, 1, "vSphere Hypervisor 5", "vSphere Hypervisor 5"},
    {312, 0, "vSphere Hypervisor 5", "vSphere Hypervisor 5"},
    {313, 2, "vSphere Hypervisor 6", "vSphere Hypervisor 6"},
    {402, 1, "", "platform"},
    {999, 0, "ALL", "ALL"},
    {-1, 1, "", ""},
};

TEST(OsNames, BothServicesNameEveryValue)
{
    for (const NameCase& c : kNameCases) {
        std::pair<OSTypeEnum, ArchTypeEnum> os(static_cast<OSTypeEnum>(c.os), static_cast<ArchTypeEnum>(c.arch));
        // One loop covers the whole table, so the streamed os and arch are what tells a maintainer
        // which row failed.
        EXPECT_EQ(AcquireManagerImp::getOSTypeString(os), c.orv) << "os " << c.os << " arch " << c.arch;
        EXPECT_EQ(VarnelAcquireManagerImp::getOSTypeString(os), c.quillon) << "os " << c.os << " arch " << c.arch;
    }
}

// An empty tail, as for {0, 7}, means that the pair adds no token of its own.
struct TokenCase {
    int os;
    int arch;
    std::vector<std::string> tail;  // after "_anyos", "_wbnd"
};

TEST(OsNames, OrvTokensFollowTheTwoFixedOnes)
{
    // Linux pairs add two tokens, the family and then the release. A value without a token still
    // adds a bare "_", as 204 and 999 do. Tokens do not depend on a name being found: {207, 3} has
    // an empty name in the table above but still gives "_sles11".
    const TokenCase cases[] = {
        {0, 7, {}},
        {1, 0, {"_vmware"}},
        {3, 0, {"_win"}},
        {113, 2, {"_win"}},
        {119, 1, {"_win"}},
        {201, 1, {"_linux", "_rhel3"}},
        {202, 0, {"_linux", "_rhel4"}},
        {203, 0, {"_linux", "_rhel5"}},
        {205, 0, {"_linux", "_sles9"}},
        {206, 0, {"_linux", "_sles10"}},
        {207, 3, {"_linux", "_sles11"}},
        {208, 0, {"_linux", "_rhel6"}},
        {209, 2, {"_linux", "_rhel7"}},
        {210, 0, {"_linux", "_sles12"}},
        {211, 0, {"_linux", "_sles15"}},
        {212, 0, {"_linux", "_rhel8"}},
        {301, 0, {"_vmware"}},
        {310, 0, {"_vmware"}},
        {313, 0, {"_vmware"}},
        {204, 2, {"_"}},
        {305, 1, {"_"}},
        {120, 1, {"_"}},
        {402, 1, {"_"}},
        {999, 0, {"_"}},
    };
    AcquireManagerImp orv;
    for (const TokenCase& c : cases) {
        // The vector starts with an entry of its own to show that getMatchedOSVector appends and
        // leaves earlier content in place.
        std::vector<std::string> tokens{"kept"};
        orv.getMatchedOSVector({static_cast<OSTypeEnum>(c.os), static_cast<ArchTypeEnum>(c.arch)}, tokens);
        // For os 201 this becomes kept, _anyos, _wbnd, _linux, _rhel3. Whole vectors are compared,
        // so a wrong order or a surplus token fails as well.
        std::vector<std::string> expected{"kept", "_anyos", "_wbnd"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(tokens, expected) << "os " << c.os;
    }
}

}  // namespace
