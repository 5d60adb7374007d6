#pragma once

// Owners of libcurl handles, share objects, lists and texts, so that every
// path out of a transfer releases them.

#include <curl/curl.h>

#include <initializer_list>
#include <memory>

namespace zvfile {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
typedef std::unique_ptr<CURL, EasyCleanup> EasyHandle;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
typedef std::unique_ptr<curl_slist, SlistFree> StringList;

struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
typedef std::unique_ptr<CURLSH, ShareCleanup> ShareHandle;

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
typedef std::unique_ptr<char, CurlFree> CurlText;

// Appends one entry; on an allocation failure the list stays as it was and
// false is returned.
inline bool appendTo(StringList& list, const char* entry)
{
    curl_slist* head = curl_slist_append(list.get(), entry);
    if (head == nullptr) {
        return false;
    }
    list.release();
    list.reset(head);
    return true;
}

// A list of the given entries; null when one could not be allocated.
inline StringList makeHeaderList(std::initializer_list<const char*> entries)
{
    StringList list;
    for (const char* entry : entries) {
        if (!appendTo(list, entry)) {
            return StringList();
        }
    }
    return list;
}

}  // namespace zvfile
