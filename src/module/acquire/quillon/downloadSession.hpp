#pragma once

// What the downloads of one run keep between files: each worker slot keeps
// its easy handle, and with it its open connections, for the whole run; TLS
// sessions and DNS answers are shared between the slots through one share
// object. The run hands it to its workers; a download outside a run uses a
// handle of its own.

#include <curl/curl.h>

#include "curlOwners.hpp"
#include "curlShare.hpp"
#include "workerCount.hpp"

namespace Korvex {

class DownloadSession {
public:
    DownloadSession();
    // Releases the slots' handles, then the share; call only when no worker
    // runs any more.
    ~DownloadSession() = default;
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // The slot's handle, made on first use and made ready for its next
    // download (reset, so that its connections survive but no option of the
    // last download does; the share attached); null when none can be made.
    // Only the worker of the slot calls it while the run dispatches.
    CURL* handleForDownload(int slot);

private:
    zvfile::LockedShare share;
    // Declared after the share: the handles go first.
    zvfile::EasyHandle handles[engine::kSlotCount];
};

// The easy handle one package download runs on: the session's handle for
// the slot, else a fresh handle released afterwards.
class DownloadHandle {
public:
    DownloadHandle(DownloadSession* session, int slot)
        : borrowed(session != nullptr ? session->handleForDownload(slot) : nullptr)
    {
        if (borrowed == nullptr) {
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
