#include "varnelPackageFilters.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "Log.hpp"
#include "fileNames.hpp"
#include "VarnelUpdatePackage.hpp"

namespace Korvex {
namespace {

typedef std::function<bool(const VarnelUpdatePackage*, const std::string&)> Rule;

bool contains(const std::string& name, const char* token)
{
    return name.find(token) != std::string::npos;
}

bool containsAny(const std::string& name, std::initializer_list<const char*> tokens)
{
    for (const char* token : tokens) {
        if (contains(name, token)) {
            return true;
        }
    }
    return false;
}

// Removes every package for which the rule holds.
void removeIf(std::vector<VarnelUpdatePackage*>& packages, const Rule& rule)
{
    packages.erase(std::remove_if(packages.begin(), packages.end(),
                                  [&rule](const VarnelUpdatePackage* p) {
                                      return rule(p, p->getDownloadFilename());
                                  }),
                   packages.end());
}

bool isRemovedUtility(const std::string& name, const VarnelFilterOptions& options)
{
    if (!contains(name, "_utl_") || contains(name, "vrnly_utl_wbnd_")) {
        return false;
    }
    bool keptByFixId = options.acquireType == ACQUIRE_BY_FIXID &&
                       containsAny(name, {"tervak", "vrnly_utl_boot_", "vrnly_utl_qmta_"});
    return !keptByFixId;
}

}  // namespace

void filterVarnelPackages(std::vector<VarnelUpdatePackage*>& packages, const VarnelFilterOptions& options)
{
    removeIf(packages, [](const VarnelUpdatePackage* p, const std::string& name) {
        if (p->isProtect()) {
            KLOG(4) << "File " << name << " is protected, so erase it.";
            return true;
        }
        return false;
    });
    if (!options.includeData) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) { return !hasSuffix(name, ".xml"); });
    }
    if (options.excludePayload) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return !hasSuffix(name, ".xml") && !hasSuffix(name, ".chg") && !hasSuffix(name, ".txt");
        });
    }
    removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
        return contains(name, "_wbnd_") && contains(name, ".zip");
    });
    removeIf(packages, [](const VarnelUpdatePackage* p, const std::string&) {
        return p->getErrorCode() != 0 || !p->isDownloadEnabled();
    });
    if (options.includeFirmwareOnly) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return containsAny(name, {"_dd_", "vrnly_sw_", "_svc_", "_kav_", "_tkav_"});
        });
    }
    if (options.excludeFirmwareOnly) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return containsAny(name, {"_fw_", "vrnly_sw_", "_svc_", "_kav_", "_tkav_"});
        });
    }
    if (options.includeFirmwareAndDriver) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return containsAny(name, {"_svc_", "vrnly_sw_", "_kav_", "_tkav_"});
        });
    }
    if (options.includeSupersededOnly && !options.fixIds.empty()) {
        const std::string& first = options.fixIds.front();
        removeIf(packages, [&first](const VarnelUpdatePackage* p, const std::string&) {
            return first.find(p->getUpdateId()) != std::string::npos;
        });
    }
    if (options.updateType == UPDATES_TOOLS) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return (contains(name, "_tkav_2.00_") && contains(name, ".zip")) || contains(name, "_tkav_2.01_");
        });
    }
    if (containsAny(options.operatingSystem, {"RHEL", "SLES", "Windows", "VMware"})) {
        removeIf(packages, [](const VarnelUpdatePackage*, const std::string& name) {
            return containsAny(name, {"_kqm_", "_zqm_"});
        });
    }
    if (options.isLatest) {
        removeIf(packages, [&options](const VarnelUpdatePackage*, const std::string& name) {
            return isRemovedUtility(name, options);
        });
    }
}

}  // namespace Korvex
