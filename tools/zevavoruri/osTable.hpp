// Operating-system names the tool accepts: the names each service gives an
// (OSTypeEnum, ArchTypeEnum) pair, as the library lists them
// (AcquireManager::OperatingSystemNames), or numeric "OS:ARCH" pairs.
#pragma once

#include <zevavoruri/zevavoruri.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

struct OsName {
    std::string name;
    Korvex::OSTypeEnum os;
    Korvex::ArchTypeEnum arch;
};

// Every name either service knows, each once, with the Quillon service's
// pair where both know it: the Quillon names first, then the orv service's
// own.
const std::vector<OsName>& osNameTable();

// A name of the table, compared without case and with runs of blanks taken
// as one, or a numeric pair "OS:ARCH" such as "209:2".
std::optional<Korvex::OperatingSystem> parseOperatingSystem(const std::string& text);

// The names of the table a mistyped name most likely meant: those that
// begin with it when blanks, '-', '_' and case are left out ("RHEL7":
// "RHEL 7 x64"), else the one a typing slip away; at most four.
std::vector<std::string> operatingSystemSuggestions(const std::string& typed);

// The table's name for a pair, or "OS:ARCH" when it has none.
std::string operatingSystemLabel(const Korvex::OperatingSystem& os);

// The name under which the service knows the pair; empty when the pair
// names no system the service knows (an unknown value, an architecture the
// release does not have, a pair the library lists under another pair).
// A name both services know stands for each service's own pair.
std::string serviceOsName(Korvex::TargetServerType service, const Korvex::OperatingSystem& os);

// The pair the service's list gives the system the pair names: what the
// library is handed. The pair itself when the service has no name for it.
Korvex::OperatingSystem servicePair(Korvex::TargetServerType service, const Korvex::OperatingSystem& os);

// The table as printed by --list-os.
std::string osTableText();

}  // namespace zvcli
