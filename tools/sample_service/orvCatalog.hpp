// The sample service's catalog in the orv client library's format, so that
// orv acquisitions can run against the same files.
#pragma once

#include "catalog.hpp"

#include <string>

namespace zvsample {

constexpr const char* kOrvCatalogPath = "/orv/catalog.json";

// Files served here are named by absolute URLs under baseUrl.
std::string orvCatalogJson(const Catalog& catalog, const std::string& baseUrl);

}  // namespace zvsample
