/*
 * Turns message keys into numeric ids and English texts, and carries a message, a failure text and
 * the transfer's facts in one exception. Both lookups go through find() over one constant table,
 * so a key's id and text come from the same row. An unknown key is no error: its text is the key
 * itself and its id is UnknownMessage.
 */
#include "orvl/ORVException.hpp"

#include <chrono>
#include <thread>

namespace orvl {
namespace {

struct KnownMessage {
    const char* key;
    int id;
    const char* text;
};

const KnownMessage kMessages[] = {
    {"Cmn.DownloadFileError", ORVMessage::CmnDownloadFileError, "Error downloading file"},
    {"Cmn.DownloadTimeout", ORVMessage::CmnDownloadTimeout, "Timed out downloading file"},
    {"createDirFailed", ORVMessage::CmnCreateDirFailed, "Failed to create directory"},
    {"Cmn.ConnectivityError", ORVMessage::CmnConnectivityError, "Error preparing connectivity path"},
    {"Cmn.ServiceCallError", ORVMessage::CmnServiceCallError, "Error preparing web service call"},
    {"Cmn.WriteFileError", ORVMessage::CmnWriteFileError, "Error writing file"},
    {"Cmn.CertificateError", ORVMessage::CmnCertificateError, "The server's certificate could not be verified"},
    {"Upd.UpdateNotFound", ORVMessage::UpdUpdateNotFound, "The requested update was not found"},
};

// Exact, case-sensitive match. The row found has static storage, so the pointer stays valid; null
// means the key is not in the table.
const KnownMessage* find(const std::string& key)
{
    for (const KnownMessage& message : kMessages) {
        if (key == message.key) {
            return &message;
        }
    }
    return nullptr;
}

}  // namespace

ORVMessage::ORVMessage() : id(UnknownMessage) {}

ORVMessage::ORVMessage(const std::string& key_) : key(key_), id(idOf(key_)) {}

std::string ORVMessage::getString(const std::string& key)
{
    const KnownMessage* message = find(key);
    return message != nullptr ? std::string(message->text) : key;
}

int ORVMessage::idOf(const std::string& key)
{
    const KnownMessage* message = find(key);
    return message != nullptr ? message->id : UnknownMessage;
}

// The base class gets the same text, so what() and the text member agree.
ORVException::ORVException(const std::string& text_, const ORVMessage& message_, const TransferFacts& facts_)
    : std::runtime_error(text_), text(text_), message(message_), facts(facts_)
{
}

void orvsleep(unsigned seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace orvl
