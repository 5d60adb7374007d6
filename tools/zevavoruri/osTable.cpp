#include "osTable.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace zvcli {
namespace {

using namespace Korvex;

// For releases that the service names the same on every architecture the
// 64-bit value is given, which the orv service also understands.
const std::vector<OsName> kTable = {
    {"NONE", OS_NONE, ARCH_NONE},
    {"ALL", OS_ALL, ARCH_NONE},
    {"platform", OS_PLATFORM, ARCH_NONE},
    {"VMware", OS_VMWARE, ARCH_NONE},
    {"VMware ESXi 4", OS_ESXI4, ARCH_NONE},
    {"vSphere Hypervisor 5", OS_VSPHERE5, ARCH_NONE},
    {"vSphere Hypervisor 6", OS_VSPHERE6, ARCH_NONE},
    {"Windows", OS_WINDOWS, ARCH_X64},
    {"Windows 2000", OS_WINDOWS_2000, ARCH_X86},
    {"Windows 2003", OS_WINDOWS_2003, ARCH_X86},
    {"Windows 2003 x64", OS_WINDOWS_2003, ARCH_X64},
    {"Windows 2008", OS_WINDOWS_2008, ARCH_X86},
    {"Windows 2008 x64", OS_WINDOWS_2008, ARCH_X64},
    {"Windows 2012", OS_WINDOWS_2012, ARCH_X86},
    {"Windows 2012 R2", OS_WINDOWS_2012_R2, ARCH_X64},
    {"Windows 2016", OS_WINDOWS_2016, ARCH_X64},
    {"Windows Server version 1709", OS_WINDOWS_1709, ARCH_X64},
    {"Windows Server version 1803", OS_WINDOWS_1803, ARCH_X64},
    {"Windows 2019", OS_WINDOWS_2019, ARCH_X64},
    {"Windows Server version 1904", OS_WINDOWS_1904, ARCH_X64},
    {"Windows 2022", OS_WINDOWS_2022, ARCH_X64},
    {"RHEL 3", OS_RHEL3, ARCH_X86},
    {"RHEL 3 x64", OS_RHEL3, ARCH_X64},
    {"RHEL 4", OS_RHEL4, ARCH_X86},
    {"RHEL 4 x64", OS_RHEL4, ARCH_X64},
    {"RHEL 5", OS_RHEL5, ARCH_X86},
    {"RHEL 5 x64", OS_RHEL5, ARCH_X64},
    {"RHEL 6", OS_RHEL6, ARCH_X86},
    {"RHEL 6 x64", OS_RHEL6, ARCH_X64},
    {"RHEL 7", OS_RHEL7, ARCH_X86},
    {"RHEL 7 x64", OS_RHEL7, ARCH_X64},
    {"RHEL 8", OS_RHEL8, ARCH_X86},
    {"RHEL 8 x64", OS_RHEL8, ARCH_X64},
    {"SLES 9", OS_SLES9, ARCH_X86},
    {"SLES 9 x64", OS_SLES9, ARCH_X64},
    {"SLES 10", OS_SLES10, ARCH_X86},
    {"SLES 10 x64", OS_SLES10, ARCH_X64},
    {"SLES 11", OS_SLES11, ARCH_X86},
    {"SLES 11 x64", OS_SLES11, ARCH_X64},
    {"SLES 12", OS_SLES12, ARCH_X86},
    {"SLES 12 x64", OS_SLES12, ARCH_X64},
    {"SLES 15", OS_SLES15, ARCH_X86},
    {"SLES 15 x64", OS_SLES15, ARCH_X64},
};

// Lower case, blanks around and between words reduced to single spaces.
std::string normalise(const std::string& text)
{
    std::string out;
    bool pendingSpace = false;
    for (unsigned char c : text) {
        if (std::isspace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

bool parseNumber(const std::string& text, int& out)
{
    if (text.empty() || text.size() > 6) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    out = std::stoi(text);
    return true;
}

std::optional<OperatingSystem> parsePair(const std::string& text)
{
    auto colon = text.find(':');
    int os = 0;
    int arch = 0;
    if (colon == std::string::npos || !parseNumber(text.substr(0, colon), os) ||
        !parseNumber(text.substr(colon + 1), arch)) {
        return std::nullopt;
    }
    return OperatingSystem(static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch));
}

// A release with a 32-bit and a 64-bit name.
std::string versioned(const char* name, int arch)
{
    if (arch == ARCH_X86) return name;
    if (arch == ARCH_X64) return std::string(name) + " x64";
    return std::string();
}

const char* linuxRelease(int os)
{
    switch (os) {
    case 201: return "RHEL 3";
    case 202: return "RHEL 4";
    case 203: return "RHEL 5";
    case 205: return "SLES 9";
    case 206: return "SLES 10";
    case 207: return "SLES 11";
    case 208: return "RHEL 6";
    case 209: return "RHEL 7";
    case 210: return "SLES 12";
    case 211: return "SLES 15";
    case 212: return "RHEL 8";
    default: return nullptr;
    }
}

// Names shared by both services: everything but Windows and 402.
std::string commonName(int os, int arch)
{
    if (const char* release = linuxRelease(os)) return versioned(release, arch);
    switch (os) {
    case 0: return "NONE";
    case 1: return "VMware";
    case 301: case 302: case 303: case 304: case 310: return "VMware ESXi 4";
    case 311: case 312: return "vSphere Hypervisor 5";
    case 313: return "vSphere Hypervisor 6";
    case 999: return "ALL";
    default: return std::string();
    }
}

bool isWindows(int os)
{
    return os == 3 || (os >= 101 && os <= 119);
}

std::string quillonWindowsName(int os, int arch)
{
    switch (os) {
    case 3: return "Windows";
    case 103: case 107: case 108: return versioned("Windows 2003", arch);
    case 109: case 110: case 111: return versioned("Windows 2008", arch);
    case 112: case 113:
        return arch == ARCH_X86 ? "Windows 2012" : arch == ARCH_X64 ? "Windows 2012 R2" : "";
    case 114: return "Windows 2016";
    case 115: return "Windows Server version 1709";
    case 116: return "Windows Server version 1803";
    case 117: return "Windows 2019";
    case 118: return "Windows Server version 1904";
    case 119: return "Windows 2022";
    default: return "Windows 2000";  // 101, 102, 104 to 106
    }
}

}  // namespace

std::string serviceOsName(TargetServerType service, const OperatingSystem& pair)
{
    const int os = pair.first;
    const int arch = pair.second;
    // An architecture outside the enumeration is no system, whatever the release.
    if (arch != ARCH_NONE && arch != ARCH_X86 && arch != ARCH_X64) return std::string();
    if (isWindows(os)) {
        if (service == SERVER_QUILLON) return quillonWindowsName(os, arch);
        return arch == ARCH_X86 || arch == ARCH_X64 ? "Windows" : "";
    }
    if (os == 402) return service == SERVER_QUILLON ? "platform" : "";
    return commonName(os, arch);
}

const std::vector<OsName>& osNameTable()
{
    return kTable;
}

std::optional<OperatingSystem> parseOperatingSystem(const std::string& text)
{
    if (auto pair = parsePair(text)) return pair;
    const std::string wanted = normalise(text);
    for (const auto& entry : kTable)
        if (normalise(entry.name) == wanted) return OperatingSystem(entry.os, entry.arch);
    return std::nullopt;
}

std::string operatingSystemLabel(const OperatingSystem& os)
{
    for (const auto& entry : kTable)
        if (entry.os == os.first && entry.arch == os.second) return entry.name;
    return std::to_string(os.first) + ":" + std::to_string(os.second);
}

std::string osTableText()
{
    std::ostringstream out;
    out << "Operating systems (names are matched without case; OS:ARCH pairs are also accepted):\n";
    char line[96];
    for (const auto& entry : kTable) {
        std::snprintf(line, sizeof line, "  %-30s %d:%d\n", entry.name, static_cast<int>(entry.os),
                      static_cast<int>(entry.arch));
        out << line;
    }
    return out.str();
}

}  // namespace zvcli
