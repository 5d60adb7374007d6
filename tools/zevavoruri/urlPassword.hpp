// The one check of every URL the tool takes from a flag or a variable for a
// password in its user information. A password in a URL would be shown by
// /proc/PID/cmdline to every local user and copied into reports, the orv
// connectivity file and the mirror's recorded flags; it comes from the flags
// meant for it instead.
#pragma once

#include <string>

namespace zvcli {

// Throws std::invalid_argument when url holds a password; the text names
// instead (the flags that take this password), or says there is none.
void refusePasswordInUrl(const std::string& url, const std::string& instead);
// The words of that refusal.
std::string passwordRefusal(const std::string& instead);
// The same as a UsageError of flag.
void refusePasswordInUrl(const std::string& url, const std::string& flag, const std::string& instead);

}  // namespace zvcli
