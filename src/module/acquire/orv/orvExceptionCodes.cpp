#include "orvExceptionCodes.hpp"

#include "acquireStrings.hpp"
#include "orvl/ORVException.hpp"
#include "codeMapping.hpp"

namespace Korvex {
namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The library's texts, looked up once per process.
const std::string& createDirFailedText()
{
    // C++11 runs this initialisation once even when several threads arrive together; the others
    // wait for it.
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
    ClientFailure failure;
    failure.createDirFailed = contains(text, createDirFailedText());
    failure.updateNotFound = contains(text, updateNotFoundText());
    failure.queryFailed = contains(text, STR_ERR_CONNECTIVITY_PATH) || contains(text, STR_ERR_WEB_SERVICE_CALL);
    failure.fileError = error.getMessage().getIdAsInt() == orvl::ORVMessage::CmnDownloadFileError;
    failure.certificateFailed = error.getMessage().getIdAsInt() == orvl::ORVMessage::CmnCertificateError;
    return clientFailureToRunResult(failure, runRules);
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

TransferFailureFacts orvFailureFacts(const orvl::ORVException& error)
{
    const orvl::TransferFacts& told = error.getTransferFacts();
    TransferFailureFacts facts;
    if (told.curlCode != 0 || told.cause == orvl::TransferFacts::Transfer) {
        facts = transferFailureFacts(told.curlCode, told.httpStatus, told.proxyStatus);
    }
    facts.httpStatus = told.httpStatus;
    facts.proxyStatus = told.proxyStatus;
    facts.tlsCheck = tlsCheckFailed(told.failedPeerCheck);
    switch (told.cause) {
    case orvl::TransferFacts::Timeout: facts.kind = FAILURE_TIMEOUT; break;
    case orvl::TransferFacts::Refused: facts.kind = FAILURE_REFUSED_SOURCE; break;
    case orvl::TransferFacts::Size: facts.kind = FAILURE_SIZE; break;
    case orvl::TransferFacts::Checksum: facts.kind = FAILURE_CHECKSUM; break;
    case orvl::TransferFacts::Store:
        facts.kind = FAILURE_STORE;
        facts.systemError = told.systemError;
        break;
    default: break;
    }
    if (facts.kind == FAILURE_NONE) {
        facts.kind = FAILURE_OTHER;
    }
    return facts;
}

}  // namespace Korvex
