#pragma once

// Owning wrappers for the libcurl handles of the Quillon transfers.

#include <curl/curl.h>

#include <initializer_list>
#include <memory>

#include "downloadSession.hpp"

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
typedef std::unique_ptr<CURL, CurlEasyCleanup> CurlEasyPtr;

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
typedef std::unique_ptr<curl_slist, CurlSlistFree> CurlSlistPtr;

// A header list of the given entries; null when one could not be allocated.
inline CurlSlistPtr makeHeaderList(std::initializer_list<const char*> entries)
{
    CurlSlistPtr list;
    for (const char* entry : entries) {
        curl_slist* head = curl_slist_append(list.get(), entry);
        if (head == nullptr) {
            return CurlSlistPtr();
        }
        list.release();
        list.reset(head);
    }
    return list;
}

// The easy handle one package download runs on: the handle a worker keeps
// for its slot when one is lent to the thread (reset before use, so that its
// connections survive but no option of the last download does), else a
// fresh handle released afterwards.
class DownloadHandle {
public:
    DownloadHandle() : borrowed(Korvex::LentDownloadHandle::current())
    {
        if (borrowed != nullptr) {
            Korvex::DownloadSession::prepareForReuse(borrowed);
        } else {
            handle.reset(curl_easy_init());
        }
    }

    CURL* get() const { return borrowed != nullptr ? borrowed : handle.get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    CURL* borrowed;
    CurlEasyPtr handle;
};
