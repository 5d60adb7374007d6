#include "downloadSession.hpp"

#include <atomic>

#include "Log.hpp"
#include "varnelThreadSlotData.hpp"

namespace Korvex {
namespace {

std::atomic<DownloadSession*> s_current(nullptr);
thread_local CURL* t_lent = nullptr;

}  // namespace

DownloadSession::DownloadSession()
    : monitors([](int slot, const std::string& fileName) { check_filesize_thread_varnel(slot, fileName); })
{
    if (!share.valid()) {
        KLOG(3) << "cannot create the libcurl share object; downloads will not share TLS sessions";
    }
}

CURL* DownloadSession::slotHandle(int slot)
{
    if (slot < 0 || slot >= SLOT_COUNT) {
        return nullptr;
    }
    if (!handles[slot]) {
        handles[slot].reset(curl_easy_init());
    }
    return handles[slot].get();
}

void DownloadSession::prepareForReuse(CURL* handle)
{
    // A reset puts every option back to its default but keeps the live
    // connections; the share is attached again for this download.
    curl_easy_reset(handle);
    DownloadSession* session = current();
    if (session != nullptr) {
        session->share.attach(handle);
    }
}

DownloadSession* DownloadSession::current()
{
    return s_current.load();
}

void DownloadSession::setCurrent(DownloadSession* session)
{
    s_current.store(session);
}

LentDownloadHandle::LentDownloadHandle(CURL* handle) : previous(t_lent)
{
    t_lent = handle;
}

LentDownloadHandle::~LentDownloadHandle()
{
    t_lent = previous;
}

CURL* LentDownloadHandle::current()
{
    return t_lent;
}

}  // namespace Korvex
