#pragma once

// One downloadable file of a Quillon answer.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "acquireFacts.hpp"

class VarnelUpdateOrderContext;
namespace Korvex {
class DownloadSession;
namespace engine {
struct AttemptRequest;
}
}

// Set the first time a write of downloaded data comes up short; never cleared.
// From then on every download of the process fails at once.
extern std::atomic<bool> writeFailed;

// libcurl write callback; userdata is the open FILE*.
size_t package_write(char* data, size_t size, size_t count, void* userdata);

class VarnelUpdatePackage {
public:
    // The signature libcurl calls a write function with.
    typedef size_t (*WriteCallback)(char*, size_t, size_t, void*);

    VarnelUpdatePackage();
    ~VarnelUpdatePackage();

    std::int64_t getSize() const;
    int getErrorCode() const;
    bool isDownloadEnabled() const;
    bool isProtect() const;
    std::string getUpdateId() const;
    std::string getComponent() const;
    std::string getFileHash() const;
    std::string getDownloadFilename() const;
    std::string getDownloadPathname() const;
    std::string FileType() const;
    std::string getDescription() const;

    void setCompareSizeEnabled(bool value);
    void setFileURL(const std::string& value);
    void setDownloadFilename(const std::string& value);
    void setDownloadPathname(const std::string& value);

    // Fetches the file into downloadPathname/downloadFilename, on a handle
    // of its own: 0 or a package error code.
    int download(const VarnelUpdateOrderContext* context);
    // What a run's workers call: the same into the open file fd, from its
    // current offset, on the slot's handle of the run's session, so that its
    // connections serve the download; fd stays the caller's (not closed,
    // nothing removed on a failure).
    int downloadInto(const VarnelUpdateOrderContext* context, Korvex::DownloadSession* session, int slot, int fd);
    // One attempt into fd as the run's file step asks it: from an empty file,
    // or going on from request.offset bytes already in it.
    int downloadInto(const VarnelUpdateOrderContext* context, Korvex::DownloadSession* session, int slot, int fd,
                     const Korvex::engine::AttemptRequest& request);
    bool genfilehandler(FILE** out);
    int downloadimpl(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file);
    int downloadimpl(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file,
                     Korvex::DownloadSession* session, int slot);
    // SHA-1 of the bytes the last successful download wrote to the file,
    // taken as they passed; empty before one or when it could not be taken.
    std::string getReceivedSha1() const;
    // Why the last download failed, in words with its facts; empty after a
    // success. The last HTTP status it saw (0: none). The URL, masked.
    std::string getLastFailureText() const;
    long getLastHttpStatus() const;
    // The kind and codes of the last download's failure; kind
    // FAILURE_NONE after a success.
    const Korvex::TransferFailureFacts& getLastFailureFacts() const { return lastFailureFacts; }
    std::string getMaskedUrl() const;

    // What the last download's answer said, for the next attempt.
    struct LastAnswer {
        int curlCode = 0;
        std::string validator;  // strong ETag, else Last-Modified; empty: none
        long retryAfterSeconds = -1;
        bool rangeRefused = false;  // a resumed answer of another range
        bool cancelled = false;     // stopped by the run's cancel
    };
    const LastAnswer& getLastAnswer() const { return lastAnswer; }

private:
    friend class VarnelUpdateOrderContext;

    // Clears what the last download left; false (with its text) when an
    // earlier short write of the process forbids writing.
    bool startDownload();
    // downloadimpl into the opened stream, which it closes.
    int writeToStream(const VarnelUpdateOrderContext* context, FILE* opened, Korvex::DownloadSession* session,
                      int slot, const Korvex::engine::AttemptRequest* request);
    int transfer(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file,
                 Korvex::DownloadSession* session, int slot, const Korvex::engine::AttemptRequest* request);

    // Hands the context's preview account to the easy handle (a CURL*).
    void setPreviewAccount(void* curl, const VarnelUpdateOrderContext& context) const;

    std::int64_t size;
    std::string updateId;
    std::string component;
    std::string fileHash;
    std::string downloadFilename;
    std::string downloadPathname;
    bool downloadEnabled;
    bool compareSizeEnabled;
    int errorCode;
    std::string fileType;
    std::string description;
    std::string fileURL;
    bool protect;
    std::string receivedSha1;
    std::string lastFailureText;
    // The http:// URL the service named, when it was upgraded to https://.
    std::string upgradedFrom;
    long lastHttpStatus = 0;
    Korvex::TransferFailureFacts lastFailureFacts;
    int lastWriteError = 0;  // errno of a short write
    LastAnswer lastAnswer;
    // The masked URL, made once: facts name it for every file.
    mutable std::string maskedUrl;
};
