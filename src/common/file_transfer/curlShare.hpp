#pragma once

// A libcurl share object for TLS sessions and DNS answers that transfers on
// several threads use at once: each kind of shared data has a lock of its
// own. libcurl's connection cache is not shared here: it may not be used
// from several threads at once.

#include <curl/curl.h>

#include <mutex>

#include "curlOwners.hpp"

namespace zvfile {

class LockedShare {
public:
    // Without a share object (libcurl could not make one) attach does
    // nothing and transfers simply share nothing.
    LockedShare();
    // The share's callbacks know this object: it stays where it is made.
    LockedShare(const LockedShare&) = delete;
    LockedShare& operator=(const LockedShare&) = delete;

    bool valid() const { return share != nullptr; }
    // Lets the handle use the share.
    void attach(CURL* handle) const;

private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* handle, curl_lock_data data, void* user);

    std::mutex locks[CURL_LOCK_DATA_LAST];
    // Declared last, released first: no callback runs into a gone lock.
    ShareHandle share;
};

}  // namespace zvfile
