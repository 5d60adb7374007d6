#include "osTable.hpp"

#include "flagParser.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace zvcli {
namespace {

using namespace Korvex;

// Both lists are fetched on the first call and live until the program ends, so the entry pointers
// that byPair and byName return stay valid. A service other than SERVER_ORV gets the Quillon list.
const std::vector<OperatingSystemName>& namesOf(TargetServerType service)
{
    static const std::vector<OperatingSystemName> quillon = AcquireManager::OperatingSystemNames(SERVER_QUILLON);
    static const std::vector<OperatingSystemName> orv = AcquireManager::OperatingSystemNames(SERVER_ORV);
    return service == SERVER_ORV ? orv : quillon;
}

const OperatingSystemName* byPair(TargetServerType service, const OperatingSystem& pair)
{
    for (const auto& entry : namesOf(service))
        if (entry.os == pair.first && entry.arch == pair.second) return &entry;
    return nullptr;
}

const OperatingSystemName* byName(TargetServerType service, const std::string& name)
{
    // The match is exact, case included; callers pass names taken from the lists, not user text.
    for (const auto& entry : namesOf(service))
        if (entry.name == name) return &entry;
    return nullptr;
}

// Lower case, blanks around and between words reduced to single spaces.
std::string normalise(const std::string& text)
{
    std::string out;
    bool pendingSpace = false;
    for (unsigned char c : text) {
        if (std::isspace(c)) {
            // A blank only marks a space as owed, and the next word pays it, so leading and
            // trailing blanks vanish: "  Ab   C " becomes "ab c".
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
    // Six digits at most, so std::stoi cannot overflow a 32-bit int; a sign or blank fails the
    // digit test below.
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
    // The numbers are not looked up in either list, so an unknown pair is accepted here and
    // serviceOsName later gives it an empty name.
    return OperatingSystem(static_cast<OSTypeEnum>(os), static_cast<ArchTypeEnum>(arch));
}

std::string pairText(int os, int arch)
{
    return std::to_string(os) + ":" + std::to_string(arch);
}

}  // namespace

const std::vector<OsName>& osNameTable()
{
    static const std::vector<OsName> table = [] {
        std::vector<OsName> names;
        for (const auto& entry : namesOf(SERVER_QUILLON)) names.push_back({entry.name, entry.os, entry.arch});
        for (const auto& entry : namesOf(SERVER_ORV))
            if (byName(SERVER_QUILLON, entry.name) == nullptr) names.push_back({entry.name, entry.os, entry.arch});
        return names;
    }();
    return table;
}

std::optional<OperatingSystem> parseOperatingSystem(const std::string& text)
{
    if (auto pair = parsePair(text)) return pair;
    const std::string wanted = normalise(text);
    for (const auto& entry : osNameTable())
        if (normalise(entry.name) == wanted) return OperatingSystem(entry.os, entry.arch);
    return std::nullopt;
}

std::string operatingSystemLabel(const OperatingSystem& os)
{
    for (const auto& entry : osNameTable())
        if (entry.os == os.first && entry.arch == os.second) return entry.name;
    // The table holds only the Quillon pair of a shared name, so a differing orv pair is found
    // only here.
    if (const auto* entry = byPair(SERVER_ORV, os)) return entry->name;
    return pairText(os.first, os.second);
}

std::string serviceOsName(TargetServerType service, const OperatingSystem& pair)
{
    if (const auto* entry = byPair(service, pair)) return entry->name;
    // The other service's pair for a name this service knows as well.
    const TargetServerType other = service == SERVER_ORV ? SERVER_QUILLON : SERVER_ORV;
    // If a name is 1:2 for Quillon and 3:4 for orv, asking orv about 1:2 yields that name, unless
    // orv lists 1:2 itself, which the lookup above prefers.
    const auto* entry = byPair(other, pair);
    return entry != nullptr && byName(service, entry->name) != nullptr ? entry->name : std::string();
}

OperatingSystem servicePair(TargetServerType service, const OperatingSystem& pair)
{
    const std::string name = serviceOsName(service, pair);
    const auto* entry = name.empty() ? nullptr : byName(service, name);
    return entry != nullptr ? OperatingSystem(entry->os, entry->arch) : pair;
}

std::string osTableText()
{
    std::ostringstream out;
    out << "Operating systems (names are matched without case; OS:ARCH pairs are also accepted):\n";
    char line[128];
    for (const auto& entry : osNameTable()) {
        const auto* quillon = byName(SERVER_QUILLON, entry.name);
        const auto* orv = byName(SERVER_ORV, entry.name);
        std::string note;
        // The printed pair of a shared name is Quillon's, so orv's is added only where it differs.
        if (quillon == nullptr) note = " (orv only)";
        else if (orv == nullptr) note = " (Quillon only)";
        else if (orv->os != quillon->os || orv->arch != quillon->arch) note = " (orv: " + pairText(orv->os, orv->arch) + ")";
        std::snprintf(line, sizeof line, "  %-30s %s%s\n", entry.name.c_str(),
                      pairText(entry.os, entry.arch).c_str(), note.c_str());
        out << line;
    }
    return out.str();
}

namespace {

std::string squashed(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        if (c != ' ' && c != '-' && c != '_' && c != '\t') out += static_cast<char>(std::tolower(c));
    return out;
}

}  // namespace

std::vector<std::string> operatingSystemSuggestions(const std::string& typed)
{
    constexpr std::size_t kMostSuggestions = 4;
    const std::string key = squashed(typed);
    std::vector<std::string> found;
    if (key.empty()) return found;
    std::vector<std::string> squashedNames;
    for (const OsName& entry : osNameTable()) {
        squashedNames.push_back(squashed(entry.name));
        if (squashedNames.back().compare(0, key.size(), key) == 0 && found.size() < kMostSuggestions)
            found.push_back(entry.name);
    }
    if (!found.empty()) return found;
    const std::string near = nearestName(key, squashedNames);
    for (std::size_t i = 0; i < squashedNames.size() && !near.empty(); ++i)
        if (squashedNames[i] == near) return {osNameTable()[i].name};
    return found;
}

}  // namespace zvcli
