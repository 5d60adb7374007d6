#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Korvex {

// Names in a download directory that belong to the library, never to a
// package: a file whose name begins so is refused. A download writes each
// file under a private name of the run beginning with kPartialFilePrefix
// in the download directory, and renames it into place once it is
// complete and verified; such a file left by a run that did not end is
// removed by the next download into that directory.
constexpr const char kReservedNamePrefix[] = ".zevavoruri";
constexpr const char kPartialFilePrefix[] = ".zevavoruri-partial-";
// The bytes of an interrupted large file kept for the next acquisition
// (TransferSettings::keepInterruptedAboveBytes): this prefix, the file's
// expected SHA-1, and beside it the same name with kKeptValidatorSuffix.
constexpr const char kKeptFilePrefix[] = ".zevavoruri-kept-";
constexpr const char kKeptValidatorSuffix[] = ".validator";

// The numbers of these enumerations are part of the interface: callers store
// and pass them as plain integers.

enum TargetServerType : int {
    SERVER_ORV = 0,
    SERVER_QUILLON = 1,
};

// Operating system of a target; the library knows the values 0, 1, 3,
// 101-119, 201-203, 205-212, 301-304, 310-313, 402 and 999. Values without a
// name below are passed by number.
enum OSTypeEnum : int {
    OS_NONE = 0,
    OS_VMWARE = 1,
    OS_WINDOWS = 3,
    OS_WINDOWS_2000 = 101,
    OS_WINDOWS_2003 = 103,
    OS_WINDOWS_2008 = 109,
    OS_WINDOWS_2012 = 112,
    OS_WINDOWS_2012_R2 = 113,
    OS_WINDOWS_2016 = 114,
    OS_WINDOWS_1709 = 115,
    OS_WINDOWS_1803 = 116,
    OS_WINDOWS_2019 = 117,
    OS_WINDOWS_1904 = 118,
    OS_WINDOWS_2022 = 119,
    OS_RHEL3 = 201,
    OS_RHEL4 = 202,
    OS_RHEL5 = 203,
    OS_SLES9 = 205,
    OS_SLES10 = 206,
    OS_SLES11 = 207,
    OS_RHEL6 = 208,
    OS_RHEL7 = 209,
    OS_SLES12 = 210,
    OS_SLES15 = 211,
    OS_RHEL8 = 212,
    OS_ESXI4 = 301,
    OS_VSPHERE5 = 311,
    OS_VSPHERE6 = 313,
    OS_PLATFORM = 402,
    OS_ALL = 999,
};

// 1 picks the plain name of a versioned release, 2 its 64-bit name.
enum ArchTypeEnum : int {
    ARCH_NONE = 0,
    ARCH_X86 = 1,
    ARCH_X64 = 2,
};

typedef std::pair<OSTypeEnum, ArchTypeEnum> OperatingSystem;
typedef std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > OperatingSystemList;

enum UpdatesType : int {
    UPDATES_REGULAR = 0,
    UPDATES_TOOLS = 1,
    UPDATES_ESXI = 2,
};

enum AcquireType : int {
    ACQUIRE_BY_TARGET = 0,
    ACQUIRE_BY_FIXID = 1,
};

// Kind of a callback message.
enum StateType : int {
    STATE_FILE_DOWNLOAD_BEGIN = 0,
    STATE_FILE_DONE = 1,
    STATE_FILE_PRESENT = 2,
    STATE_FILE_NEEDED = 3,
    STATE_ACQUIRE_COMPLETE = 4,
    STATE_TARGET_BEGIN = 5,
    STATE_TARGET_COUNT = 6,
    STATE_ERROR = 7,
    STATE_REPORT_TARGET_BEGIN = 8,
    STATE_REPORT_TARGET_COUNT = 9,
    STATE_REPORT_FIXID_PRESENT = 10,
    STATE_REPORT_FILE_NEEDED = 11,
    STATE_REPORT_COMPLETE = 12,
    STATE_UPDATES_KIND = 16,
    STATE_UPDATES_KIND_COUNT = 17,
    STATE_FILE_SIZE = 19,
    STATE_FILE_PROGRESS = 20,
    STATE_FILE_SUCCESS = 21,
    STATE_FIXID_BEGIN = 22,
    STATE_FIXID_SUCCESS = 23,
    STATE_FIXID_FAILURE = 24,
    STATE_FIXID_PRESENT = 25,
    STATE_FIXID_PROGRESS = 26,
    STATE_FILE_FAILURE = 27,
    STATE_ACQUIRE_PASS = 28,
    STATE_SLOT_WITHDRAWN = 29,
};

// The caller's proxy settings.
struct NETProxyInfo {
    bool enabled;
    std::string host;
    std::string user;
    std::string password;
    std::string proxyCACert;
    std::string protocol;
    int port;
    bool proxyInsecure;

    NETProxyInfo() : enabled(false), port(0), proxyInsecure(false) {}
};

}  // namespace Korvex
