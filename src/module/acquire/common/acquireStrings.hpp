/*
 * Supplies the acquisition code with its fixed texts: a few defaults, two error messages and the
 * operating-system names. Constants at namespace scope have internal linkage, which lets these
 * definitions sit in a header without clashing at link time. They are std::string objects, so
 * osTypeNames.cpp can keep their addresses in a table. Within one translation unit they are built
 * before any static object defined after the include; across units the order is not fixed.
 */
#pragma once

// String constants shared by both back ends and the worker tables. Each
// translation unit that includes this header gets its own, equal copies.

#include <string>

namespace Korvex {

const std::string STR_DOT = ".";
const std::string STR_SUP_LATEST = "sup/latest";
const std::string STR_PTF_PREFIX = "ptf/";
const std::string STR_DEFAULT_SUBJECT_VERSION = "5.20";
const std::string STR_ERR_CONNECTIVITY_PATH = "Error preparing connectivity path";
const std::string STR_ERR_WEB_SERVICE_CALL = "Error preparing web service call";

const std::string OSNAME_WINDOWS = "Windows";
const std::string OSNAME_WINDOWS_2000 = "Windows 2000";
const std::string OSNAME_WINDOWS_2003 = "Windows 2003";
const std::string OSNAME_WINDOWS_2003_X64 = "Windows 2003 x64";
const std::string OSNAME_WINDOWS_2008 = "Windows 2008";
const std::string OSNAME_WINDOWS_2008_X64 = "Windows 2008 x64";
const std::string OSNAME_WINDOWS_2012 = "Windows 2012";
// quillonWindowsName() hands this out as the ARCH_X64 counterpart of OSNAME_WINDOWS_2012.
const std::string OSNAME_WINDOWS_2012_R2 = "Windows 2012 R2";
const std::string OSNAME_WINDOWS_2016 = "Windows 2016";
const std::string OSNAME_WINDOWS_1709 = "Windows Server version 1709";
const std::string OSNAME_WINDOWS_1803 = "Windows Server version 1803";
const std::string OSNAME_WINDOWS_2019 = "Windows 2019";
const std::string OSNAME_WINDOWS_1904 = "Windows Server version 1904";
const std::string OSNAME_WINDOWS_2022 = "Windows 2022";

// One use defines three constants: (RHEL3, "RHEL 3") gives OSNAME_RHEL3 as "RHEL 3",
// OSNAME_RHEL3_X64 as "RHEL 3 x64" and OSNAME_RHEL3_PPC as "RHEL 3 ppc". NAME must be a string
// literal, because the suffix is joined to it by literal concatenation.
#define KORVEX_LINUX_NAMES(ID, NAME)                        \
    const std::string OSNAME_##ID = NAME;                   \
    const std::string OSNAME_##ID##_X64 = NAME " x64";      \
    const std::string OSNAME_##ID##_PPC = NAME " ppc";
KORVEX_LINUX_NAMES(RHEL3, "RHEL 3")
KORVEX_LINUX_NAMES(RHEL4, "RHEL 4")
KORVEX_LINUX_NAMES(RHEL5, "RHEL 5")
KORVEX_LINUX_NAMES(RHEL6, "RHEL 6")
KORVEX_LINUX_NAMES(RHEL7, "RHEL 7")
KORVEX_LINUX_NAMES(RHEL8, "RHEL 8")
KORVEX_LINUX_NAMES(SLES9, "SLES 9")
KORVEX_LINUX_NAMES(SLES10, "SLES 10")
KORVEX_LINUX_NAMES(SLES11, "SLES 11")
KORVEX_LINUX_NAMES(SLES12, "SLES 12")
KORVEX_LINUX_NAMES(SLES15, "SLES 15")
#undef KORVEX_LINUX_NAMES

const std::string OSNAME_ESX_30 = "VMware ESX 3.0";
const std::string OSNAME_ESX_35 = "VMware ESX 3.5";
const std::string OSNAME_VMWARE = "VMware";
const std::string OSNAME_VMWARE_X64 = "VMware x64";
const std::string OSNAME_ESX_3 = "VMware ESX 3";
const std::string OSNAME_ESX_3_X64 = "VMware ESX 3 x64";
const std::string OSNAME_ESXI_4 = "VMware ESXi 4";
const std::string OSNAME_ESXI_4_X64 = "VMware ESXi 4 x64";
const std::string OSNAME_VSPHERE_5 = "vSphere Hypervisor 5";
const std::string OSNAME_VSPHERE_5_X64 = "vSphere Hypervisor 5 x64";
const std::string OSNAME_VSPHERE_6 = "vSphere Hypervisor 6";
const std::string OSNAME_VSPHERE_6_X64 = "vSphere Hypervisor 6 x64";
const std::string OSNAME_AIX_PPC = "AIX ppc";
const std::string OSNAME_NONE = "NONE";
const std::string OSNAME_PLATFORM = "platform";
const std::string OSNAME_ALL = "ALL";

}  // namespace Korvex
