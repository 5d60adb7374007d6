#pragma once

// Operations on files and directories named by a URL on a remote server:
// create a directory, delete a file or a directory, rename a file, read a
// file's size, list a directory, test whether a file exists.
//
//   RemoteFileOpt      one curl_session; SFTP quote commands ("mkdir ",
//                      "rm ", "rmdir ", "rename "); size, existence and
//                      listing for any protocol libcurl speaks
//   HttpFileOperator,  HEAD, DELETE and MOVE on a fresh handle per call
//   HttpsFileOperator
//   FtpFileOperator    FTP commands ("DELE ", "RMD ", "CWD ", "RNFR ",
//                      "RNTO ") on a fresh handle per call
//
// Results: 0 success; otherwise a libcurl code (CURLcode), 1 (RemoteFileOpt:
// no list given, or no directory path in the URL), 2 (no libcurl handle), 3
// (CURLE_URL_MALFORMAT: a name holding CR, LF or NUL, refused before anything
// is sent) or 22 (HTTP: an unexpected status).

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "curl_session.hpp"
#include "zevavoruriExport.hpp"

class ZEVAVORURI_API RemoteFileOptInterface {
public:
    virtual ~RemoteFileOptInterface();
    virtual int CreateRemoteDirectory(const char* url);
    virtual int DeleteRemoteFile(const char* url);
    virtual int ChangeRemoteFile(const std::string& from, const std::string& to);
    virtual long GetRemoteFileSize(const char* url);
    virtual int DeleteRemoteFolder(const char* url);
    virtual int ListRemoteDir(const char* url, std::vector<std::string>* entries);
    virtual int ListRemoteDir(const std::string& url, std::vector<std::string>& entries);
    virtual bool CheckRemoteFileExist(const char* url);
    virtual bool CheckRemoteFileExistInsecure(const char* url);
    virtual std::string ConvertToCurlString(const std::string& text);
    virtual std::string GetCurlErrorMsg();
};

class ZEVAVORURI_API RemoteFileOpt : public RemoteFileOptInterface {
public:
    RemoteFileOpt();
    // Runs on the caller's session (a subclass with its own PrePerform, or
    // one given a known-hosts file), which stays the caller's and must
    // outlive this object: curl_session's destructor is not virtual, so a
    // subclass must not be deleted through it. Null makes a plain one.
    explicit RemoteFileOpt(curl_session* session);
    ~RemoteFileOpt() override;
    RemoteFileOpt(const RemoteFileOpt&) = delete;
    RemoteFileOpt& operator=(const RemoteFileOpt&) = delete;

    int CreateRemoteDirectory(const char* url) override;
    int DeleteRemoteFile(const char* url) override;
    int ChangeRemoteFile(const std::string& from, const std::string& to) override;
    long GetRemoteFileSize(const char* url) override;
    int DeleteRemoteFolder(const char* url) override;
    int ListRemoteDir(const char* url, std::vector<std::string>* entries) override;
    int ListRemoteDir(const std::string& url, std::vector<std::string>& entries) override;
    bool CheckRemoteFileExist(const char* url) override;
    bool CheckRemoteFileExistInsecure(const char* url) override;
    std::string ConvertToCurlString(const std::string& text) override;
    std::string GetCurlErrorMsg() override;

    // The session the operations run on (its known-hosts file and progress
    // callback survive the reset at the start of each operation).
    curl_session& Session() { return *m_session; }

private:
    int quotedTransfer(const std::string& command, bool rename, const char* failure);
    bool sizeQuery(const char* url, bool insecure, int* result);

    std::unique_ptr<curl_session> m_ownSession;  // null when the caller's is used
    curl_session* m_session;
};

// HttpsFileOperator behaves the same; TLS verification keeps libcurl's
// defaults (on).
class ZEVAVORURI_API HttpFileOperator : public RemoteFileOptInterface {
public:
    ~HttpFileOperator() override;
    int DeleteRemoteFile(const char* url) override;
    int ChangeRemoteFile(const std::string& from, const std::string& to) override;
    long GetRemoteFileSize(const char* url) override;
    int DeleteRemoteFolder(const char* url) override;
    bool CheckRemoteFileExist(const char* url) override;

    // WebDAV beyond the interface, each on a fresh handle as well.

    // One resource a PROPFIND named: its path, percent-escapes decoded and
    // without a trailing "/", and whether it is a collection (a directory).
    struct DavEntry {
        std::string path;
        bool collection;
    };
    // PROPFIND with Depth 0 (the resource itself) or 1 (a collection and its
    // members). 0, libcurl's code, 22 for a status other than 207 (status
    // tells which; 404 when there is nothing), 8 (CURLE_WEIRD_SERVER_REPLY)
    // for an answer that is no multistatus document.
    int FindResources(const std::string& url, int depth, std::vector<DavEntry>& entries, long* status);
    // MOVE with "Destination: " to. Unless overwrite, "Overwrite: F" asks
    // the server to keep an existing target: it then answers 412 and the
    // result is 22. status: the HTTP status answered, 0 when none.
    int MoveResource(const std::string& from, const std::string& to, bool overwrite, long* status);

protected:
    // Called on each fresh handle after the operation's own options; a
    // subclass adds credentials, a proxy or a CA file here. A non-zero result
    // ends the operation with that code.
    virtual int PrepareHandle(CURL* handle);
};

// The same operations over HTTPS, from one implementation.
class ZEVAVORURI_API HttpsFileOperator : public HttpFileOperator {
public:
    ~HttpsFileOperator() override;

protected:
    int PrepareHandle(CURL* handle) override;
};

class ZEVAVORURI_API FtpFileOperator : public RemoteFileOptInterface {
public:
    ~FtpFileOperator() override;
    int DeleteRemoteFile(const char* url) override;
    int ChangeRemoteFile(const std::string& from, const std::string& to) override;
    long GetRemoteFileSize(const char* url) override;
    int DeleteRemoteFolder(const char* url) override;
    bool CheckRemoteFileExist(const char* url) override;

protected:
    virtual int PrepareHandle(CURL* handle);
};
