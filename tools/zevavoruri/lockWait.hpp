// Waiting for a directory another run holds (the download directory of a
// second acquire, a cron job that overlaps the last one): said at once,
// with the directory and the process that holds it, and bounded by the
// user's time limit.
#pragma once

#include <ostream>
#include <string>

namespace zvcli {

constexpr int kExitLockTimeout = 75;  // the directory stayed in use (EX_TEMPFAIL)

// The process holding an advisory (flock) lock on the open directory fd,
// from /proc/locks: "process 1234 (zevavoruri)"; empty when unknown.
std::string lockHolder(int fd);

// Waits until the lock on directory (shared for a report run, else
// exclusive) could be taken and gives it back: the library takes it for
// its run. Says on err, once and at once, that it waits, for what and for
// whom. timeoutSeconds < 0: no limit; 0: no wait. Empty when free (also
// when it cannot be locked at all: the library then says why), else why
// the run does not go on, in words.
std::string waitForDirectory(const std::string& directory, const char* what, bool shared, long timeoutSeconds,
                      std::ostream& err);

}  // namespace zvcli
