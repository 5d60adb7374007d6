#pragma once

// Owners of the libcurl handles and lists of the file-transfer classes, so
// that every path out of an operation releases them.

#include <curl/curl.h>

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

}  // namespace zvfile
