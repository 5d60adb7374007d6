/*
 * Maps numeric operating-system values, paired with an architecture, to the names each service
 * uses and to file-name tokens. Both name functions try the shared names first, then the Windows
 * range, then the Linux table, and return an empty string for a pair without a name.
 * operatingSystemNames() relies on that empty string: it runs a list of values through the chosen
 * mapping and keeps just the pairs that produce a new name. A new value therefore has to be added
 * both to a mapping and to that list.
 */
#include "osTypeNames.hpp"

#include "acquireStrings.hpp"

#include <set>

namespace Korvex {
namespace {

// Architecture 1 names the plain release, 2 its 64-bit build; other values
// name nothing.
std::string byArch(ArchTypeEnum arch, const std::string& plain, const std::string& x64)
{
    switch (arch) {
    case ARCH_X86:
        return plain;
    case ARCH_X64:
        return x64;
    default:
        return std::string();
    }
}

bool isWindows(int os)
{
    // quillonWindowsName() depends on this range, because its default case names whatever else
    // gets through.
    return os == 3 || (os >= 101 && os <= 119);
}

// One row per release; the names are pointers to the constants of acquireStrings.hpp, so no
// strings are copied into the table.
struct LinuxRelease {
    int value;
    const std::string* plain;
    const std::string* x64;
    const char* token;
};

// Rows are found by value, so their order is free. The values need not be contiguous: 204 has no
// row, and findLinux() returns null for it.
const LinuxRelease kLinuxReleases[] = {
    {201, &OSNAME_RHEL3, &OSNAME_RHEL3_X64, "_rhel3"},
    {202, &OSNAME_RHEL4, &OSNAME_RHEL4_X64, "_rhel4"},
    {203, &OSNAME_RHEL5, &OSNAME_RHEL5_X64, "_rhel5"},
    {205, &OSNAME_SLES9, &OSNAME_SLES9_X64, "_sles9"},
    {206, &OSNAME_SLES10, &OSNAME_SLES10_X64, "_sles10"},
    {207, &OSNAME_SLES11, &OSNAME_SLES11_X64, "_sles11"},
    {208, &OSNAME_RHEL6, &OSNAME_RHEL6_X64, "_rhel6"},
    {209, &OSNAME_RHEL7, &OSNAME_RHEL7_X64, "_rhel7"},
    {210, &OSNAME_SLES12, &OSNAME_SLES12_X64, "_sles12"},
    {211, &OSNAME_SLES15, &OSNAME_SLES15_X64, "_sles15"},
    {212, &OSNAME_RHEL8, &OSNAME_RHEL8_X64, "_rhel8"},
};

const LinuxRelease* findLinux(int os)
{
    for (const LinuxRelease& release : kLinuxReleases) {
        if (release.value == os) {
            // Points into the static table, so it stays valid for the whole run and must not be
            // deleted.
            return &release;
        }
    }
    return nullptr;
}

// Names both services share: NONE, the VMware family, ALL.
bool sharedName(int os, std::string& name)
{
    // The architecture plays no part here, so one value has the same name for each of them. The
    // name is written only when the result is true; for 305, for example, it stays untouched.
    if (os == 0) {
        name = OSNAME_NONE;
    } else if (os == 1) {
        name = OSNAME_VMWARE;
    } else if ((os >= 301 && os <= 304) || os == 310) {
        name = OSNAME_ESXI_4;
    } else if (os == 311 || os == 312) {
        name = OSNAME_VSPHERE_5;
    } else if (os == 313) {
        name = OSNAME_VSPHERE_6;
    } else if (os == 999) {
        name = OSNAME_ALL;
    } else {
        return false;
    }
    return true;
}

std::string quillonWindowsName(int os, ArchTypeEnum arch)
{
    if (os == 103 || os == 107 || os == 108) {
        return byArch(arch, OSNAME_WINDOWS_2003, OSNAME_WINDOWS_2003_X64);
    }
    if (os >= 109 && os <= 111) {
        return byArch(arch, OSNAME_WINDOWS_2008, OSNAME_WINDOWS_2008_X64);
    }
    if (os == 112 || os == 113) {
        // The second name is a different release, not an "x64" variant: 112 with ARCH_X64 gives
        // "Windows 2012 R2".
        return byArch(arch, OSNAME_WINDOWS_2012, OSNAME_WINDOWS_2012_R2);
    }
    // From here on the architecture is ignored, so even ARCH_NONE gets a name, unlike in the
    // groups above.
    switch (os) {
    case 3:
        return OSNAME_WINDOWS;
    case 114:
        return OSNAME_WINDOWS_2016;
    case 115:
        return OSNAME_WINDOWS_1709;
    case 116:
        return OSNAME_WINDOWS_1803;
    case 117:
        return OSNAME_WINDOWS_2019;
    case 118:
        return OSNAME_WINDOWS_1904;
    case 119:
        return OSNAME_WINDOWS_2022;
    default:  // 101, 102, 104, 105, 106
        // A value newly admitted by isWindows() but given no case above would silently end up with
        // this name.
        return OSNAME_WINDOWS_2000;
    }
}

}  // namespace

std::string orvOsName(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    std::string name;
    if (sharedName(os.first, name)) {
        return name;
    }
    if (isWindows(os.first)) {
        // Both architectures share one name; byArch() is still needed so that any other
        // architecture yields an empty string.
        return byArch(os.second, OSNAME_WINDOWS, OSNAME_WINDOWS);
    }
    if (const LinuxRelease* release = findLinux(os.first)) {
        return byArch(os.second, *release->plain, *release->x64);
    }
    return std::string();
}

std::string quillonOsName(std::pair<OSTypeEnum, ArchTypeEnum> os)
{
    std::string name;
    if (sharedName(os.first, name)) {
        return name;
    }
    if (isWindows(os.first)) {
        return quillonWindowsName(os.first, os.second);
    }
    if (const LinuxRelease* release = findLinux(os.first)) {
        return byArch(os.second, *release->plain, *release->x64);
    }
    // Known to this service alone; orvOsName() returns an empty string for 402.
    if (os.first == 402) {
        return OSNAME_PLATFORM;
    }
    return std::string();
}

void appendOrvOsTokens(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens)
{
    // Tokens are added without clearing the vector or checking for duplicates. For 209 the result
    // is "_anyos", "_wbnd", "_linux", "_rhel7"; for 0 it is just the first two.
    tokens.push_back("_anyos");
    tokens.push_back("_wbnd");
    int value = os.first;
    if (value == 0) {
        return;
    }
    // These ranges repeat those of sharedName() and have to be changed together with them.
    if (value == 1 || (value >= 301 && value <= 304) || (value >= 310 && value <= 313)) {
        tokens.push_back("_vmware");
    } else if (isWindows(value)) {
        tokens.push_back("_win");
    } else if (const LinuxRelease* release = findLinux(value)) {
        tokens.push_back("_linux");
        tokens.push_back(release->token);
    } else {
        // Reached by values outside the families above, among them 402 and 999.
        tokens.push_back("_");
    }
}

}  // namespace Korvex

