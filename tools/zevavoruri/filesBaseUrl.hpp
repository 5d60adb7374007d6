#pragma once

#include <string>

namespace zvcli {

// Checks a --files-base-url value: https (the library refuses plain http
// sources), a host, no user information, query or fragment. Returns it
// without a final "/"; throws std::invalid_argument saying what is wrong.
std::string checkedFilesBaseUrl(const std::string& url);

}  // namespace zvcli
