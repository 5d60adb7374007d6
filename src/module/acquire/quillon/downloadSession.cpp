#include "downloadSession.hpp"

#include <atomic>

#include "Log.hpp"

namespace Korvex {
namespace {

std::atomic<DownloadSession*> s_current(nullptr);
thread_local CURL* t_lent = nullptr;

}  // namespace

DownloadSession::DownloadSession() : share(curl_share_init()), handles()
{
    if (share == nullptr) {
        KLOG(3) << "cannot create the libcurl share object; downloads will not share TLS sessions";
        return;
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &DownloadSession::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &DownloadSession::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

DownloadSession::~DownloadSession()
{
    for (CURL*& handle : handles) {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }
    if (share != nullptr) {
        curl_share_cleanup(share);
    }
}

CURL* DownloadSession::slotHandle(int slot)
{
    if (slot < 0 || slot >= SLOT_COUNT) {
        return nullptr;
    }
    if (handles[slot] == nullptr) {
        handles[slot] = curl_easy_init();
    }
    return handles[slot];
}

void DownloadSession::prepareForReuse(CURL* handle)
{
    // A reset puts every option back to its default but keeps the live
    // connections; the share is attached again for this download.
    curl_easy_reset(handle);
    DownloadSession* session = current();
    if (session != nullptr && session->share != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, session->share);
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

void DownloadSession::lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<DownloadSession*>(user)->locks[data].lock();
}

void DownloadSession::unlock(CURL*, curl_lock_data data, void* user)
{
    static_cast<DownloadSession*>(user)->locks[data].unlock();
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
