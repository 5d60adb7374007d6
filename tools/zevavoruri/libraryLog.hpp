// Where the library's log lines go. The tool learns what it shows from the
// library's callback and facts, never from its log: a log line reaches the
// terminal only when -v asks for it, and the file the user named in
// ZEVAVORURI_LOG_FILE gets the lines of the level the user set.
#pragma once

#include <string>

namespace zvcli {

// ZEVAVORURI_LOG_LEVEL as the library reads it: 0 to 4, default 1.
unsigned userLogLevel();

// Sets the library's log level (and, when the file named by
// ZEVAVORURI_LOG_FILE cannot be written, sends the lines of -v to standard
// error) through the library's settings. Call before the library logs
// anything. Returns a warning for the user, or an empty text.
std::string routeLibraryLog(bool verbose);

}  // namespace zvcli
