#pragma once

// Messages and the one exception type of the orv client library.

#include <stdexcept>
#include <string>

namespace orvl {

// A message of the library: a key, its numeric id and its text.
class ORVMessage {
public:
    // Message ids; unknown keys get UnknownMessage.
    static constexpr int UnknownMessage = 0;
    static constexpr int CmnDownloadFileError = 1001;
    static constexpr int CmnDownloadTimeout = 1002;
    static constexpr int CmnCreateDirFailed = 1003;
    static constexpr int CmnConnectivityError = 1004;
    static constexpr int CmnServiceCallError = 1005;
    // The bytes of a file could not be written (a full disk): another
    // attempt would fail the same way.
    static constexpr int CmnWriteFileError = 1006;
    // The catalog's server certificate was not accepted.
    static constexpr int CmnCertificateError = 1007;
    static constexpr int UpdUpdateNotFound = 2001;

    ORVMessage();
    explicit ORVMessage(const std::string& key);

    const std::string& getKey() const { return key; }
    int getIdAsInt() const { return id; }
    std::string getText() const { return getString(key); }

    // The text of a message key; the key itself when the library has none.
    static std::string getString(const std::string& key);
    // The id of a message key; UnknownMessage when the library has none.
    static int idOf(const std::string& key);

private:
    std::string key;
    int id;
};

// What the library knew of a failed file transfer beside its words: why,
// and libcurl's codes where the transfer was one of libcurl.
struct TransferFacts {
    enum Cause { Unknown, Transfer, Timeout, Refused, Size, Checksum, Store };
    Cause cause = Unknown;
    int curlCode = 0;      // CURLcode; 0: none
    long httpStatus = 0;   // the server's last status; 0: none
    long proxyStatus = 0;  // the proxy's answer to the tunnel request; 0: none
    // Extension of this library: after a failed peer verification, which
    // check failed (0 unknown, 1 the chain, 2 the host name).
    int failedPeerCheck = 0;
    int systemError = 0;   // errno of a file that could not be written (Store); 0: none
    // Extensions of this library: the validator of the last answer (to go
    // on from with DownloadResume), and whether a request for the rest of
    // the file was answered with another range.
    std::string validator;
    bool rangeRefused = false;
};

class ORVException : public std::runtime_error {
public:
    ORVException(const std::string& text, const ORVMessage& message, const TransferFacts& facts = TransferFacts());

    const std::string& getText() const { return text; }
    const ORVMessage& getMessage() const { return message; }
    const TransferFacts& getTransferFacts() const { return facts; }

private:
    std::string text;
    ORVMessage message;
    TransferFacts facts;
};

// Waits the given number of seconds.
void orvsleep(unsigned seconds);

}  // namespace orvl