namespace Korvex {

std::vector<OperatingSystemName> operatingSystemNames(TargetServerType service)
{
    // Every value the vocabulary knows, with each architecture; the
    // service's mapping decides which pairs have a name.
    static const int kValues[] = {0,   1,   3,   101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                                  114, 115, 116, 117, 118, 119, 201, 202, 203, 205, 206, 207, 208, 209, 210, 211,
                                  212, 301, 302, 303, 304, 310, 311, 312, 313, 402, 999};
    std::vector<OperatingSystemName> names;
    std::set<std::string> seen;
    for (int value : kValues) {
        for (int arch = ARCH_NONE; arch <= ARCH_X64; ++arch) {
            const std::pair<OSTypeEnum, ArchTypeEnum> os(static_cast<OSTypeEnum>(value),
                                                         static_cast<ArchTypeEnum>(arch));
            // With SERVER_ORV all Windows values share one name, so "Windows" is listed once, for
            // value 3 with ARCH_X86. With the other mapping, 110 and 111 repeat the names of 109
            // and are dropped. The order of kValues thus decides which value a name stands for.
            const std::string name = service == SERVER_ORV ? orvOsName(os) : quillonOsName(os);
            // A name several architectures share stands for the first.
            if (!name.empty() && seen.insert(name).second) {
                names.push_back(OperatingSystemName{name, os.first, os.second});
            }
        }
    }
    return names;
}

}  // namespace Korvex
