// Disk-full and short-write conditions for tests of file writing code.
//
//   auto out = zvtest::runWithFileSizeLimit(4096, [&](std::string& report) {
//       ... download into a file; report += "curl=" + std::to_string(rc);
//       return 0;                       // the child's exit status
//   });
//   EXPECT_TRUE(out.exited) << out.describe();
//
//   zvtest::TmpfsMount disk(64 * 1024);  // real ENOSPC beyond 64 KiB
//   ... write under disk.path() ...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zvtest {

struct ChildOutcome {
    bool exited = false;  // ended by _exit/return
    int exitCode = -1;
    int signal = 0;       // when killed by a signal
    bool timedOut = false;
    std::string report;   // what the body wrote into its report

    std::string describe() const;
};

// Runs `body` in a forked child with RLIMIT_FSIZE = maxFileBytes and SIGXFSZ
// ignored, so a write beyond the limit comes up short and the next one fails
// with EFBIG. The body's return value is the child's exit status. The child
// is a copy of this process with only the calling thread: the test servers
// keep serving from the parent, but gtest assertions inside the body are lost
// (report through the return value and `report`). A child still running
// after `timeout` is killed.
ChildOutcome runWithFileSizeLimit(std::uint64_t maxFileBytes,
                                  const std::function<int(std::string& report)>& body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A small tmpfs mounted on a fresh directory under /tmp (needs root), so that
// writes fail with ENOSPC once `bytes` are used. Unmounted and removed by the
// destructor, at exit, or by the next TmpfsMount of any test process if its
// owner died first.
class TmpfsMount {
public:
    // readOnly: mounted read-only, a directory nobody (root neither) can
    // write into (EROFS).
    explicit TmpfsMount(std::size_t bytes = 64 * 1024, bool readOnly = false);  // throws with the reason
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    const std::string& path() const { return path_; }

    // Empty when a mount can be tried, else why not (not root).
    static std::string unavailableReason();

private:
    std::string path_;
};

}  // namespace zvtest
