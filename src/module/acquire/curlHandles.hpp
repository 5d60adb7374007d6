#pragma once

// Owning wrappers for the libcurl handles of the Quillon transfers.

#include <curl/curl.h>

#include <initializer_list>
#include <memory>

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

// The easy handle one package download runs on. Each download gets a fresh
// handle that is released afterwards; a worker's kept handle (reset before
// use) can be lent through this type instead, leaving the option code as is.
class DownloadHandle {
public:
    DownloadHandle() : handle(curl_easy_init()) {}

    CURL* get() const { return handle.get(); }
    explicit operator bool() const { return handle != nullptr; }

private:
    CurlEasyPtr handle;
};
