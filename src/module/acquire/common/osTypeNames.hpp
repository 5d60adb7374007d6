#pragma once

// The names each service gives an operating system, and the file-name tokens
// by which the orv back end recognises operating-system-specific files.

#include <string>
#include <utility>
#include <vector>

#include "acquireFacts.hpp"
#include "acquireTypes.hpp"

namespace Korvex {

std::string orvOsName(std::pair<OSTypeEnum, ArchTypeEnum> os);
std::string quillonOsName(std::pair<OSTypeEnum, ArchTypeEnum> os);
// Appends "_anyos", "_wbnd" and the tokens of the operating system.
void appendOrvOsTokens(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens);
// Every (operating system, architecture) pair the service has a name for,
// with the name, in the order of the values.
std::vector<OperatingSystemName> operatingSystemNames(TargetServerType service);

}  // namespace Korvex
