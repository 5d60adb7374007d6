#include "downloadSession.hpp"

#include "Log.hpp"

namespace Korvex {

DownloadSession::DownloadSession()
{
    if (!share.valid()) {
        KLOG(3) << "cannot create the libcurl share object; downloads will not share TLS sessions";
    }
}

CURL* DownloadSession::handleForDownload(int slot)
{
    if (slot < 0 || slot >= engine::kSlotCount) {
        return nullptr;
    }
    if (!handles[slot]) {
        handles[slot].reset(curl_easy_init());
        if (!handles[slot]) {
            return nullptr;
        }
    }
    CURL* handle = handles[slot].get();
    // A reset puts every option back to its default but keeps the live
    // connections; the share is attached again for this download.
    curl_easy_reset(handle);
    share.attach(handle);
    return handle;
}

}  // namespace Korvex
