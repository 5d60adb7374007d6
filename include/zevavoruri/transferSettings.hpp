#pragma once

// How the downloads of an acquisition meet an imperfect link: attempts,
// resumption, pauses between attempts, a rate limit over all its transfers,
// a free-space check before the first one and the flush of every file
// before it gets its name. The defaults keep the library's long-standing
// behaviour; AcquireManager::SetTransferSettings changes them.

#include <cstdint>
#include <string>

#include "zevavoruriExport.hpp"

namespace Korvex {

struct TransferSettings {
    // Attempts per file. 0: each back end's own rule (Quillon: three, the
    // later two after a time-out or a receive error only, each from an empty
    // file and without a pause; orv: one). 1 to kMaxAttempts: that many,
    // after time-outs, receive errors, cut transfers, 5xx and 429 answers,
    // with a pause between them.
    int attempts = 0;
    static constexpr int kMaxAttempts = 20;

    // With attempts set: an attempt after a time-out, a receive error or a
    // cut transfer goes on from the bytes already written when the server
    // names a validator (ETag, else Last-Modified) and honours it.
    bool resume = true;

    // The pause before attempt n+1 is 2^(n-1) seconds, jittered by up to a
    // quarter either way, at most backoffCapSeconds; a Retry-After of the
    // server (seconds or an HTTP date) replaces it, up to
    // retryAfterCapSeconds. Both are kept between 1 and kMaxPauseSeconds.
    long backoffCapSeconds = 30;
    long retryAfterCapSeconds = 120;
    static constexpr long kMaxPauseSeconds = 3600;

    // A file declared larger than this whose transfer is interrupted (a
    // cancel, a time-out, a cut, the process killed, a power loss) keeps its
    // bytes in the download directory under a private name tied to its
    // expected SHA-1 (kKeptFilePrefix), with the server's validator beside
    // it; the next acquisition into the directory goes on from them when the
    // server still names that validator, and the SHA-1 check decides at the
    // end. 0: never (every file arrives without a name). Needs attempts and
    // resume set, and a back end that can ask for a range (Quillon).
    std::int64_t keepInterruptedAboveBytes = 0;
    // Kept bytes that no acquisition has taken up for this long are removed
    // by the next download into the directory.
    long keptMaxAgeSeconds = 7L * 24 * 3600;

    // Bytes per second over all the transfers of the acquisition; 0: no
    // limit. Values below kMinRateBytesPerSecond are raised to it.
    std::int64_t rateLimitBytesPerSecond = 0;
    static constexpr std::int64_t kMinRateBytesPerSecond = 1024;

    // Before the first transfer of a run, the declared bytes still to fetch
    // are held against the download directory's free space less this
    // margin; a run that cannot fit fetches nothing. false: no check.
    bool checkFreeSpace = false;
    std::int64_t freeSpaceMarginBytes = 64 * 1024 * 1024;

    // The fetched files are on the device before the run reports success:
    // one syncfs of the download directory's file system once the workers
    // are done. false: they are left to the page cache.
    bool syncFiles = false;
};

// A rate as people write it: a whole number of bytes per second, or with
// the suffix K, M or G (1024, 1024^2, 1024^3; either case). False for
// anything else (a sign, a fraction, another unit, past 2^53). Also the
// form of the configuration item ACQUIRE_LIMIT_RATE, the rate of a run
// whose settings name none.
ZEVAVORURI_API bool parseTransferRate(const std::string& text, std::int64_t& bytesPerSecond);

}  // namespace Korvex
