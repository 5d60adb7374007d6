#include "runResult.hpp"

#include <zevavoruri/zevavoruri.hpp>

namespace zvcli {
namespace {

struct ResultText {
    int code;
    const char* name;
    const char* meaning;
};

const ResultText kResults[] = {
    {Korvex::RUN_SUCCESS, "RUN_SUCCESS", "the acquisition succeeded"},
    {Korvex::RUN_FILE_ERROR, "RUN_FILE_ERROR", "a package file could not be stored"},
    {Korvex::RUN_CREATE_DIR_FAILED, "RUN_CREATE_DIR_FAILED", "a directory could not be created"},
    {Korvex::RUN_NO_APPLICABLE_UPDATES, "RUN_NO_APPLICABLE_UPDATES", "nothing applies to the target"},
    {Korvex::RUN_FIXID_NOT_FOUND, "RUN_FIXID_NOT_FOUND", "no package for the requested fix IDs"},
    {Korvex::RUN_DOWNLOAD_FAILED, "RUN_DOWNLOAD_FAILED", "downloads failed or the run broke off"},
    {Korvex::RUN_NOTHING_TO_ACQUIRE, "RUN_NOTHING_TO_ACQUIRE", "nothing to look up"},
    {Korvex::RUN_QUERY_FAILED, "RUN_QUERY_FAILED", "the service query failed"},
    {Korvex::RUN_SUCCESS_SOME_FIXIDS_MISSING, "RUN_SUCCESS_SOME_FIXIDS_MISSING",
     "success, but some requested fix IDs have no package"},
    {Korvex::RUN_CERTIFICATE_ERROR, "RUN_CERTIFICATE_ERROR", "a TLS certificate problem with the service"},
    {Korvex::RUN_CANCELLED, "RUN_CANCELLED", "the run was stopped before its end"},
};

// Null means no row matched, and each caller then supplies its own fallback text. A found row lies
// in static storage, so the strings handed out stay valid.
const ResultText* find(int code)
{
    for (const auto& r : kResults)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

const char* runResultName(int code)
{
    const ResultText* r = find(code);
    return r ? r->name : "UNKNOWN";
}

const char* runResultMeaning(int code)
{
    const ResultText* r = find(code);
    return r ? r->meaning : "a result code this tool does not know";
}

}  // namespace zvcli
