#include "orvExceptionCodes.hpp"

#include "acquireStrings.hpp"
#include "orvl/ORVException.hpp"
#include "resultCodes.hpp"

namespace Korvex {
namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The library's texts, looked up once per process.
const std::string& createDirFailedText()
{
    static const std::string text = orvl::ORVMessage::getString("createDirFailed");
    return text;
}

const std::string& updateNotFoundText()
{
    static const std::string text = orvl::ORVMessage::getString("Upd.UpdateNotFound");
    return text;
}

const std::string& downloadFileErrorText()
{
    static const std::string text = orvl::ORVMessage::getString("Cmn.DownloadFileError");
    return text;
}

const std::string& downloadTimeoutText()
{
    static const std::string text = orvl::ORVMessage::getString("Cmn.DownloadTimeout");
    return text;
}

int failureCode(const orvl::ORVException& error, bool runRules)
{
    const std::string& text = error.getText();
    int code = RUN_DOWNLOAD_FAILED;
    if (contains(text, createDirFailedText())) {
        code = RUN_CREATE_DIR_FAILED;
    }
    if (runRules && contains(text, updateNotFoundText())) {
        code = RUN_NO_APPLICABLE_UPDATES;
    }
    if (contains(text, STR_ERR_CONNECTIVITY_PATH) || contains(text, STR_ERR_WEB_SERVICE_CALL)) {
        code = RUN_QUERY_FAILED;
    }
    if (error.getMessage().getIdAsInt() == orvl::ORVMessage::CmnDownloadFileError) {
        code = RUN_FILE_ERROR;
    }
    return code;
}

}  // namespace

int orvRunFailureCode(const orvl::ORVException& error)
{
    return failureCode(error, true);
}

int orvDownloadFailureCode(const orvl::ORVException& error)
{
    return failureCode(error, false);
}

bool isOrvTransferFailure(const std::string& text)
{
    return contains(text, downloadFileErrorText()) || contains(text, downloadTimeoutText());
}

}  // namespace Korvex
