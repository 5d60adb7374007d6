#pragma once

// What the downloads of one run keep between files: each worker slot keeps
// its easy handle, and with it its open connections, for the whole run; TLS
// sessions and DNS answers are shared between the slots through one share
// object; each slot keeps its size-monitor thread.

#include <curl/curl.h>

#include "curlOwners.hpp"
#include "curlShare.hpp"
#include "sizeMonitorThreads.hpp"

namespace Korvex {

class DownloadSession {
public:
    static const int SLOT_COUNT = 20;

    DownloadSession();
    // Releases the slots' handles, then the share; call only when no worker
    // runs any more.
    ~DownloadSession() = default;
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

    engine::SizeMonitorThreads& sizeMonitors() { return monitors; }

private:
    engine::SizeMonitorThreads monitors;
    zvfile::LockedShare share;
    // Declared after the share: the handles go first.
    zvfile::EasyHandle handles[SLOT_COUNT];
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

// The easy handle one package download runs on: the handle a worker keeps
// for its slot when one is lent to the thread (reset before use, so that its
// connections survive but no option of the last download does), else a
// fresh handle released afterwards.
class DownloadHandle {
public:
    DownloadHandle() : borrowed(LentDownloadHandle::current())
    {
        if (borrowed != nullptr) {
            DownloadSession::prepareForReuse(borrowed);
        } else {
            handle.reset(curl_easy_init());
        }
    }

    CURL* get() const { return borrowed != nullptr ? borrowed : handle.get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    CURL* borrowed;
    zvfile::EasyHandle handle;
};

}  // namespace Korvex
