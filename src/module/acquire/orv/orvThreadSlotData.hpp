#pragma once

// The orv family's worker tables: its own instance of the engine's slot and
// fix-ID tables, on the client library's packages, with its own lock.

#include <string>
#include <utility>
#include <vector>

#include "engineFamily.hpp"
#include "fixIdOrder.hpp"
#include "fixedIdTable.hpp"
#include "slotTable.hpp"

namespace orvl {
class UpdateOrderContext;
class UpdatePackage;
}

namespace Korvex {

struct OrvFamilyTag {};
typedef engine::EngineFamily<orvl::UpdatePackage, orvl::UpdateOrderContext, OrvFamilyTag> OrvFamily;

typedef engine::FixedIdFileRecord FixedIdFileData;
typedef engine::BasicFixedIdData<OrvFamily> FixedIdData;
class ThreadSlotData : public engine::BasicThreadSlotData<OrvFamily, ThreadSlotData> {};

// Bytes to KiB, at least 1 for any positive size.
long long convertBytetoKByte(long long bytes);
bool compareByFixedIdSize(std::pair<std::string, unsigned long> a, std::pair<std::string, unsigned long> b);
// Largest fix IDs first; the files of one fix ID stay together in list order.
void sortPkgByFixedIdSize(std::vector<orvl::UpdatePackage*>& packages);
// The package's hash as lower-case hex; empty when it has none.
std::string getChecksum(orvl::UpdatePackage* package);

// Closes the context, swallowing whatever its close throws.
void closeUOCWithoutException(orvl::UpdateOrderContext& context);

}  // namespace Korvex
