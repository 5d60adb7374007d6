/*
 * Gives the readable text for a package error code by looking it up in a constant table, with a
 * general text for codes the table lacks.
 */
#include "resultCodes.hpp"

#include <map>

#include "Log.hpp"

namespace Korvex {
namespace {

// The reference stays valid until the program's static objects are destroyed, so callers need not
// copy the map.
const std::map<int, std::string>& errorTexts()
{
    // Built once, on first use; a function-local static is safe against
    // concurrent first calls from several workers.
    static const std::map<int, std::string> texts = {
        {ERR_MULTIPLE, "Multiple error"},
        {ERR_SUCCESS, "Success"},
        {ERR_UNSUPPORTED_PROTOCOL, "Unsupported protocol"},
        {ERR_CONNECT, "Connect error"},
        {ERR_HTTP_RETURN, "HTTP return error"},
        {ERR_READ_LOCAL_FILE, "Read local file error"},
        {ERR_UNKNOWN_CONNECTION, "Unknown connection error"},
        {ERR_INIT_CURL, "Init cURL error"},
        {ERR_GENERATE_FILE, "Generate file error"},
        {ERR_WRITE_JSON, "Write Json error"},
        {ERR_READ_JSON, "Read Json error"},
        {ERR_QUERY_RESULT_CODE, "Query ResultCode error"},
        {ERR_NO_PACKAGE_FOR_SOME_FIXIDS, "No Package for some FIXIDS"},
        {ERR_SSL_CA_CERTIFICATES, "SSL CA certificates error"},
        {ERR_TIMEOUT, "Timeout"},
        {ERR_DOWNLOAD_FILE, "Download file error"},
        {ERR_FILE_NAME_CONFLICT, "File name conflict"},
        {ERR_CHECKSUM_MISMATCH, "Checksum mismatch"},
    };
    return texts;
}

}  // namespace

std::string getErrMsginXml(int errCode)
{
    KLOG(4) << "getErrMsginXml() with errCode = " << errCode;
    const std::map<int, std::string>& texts = errorTexts();
    // find() is needed because operator[] would insert missing codes and does not exist for a
    // const map.
    std::map<int, std::string>::const_iterator found = texts.find(errCode);
    // A code without an entry gives "Unknown error", which is distinct from the "Unknown
    // connection error" of ERR_UNKNOWN_CONNECTION. The text is returned as a copy.
    return found != texts.end() ? found->second : std::string("Unknown error");
}

}  // namespace Korvex
