// The filters that narrow the package list of an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "varnelPackageFilters.hpp"

namespace {

using Korvex::VarnelFilterOptions;

// One row of the table: the options given to the filters and the file names that must survive
// them. The names are compared as whole vectors, so kept has to follow the order of kNames.
struct FilterCase {
    // Printed when the row fails; the loop gives no other hint of which row it was.
    const char* what;
    VarnelFilterOptions options;
    std::vector<std::string> kept;
};

// Every name once; "prot_" names come from a protected package.
const std::vector<std::string> kNames = {
    "a.xml", "a.bin", "a.chg", "a.txt", "x_wbnd_y.zip", "x_wbnd_y.xml", "p_dd_1.bin", "p_fw_1.bin", "p_svc_1.bin",
    "q_kav_1.bin", "q_tkav_1.bin", "vrnly_sw_1.bin", "t_tkav_2.00_x.zip", "t_tkav_2.01_x.bin", "t_tkav_2.00_x.xml",
    "a_zqm_1.bin", "a_kqm_1.bin", "vrnly_utl_boot_1.bin", "vrnly_utl_other_1.bin", "vrnly_utl_wbnd_1.bin",
    "tervak_utl_1.bin", "prot_a.bin"};

// Runs the build and filter steps on fresh packages, one for each name, and returns the download
// file names still in the list. With a single file in each package, a file name stands for its
// package in the expected lists.
std::vector<std::string> filtered(const VarnelFilterOptions& options)
{
    std::vector<QuillonPackage> packages;
    for (const std::string& name : kNames) {
        QuillonPackage package;
        // The fix ID holds the name's stem so the superseded filter can aim at it.
        package.setFixid("id-" + name);
        PackageFile file;
        file.url = "https://files.example/dir/" + name;
        file.protect = name.compare(0, 5, "prot_") == 0;
        package.setFiles({file});
        packages.push_back(package);
    }
    QuillonQueryResult result;
    result.setQuillonPackage(packages);
    VarnelUpdateOrderContext context;
    // EXPECT rather than ASSERT, as a fatal gtest assertion cannot be used in a function that
    // returns a value. A failed build is reported and the helper goes on.
    EXPECT_EQ(context.buildVarnelUpdatePackages(result), 0);
    std::vector<VarnelUpdatePackage*> list = context.getVarnelUpdatePackages();
    // Narrows the list in place, so the loop below sees just what is left. The names are copied
    // out as strings because the context ends with this call.
    Korvex::filterVarnelPackages(list, options);
    std::vector<std::string> names;
    for (const VarnelUpdatePackage* p : list) {
        names.push_back(p->getDownloadFilename());
    }
    return names;
}

// Expected names for a row that differs from the defaults by the given removals. The protected
// file and the bundle archive are left out without being named: of the 22 names, allBut({}) gives
// 20 and allBut({"a.bin", "p_fw_1.bin"}) gives 18. A misspelled name matches nothing and removes
// nothing.
std::vector<std::string> allBut(std::initializer_list<const char*> removed)
{
    std::vector<std::string> names;
    for (const std::string& name : kNames) {
        bool gone = name.compare(0, 5, "prot_") == 0 || name == "x_wbnd_y.zip";
        for (const char* r : removed) {
            gone = gone || name == r;
        }
        if (!gone) {
            names.push_back(name);
        }
    }
    return names;
}

// Applies one change to default options, so a row shows just the fields it sets. The parameter is
// a plain function pointer, which a lambda converts to only while it captures nothing.
VarnelFilterOptions with(void (*change)(VarnelFilterOptions&))
{
    VarnelFilterOptions options;
    change(options);
    return options;
}

TEST(PackageFilters, Table)
{
    const FilterCase cases[] = {
        {"defaults drop protected files and the bundle archive", VarnelFilterOptions(), allBut({})},
        {"without data only .xml stays", with([](VarnelFilterOptions& o) { o.includeData = false; }),
         {"a.xml", "x_wbnd_y.xml", "t_tkav_2.00_x.xml"}},
        {"exclude payload keeps .xml .chg .txt", with([](VarnelFilterOptions& o) { o.excludePayload = true; }),
         {"a.xml", "a.chg", "a.txt", "x_wbnd_y.xml", "t_tkav_2.00_x.xml"}},
        {"firmware only", with([](VarnelFilterOptions& o) { o.includeFirmwareOnly = true; }),
         allBut({"p_dd_1.bin", "p_svc_1.bin", "q_kav_1.bin", "q_tkav_1.bin", "vrnly_sw_1.bin", "t_tkav_2.00_x.zip",
                 "t_tkav_2.01_x.bin", "t_tkav_2.00_x.xml"})},
        {"exclude firmware", with([](VarnelFilterOptions& o) { o.excludeFirmwareOnly = true; }),
         allBut({"p_fw_1.bin", "p_svc_1.bin", "q_kav_1.bin", "q_tkav_1.bin", "vrnly_sw_1.bin", "t_tkav_2.00_x.zip",
                 "t_tkav_2.01_x.bin", "t_tkav_2.00_x.xml"})},
        {"firmware and driver", with([](VarnelFilterOptions& o) { o.includeFirmwareAndDriver = true; }),
         allBut({"p_svc_1.bin", "q_kav_1.bin", "q_tkav_1.bin", "vrnly_sw_1.bin", "t_tkav_2.00_x.zip",
                 "t_tkav_2.01_x.bin", "t_tkav_2.00_x.xml"})},
        {"superseded only drops what the first fix ID names",
         with([](VarnelFilterOptions& o) {
             o.includeSupersededOnly = true;
             // The first entry joins two package IDs with a plus sign, and both a.bin and
             // p_fw_1.bin are expected to go. The second entry names a.xml, which has to stay.
             o.fixIds = {"id-a.bin+id-p_fw_1.bin", "id-a.xml"};
         }),
         allBut({"a.bin", "p_fw_1.bin"})},
        {"superseded only needs fix IDs", with([](VarnelFilterOptions& o) { o.includeSupersededOnly = true; }),
         allBut({})},
        {"tools update type", with([](VarnelFilterOptions& o) { o.updateType = Korvex::UPDATES_TOOLS; }),
         allBut({"t_tkav_2.00_x.zip", "t_tkav_2.01_x.bin"})},
        {"an RHEL target drops chassis firmware",
         with([](VarnelFilterOptions& o) { o.operatingSystem = "RHEL 7 x64"; }), allBut({"a_zqm_1.bin", "a_kqm_1.bin"})},
        {"a Windows target too", with([](VarnelFilterOptions& o) { o.operatingSystem = "Windows 2019"; }),
         allBut({"a_zqm_1.bin", "a_kqm_1.bin"})},
        {"latest by target drops utilities but the bundle tool",
         with([](VarnelFilterOptions& o) { o.isLatest = true; }),
         allBut({"vrnly_utl_boot_1.bin", "vrnly_utl_other_1.bin", "tervak_utl_1.bin"})},
        {"latest by fix ID keeps the named utilities", with([](VarnelFilterOptions& o) {
             o.isLatest = true;
             // This is what separates the row from the one before: vrnly_utl_boot_1.bin and
             // tervak_utl_1.bin now stay, and just vrnly_utl_other_1.bin is dropped.
             o.acquireType = Korvex::ACQUIRE_BY_FIXID;
         }),
         allBut({"vrnly_utl_other_1.bin"})},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(filtered(c.options), c.kept) << c.what;
    }
}

}  // namespace
