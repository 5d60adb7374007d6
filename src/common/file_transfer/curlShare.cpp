#include "curlShare.hpp"

#include "curlSetup.hpp"

namespace zvfile {

LockedShare::LockedShare() : share(newShareHandle())
{
    if (!share) {
        return;
    }
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &LockedShare::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &LockedShare::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

void LockedShare::attach(CURL* handle) const
{
    if (share) {
        curl_easy_setopt(handle, CURLOPT_SHARE, share.get());
    }
}

void LockedShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<LockedShare*>(user)->locks[data].lock();
}

void LockedShare::unlock(CURL*, curl_lock_data data, void* user)
{
    static_cast<LockedShare*>(user)->locks[data].unlock();
}

}  // namespace zvfile
