#pragma once

#include <string>

// The directory of the loaded object (shared library or executable) that holds
// the address, ending in "/" so that a file name can be appended directly.
// Empty when the address belongs to no loaded object.
std::string GetModulePathLin(const void* address);
