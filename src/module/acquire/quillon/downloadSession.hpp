#pragma once

// What the downloads of one run keep between files: each worker slot keeps
// its easy handle, and with it its open connections, for the whole run; TLS
// sessions and DNS answers are shared between the slots through one share
// object. libcurl's connection cache is not shared: it may not be used from
// several threads at once.

#include <curl/curl.h>

#include <mutex>

namespace Korvex {

class DownloadSession {
public:
    static const int SLOT_COUNT = 20;

    DownloadSession();
    // Releases the slots' handles; call only when no worker runs any more.
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // The slot's handle, made on first use; null when none can be made. Only
    // the worker of the slot calls it while the run dispatches.
    CURL* slotHandle(int slot);
    // Makes a kept handle ready for its next download.
    static void prepareForReuse(CURL* handle);

    // The session of the running acquisition, or null.
    static DownloadSession* current();
    static void setCurrent(DownloadSession* session);

private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* handle, curl_lock_data data, void* user);

    CURLSH* share;
    CURL* handles[SLOT_COUNT];
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// Lends a handle to the downloads of the calling thread while it lives.
class LentDownloadHandle {
public:
    explicit LentDownloadHandle(CURL* handle);
    ~LentDownloadHandle();
    LentDownloadHandle(const LentDownloadHandle&) = delete;
    LentDownloadHandle& operator=(const LentDownloadHandle&) = delete;

    // The handle lent to this thread, or null.
    static CURL* current();

private:
    CURL* previous;
};

}  // namespace Korvex
