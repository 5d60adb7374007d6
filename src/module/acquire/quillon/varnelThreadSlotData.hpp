#pragma once

// Process-wide tables shared by the dispatcher of a Quillon acquisition and
// its download workers: the Quillon family's instance of the engine's slot
// and fix-ID tables, with its own lock. They exist once per process, so
// only one Quillon acquisition may run at a time.

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engineFamily.hpp"
#include "fixedIdTable.hpp"
#include "slotTable.hpp"

class VarnelUpdateOrderContext;
class VarnelUpdatePackage;

namespace Korvex {

// A Quillon answer may list one file name twice in a fix ID: the file is
// finished when every package of the name is.
struct QuillonFamilyTag {};
typedef engine::EngineFamily<VarnelUpdatePackage, VarnelUpdateOrderContext, QuillonFamilyTag, true> QuillonFamily;

// Set when a package file could not be stored ("Generate file error"); the
// next acquisition starts with it clear again unless a write of downloaded
// data came up short in this process (a full disk), which fails every later
// download too.
extern std::atomic<bool> packageFileFailed;

// Bytes to KiB, at least 1 for any positive size.
long long convertBytetoKByteVarnel(long long bytes);

typedef engine::FixedIdFileRecord VarnelFixedIdFileData;

// Bookkeeping of one fix ID of the run, with the package error code its
// files collect.
class VarnelFixedIdData : public engine::BasicFixedIdData<QuillonFamily> {
public:
    VarnelFixedIdData() : errorCode(0) {}

    // Not locked: only the run calls it, before any worker starts.
    void addVarnelFixedIdFileData(const std::string& name, long sizeKiB, bool present)
    {
        addFixedIdFileData(name, sizeKiB, present);
    }
    FileMap getVarnelFixedIdFileDatas() const { return getFixedIdFileDatas(); }

    // Merges by the package error-code rule; forced, a plain assignment.
    void setErrorCode(int code, bool force);
    int getErrorCode() const;

private:
    int errorCode;
};

// One worker slot, and the run's shared state as static members.
class VarnelThreadSlotData
    : public engine::BasicThreadSlotData<QuillonFamily, VarnelThreadSlotData, VarnelFixedIdData> {
public:
    void setVarnelUpdatePackage(VarnelUpdatePackage* value) { setUpdatePackage(value); }
    VarnelUpdatePackage* getVarnelUpdatePackage() const { return getUpdatePackage(); }

    static void initVarnelThreadSlotDatas() { initThreadSlotDatas(); }
    static VarnelThreadSlotData* getVarnelThreadSlotDatas() { return getThreadSlotDatas(); }
    static FixedIdMap& getVarnelFixedIdDatas() { return getFixedIdDatas(); }
    static int getAvailableVarnelThreadSlotDataCount() { return getAvailableThreadSlotDataCount(); }
    static void setVarnelUpdateOrderContext(VarnelUpdateOrderContext* context) { setUpdateOrderContext(context); }
    static VarnelUpdateOrderContext* getVarnelUpdateOrderContext() { return getUpdateOrderContext(); }
};

bool compareByFixedIdSizeVarnel(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b);
// Largest fix IDs first; the files of one fix ID stay together in list order.
void sortPkgByFixedIdSizeVarnel(std::vector<VarnelUpdatePackage*>& packages);


// The expected hash of a package.
std::string getVarnelUpdatePackageChecksum(VarnelUpdatePackage* package);

}  // namespace Korvex
