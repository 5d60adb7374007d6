// Where the library's log lines go. The tool learns what it shows from the
// library's callback and facts, never from its log: a log line reaches the
// terminal only when -v asks for it, and the file the user named in
// ZEVAVORURI_LOG_FILE gets the lines of the level the user set.
#pragma once

#include <string>

namespace zvcli {

// ZEVAVORURI_LOG_LEVEL as the library reads it: 0 to 4, default 1.
unsigned userLogLevel();

// Sets ZEVAVORURI_LOG_LEVEL (and, when the file named by ZEVAVORURI_LOG_FILE
// cannot be written, unsets it) for this process. Call before the library
// logs anything and before any thread but the signal watcher exists.
// Returns a warning for the user, or an empty text.
std::string routeLibraryLog(bool verbose);

}  // namespace zvcli
