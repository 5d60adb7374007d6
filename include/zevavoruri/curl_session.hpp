#pragma once

// One libcurl easy handle with the options remote file operations need: URL,
// credentials, proxy, TLS leniency, FTP and SFTP quote commands, streams and
// progress. Refused options are logged, each transfer gets a low-speed limit,
// and libcurl's error text of the last transfer is kept.
//
// Results: 0 success, libcurl's own code (CURLcode) on a libcurl failure, 2
// when there is no handle or a required argument is null.

#include <curl/curl.h>

#include <cstdio>
#include <iosfwd>
#include <string>

#include "zevavoruriExport.hpp"

class ZEVAVORURI_API curl_session {
public:
    // (download total, downloaded, upload total, uploaded, failed)
    typedef void (*ProgressFunction)(long long, long long, long long, long long, bool);

    curl_session();
    // Not virtual: sessions are not deleted through a base pointer.
    ~curl_session();
    curl_session(const curl_session&) = delete;
    curl_session& operator=(const curl_session&) = delete;

    int Init();
    // Every option back to libcurl's default; the quote list, the progress
    // callback, the known-hosts file and the error buffer stay.
    void Reset();

    int SetURL(const char* url);
    int SetNoProxy();
    int SetProxy(const char* proxy, const char* user, const char* password);
    int SetUsrPsw(const char* user, const char* password);
    int SetProxyType(long type);
    int SetAuthType(long types);
    int SetVerbose();
    int SetInSecure();
    int SetOption(CURLoption option, long value, const char* name);
    int SetHeaders(curl_slist* headers);
    int SetEPSVMMode();
    int SetSizeQuote();
    // Key pair for SSH public-key login (CURLOPT_SSH_PRIVATE_KEYFILE and, when
    // not null, CURLOPT_SSH_PUBLIC_KEYFILE).
    int SetSshKeyFiles(const char* privateKey, const char* publicKey);

    // SFTP and SCP servers are checked against this known-hosts file (null:
    // the user's ~/.ssh/known_hosts). Kept across Reset. An unknown host, a
    // changed key or a missing file fail the transfer with
    // CURLE_PEER_FAILED_VERIFICATION.
    void SetKnownHostsFile(const char* path);
    std::string GetKnownHostsFile() const;
    // The SSH server's host key when the last transfer refused it, as its
    // type and SHA256 fingerprint ("ssh-ed25519 SHA256:..."); empty when no
    // key was refused.
    std::string GetRejectedHostKey() const { return m_rejectedHostKey; }
    // True when that refusal was of a key other than the one the
    // known-hosts file names for the host (a changed key), false when the
    // file names none (an unknown host).
    bool RejectedHostKeyChanged() const { return m_hostKeyChanged; }

    int SetQuote(const char* command);
    int SetPostQuote(const char* command);
    int SetRenameQuote(const char* command);
    void FreeQuote();

    void SetProgressCallback(ProgressFunction function);
    int set_progress_callback_options();
    static int CurlProgressCallback(void* session, curl_off_t dltotal, curl_off_t dlnow,
                                    curl_off_t ultotal, curl_off_t ulnow);

    int SetOutputStream(std::ostream* out);
    int SetInputStream(FILE* file);
    int SetInputStream(std::istream* in);
    int Download(std::ostream* out);
    int Upload(FILE* file);
    int Upload(std::istream* in);

    // Options of every transfer, set after the caller's: the low-speed limit
    // (slower than 30 bytes per second for 60 seconds aborts). A subclass may
    // set its own transfer options here.
    virtual int PrePerform();
    int Perform();
    int Perform(const char* url, unsigned int size, std::istream* in);

    // Content length of the last transfer; -1 when unknown.
    long long GetSize();
    std::string escapeStr(const char* text);

    // libcurl's error text of the last failed transfer.
    const char* GetErrorBuffer() const { return m_errorBuffer; }
    // The last response's status (HTTP, FTP or SFTP as libcurl reports it);
    // 0 when there is none.
    long GetResponseCode() const;

protected:
    // For subclasses that set further options in PrePerform; null before a
    // successful Init.
    CURL* GetCurlHandle() const { return m_handle; }

private:
    int set_option(CURLoption option, long value, const char* name);
    int set_option_str(CURLoption option, const char* value, const char* name);
    int set_option_ptr(CURLoption option, void* value, const char* name);
    int appendQuote(const char* command);
    int registerQuote(CURLoption option, const char* failure);
    int applyHostKeyCheck();
    static int HostKeyDecision(CURL* handle, const curl_khkey* known, const curl_khkey* found,
                               enum curl_khmatch match, void* session);
    int runTransfer();
    void reportFailure(int result);

    CURL* m_handle;
    curl_slist* m_quoteList;
    ProgressFunction m_progress;
    char m_errorBuffer[CURL_ERROR_SIZE > 1024 ? CURL_ERROR_SIZE : 1024];
    std::string m_knownHosts;
    std::string m_rejectedHostKey;
    bool m_hostKeyChanged;
};
