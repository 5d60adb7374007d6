// Operating-system names the tool accepts, each standing for the
// (OSTypeEnum, ArchTypeEnum) pair under which the Quillon service knows it.
#pragma once

#include <zevavoruri/zevavoruri.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

struct OsName {
    const char* name;
    Korvex::OSTypeEnum os;
    Korvex::ArchTypeEnum arch;
};

const std::vector<OsName>& osNameTable();

// A name of the table, compared without case and with runs of blanks taken
// as one, or a numeric pair "OS:ARCH" such as "209:2".
std::optional<Korvex::OperatingSystem> parseOperatingSystem(const std::string& text);

// The table's name for a pair, or "OS:ARCH" when it has none.
std::string operatingSystemLabel(const Korvex::OperatingSystem& os);

// The name under which the service knows the pair, as the library maps it;
// empty when the pair names no system the service knows (an unknown value,
// an architecture the release does not have).
std::string serviceOsName(Korvex::TargetServerType service, const Korvex::OperatingSystem& os);

// The table as printed by --list-os.
std::string osTableText();

}  // namespace zvcli
