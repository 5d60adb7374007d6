#include "curl_session.hpp"
#include "filetransfer_util.hpp"

#include "Log.hpp"
#include "curlSetup.hpp"
#include "curlText.hpp"
#include "hostKeyText.hpp"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <pwd.h>
#include <unistd.h>

// Header callback of size queries: the headers are of no interest.
size_t get_size_struct(void* data, size_t size, size_t count, void* user)
{
    (void)data;
    (void)user;
    return size * count;
}

namespace {

const char* const MASKED = "******";

size_t streamReader(char* buffer, size_t size, size_t count, void* user)
{
    std::istream* in = static_cast<std::istream*>(user);
    if (in == nullptr) {
        // Larger than asked: libcurl fails the transfer.
        return std::numeric_limits<size_t>::max();
    }
    if (in->bad() || in->eof() || in->fail()) {
        return 0;
    }
    in->read(buffer, static_cast<std::streamsize>(size * count));
    return static_cast<size_t>(in->gcount());
}

size_t streamWriter(char* data, size_t size, size_t count, void* user)
{
    std::ostream* out = static_cast<std::ostream*>(user);
    if (out == nullptr) {
        return std::numeric_limits<size_t>::max();
    }
    // A stream that did not take the bytes (a full disk, a bound) ends the
    // transfer as a write error: the caller must not take it for whole. The
    // null stream is meant to drop everything.
    if (!out->write(data, static_cast<std::streamsize>(size * count)) &&
        dynamic_cast<FileTransferUtil::NullOutPutStream*>(out) == nullptr) {
        return 0;
    }
    return size * count;
}

// What libcurl's default reader does.
size_t fileReader(char* buffer, size_t size, size_t count, void* user)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(user));
}

const char* keyTypeName(enum curl_khtype type)
{
    switch (type) {
    case CURLKHTYPE_RSA1: return "rsa1";
    case CURLKHTYPE_RSA: return "ssh-rsa";
    case CURLKHTYPE_DSS: return "ssh-dss";
    case CURLKHTYPE_ECDSA: return "ecdsa-sha2-nistp256";
    case CURLKHTYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
    }
}

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

bool isCredentialOption(CURLoption option)
{
    return option == CURLOPT_USERPWD || option == CURLOPT_PROXYUSERPWD;
}

std::string credentials(const char* user, const char* password)
{
    std::string text = user;
    if (password != nullptr) {
        text += ':';
        text += password;
    }
    return text;
}

// Overwrites a copy of a secret before its memory is given back.
void wipe(std::string& secret)
{
    volatile char* bytes = &secret[0];
    for (std::string::size_type i = 0; i < secret.size(); ++i) {
        bytes[i] = '\0';
    }
    secret.clear();
}

}  // namespace

curl_session::curl_session()
    : m_handle(nullptr), m_quoteList(nullptr), m_progress(nullptr), m_hostKeyChanged(false)
{
    std::memset(m_errorBuffer, 0, sizeof m_errorBuffer);
}

curl_session::~curl_session()
{
    FreeQuote();
    if (m_handle != nullptr) {
        curl_easy_cleanup(m_handle);
    }
}

int curl_session::Init()
{
    if (m_handle == nullptr) {
        m_handle = zvfile::newEasyHandle().release();
    }
    return m_handle != nullptr ? 0 : 2;
}

void curl_session::Reset()
{
    if (m_handle != nullptr) {
        curl_easy_reset(m_handle);
    }
}

// ---------------------------------------------------------------- options

int curl_session::set_option(CURLoption option, long value, const char* name)
{
    if (m_handle == nullptr) {
        KLOG(1) << "curl handle pointer is null";
        return 2;
    }
    const CURLcode result = curl_easy_setopt(m_handle, option, value);
    if (result != CURLE_OK) {
        KLOG(2) << "Set curl option failed. option: " << name << " value: " << value;
    }
    return result;
}

int curl_session::set_option_str(CURLoption option, const char* value, const char* name)
{
    if (m_handle == nullptr) {
        KLOG(1) << "curl handle pointer is null";
        return 2;
    }
    const CURLcode result = curl_easy_setopt(m_handle, option, value);
    if (result != CURLE_OK) {
        // Credentials never reach a log line; URLs and proxy addresses may
        // carry a password in their user information.
        KLOG(2) << "Set curl option failed. option: " << name << " value: "
                << (isCredentialOption(option) ? std::string(MASKED)
                                               : zvfile::maskUrlPassword(value != nullptr ? value : ""));
    }
    return result;
}

int curl_session::set_option_ptr(CURLoption option, void* value, const char* name)
{
    if (m_handle == nullptr) {
        KLOG(1) << "curl handle pointer is null";
        return 2;
    }
    const CURLcode result = curl_easy_setopt(m_handle, option, value);
    if (result != CURLE_OK) {
        KLOG(2) << "Set curl option failed. option: " << name;
    }
    return result;
}

int curl_session::SetURL(const char* url)
{
    return set_option_str(CURLOPT_URL, url, "CURLOPT_URL");
}

// An empty no-proxy list exempts no host, so libcurl would still go through
// a proxy set earlier or taken from the environment. An empty proxy turns
// off one set on the handle and "*" exempts every host from the
// environment's.
int curl_session::SetNoProxy()
{
    const int cleared = set_option_str(CURLOPT_PROXY, "", "CURLOPT_PROXY");
    const int exempted = set_option_str(CURLOPT_NOPROXY, "*", "CURLOPT_NOPROXY");
    return cleared != 0 ? cleared : exempted;
}

int curl_session::SetProxy(const char* proxy, const char* user, const char* password)
{
    const int result = set_option_str(CURLOPT_PROXY, proxy, "CURLOPT_PROXY");
    if (result != 0 || user == nullptr) {
        return result;
    }
    std::string pair = credentials(user, password);
    const int credentialResult = set_option_str(CURLOPT_PROXYUSERPWD, pair.c_str(), "CURLOPT_PROXYUSERPWD");
    wipe(pair);
    return credentialResult;
}

int curl_session::SetUsrPsw(const char* user, const char* password)
{
    if (user == nullptr) {
        return 2;
    }
    std::string pair = credentials(user, password);
    const int result = set_option_str(CURLOPT_USERPWD, pair.c_str(), "CURLOPT_USERPWD");
    wipe(pair);
    return result;
}

int curl_session::SetProxyType(long type)
{
    return set_option(CURLOPT_PROXYTYPE, type, "CURLOPT_PROXYTYPE");
}

int curl_session::SetAuthType(long types)
{
    return set_option(CURLOPT_SSH_AUTH_TYPES, types, "CURLOPT_SSH_AUTH_TYPES");
}

int curl_session::SetVerbose()
{
    return set_option(CURLOPT_VERBOSE, 1L, "CURLOPT_VERBOSE");
}

int curl_session::SetInSecure()
{
    set_option(CURLOPT_SSL_VERIFYPEER, 0L, "CURLOPT_SSL_VERIFYPEER");
    return set_option(CURLOPT_SSL_VERIFYHOST, 1L, "CURLOPT_SSL_VERIFYHOST");
}

int curl_session::SetOption(CURLoption option, long value, const char* name)
{
    return set_option(option, value, name != nullptr ? name : "");
}

int curl_session::SetHeaders(curl_slist* headers)
{
    if (m_handle == nullptr) {
        KLOG(1) << "curl handle pointer is null";
        return 2;
    }
    const CURLcode result = curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
    if (result != CURLE_OK) {
        KLOG(2) << "Set CURLOPT_HTTPHEADER failed";
    }
    return result;
}

int curl_session::SetEPSVMMode()
{
    if (m_handle == nullptr) {
        return 2;
    }
    curl_easy_setopt(m_handle, CURLOPT_FTP_USE_EPSV, 0L);
    return curl_easy_setopt(m_handle, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
}

int curl_session::SetSizeQuote()
{
    if (m_handle == nullptr) {
        return 2;
    }
    curl_easy_setopt(m_handle, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L);
    return curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, get_size_struct);
}

int curl_session::SetSshKeyFiles(const char* privateKey, const char* publicKey)
{
    if (privateKey == nullptr) {
        return 2;
    }
    const int result = set_option_str(CURLOPT_SSH_PRIVATE_KEYFILE, privateKey, "CURLOPT_SSH_PRIVATE_KEYFILE");
    if (result != 0 || publicKey == nullptr) {
        return result;
    }
    return set_option_str(CURLOPT_SSH_PUBLIC_KEYFILE, publicKey, "CURLOPT_SSH_PUBLIC_KEYFILE");
}

void curl_session::SetKnownHostsFile(const char* path)
{
    m_knownHosts = path != nullptr ? path : "";
}

std::string curl_session::GetKnownHostsFile() const
{
    if (!m_knownHosts.empty()) {
        return m_knownHosts;
    }
    return homeDirectory() + "/.ssh/known_hosts";
}

// ------------------------------------------------------------------ quotes

int curl_session::appendQuote(const char* command)
{
    if (command == nullptr || m_handle == nullptr) {
        return 2;
    }
    curl_slist* head = curl_slist_append(m_quoteList, command);
    if (head == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    m_quoteList = head;
    return 0;
}

int curl_session::registerQuote(CURLoption option, const char* failure)
{
    const CURLcode result = curl_easy_setopt(m_handle, option, m_quoteList);
    if (result != CURLE_OK) {
        KLOG(1) << failure;
    }
    return result;
}

int curl_session::SetQuote(const char* command)
{
    const int appended = appendQuote(command);
    if (appended != 0) {
        return appended;
    }
    return registerQuote(CURLOPT_QUOTE, "Set curl option [CURLOPT_QUOTE] failed");
}

int curl_session::SetPostQuote(const char* command)
{
    const int appended = appendQuote(command);
    if (appended != 0) {
        return appended;
    }
    return registerQuote(CURLOPT_POSTQUOTE, "Set curl option [CURLOPT_POSTQUOTE] failed");
}

int curl_session::SetRenameQuote(const char* command)
{
    const int appended = appendQuote(command);
    if (appended != 0) {
        return appended;
    }
    if (curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L) != CURLE_OK) {
        KLOG(1) << "Set curl option [CURLOPT_NOBODY] failed";
    }
    return registerQuote(CURLOPT_QUOTE, "Set curl option [CURLOPT_QUOTE] failed");
}

void curl_session::FreeQuote()
{
    if (m_quoteList != nullptr) {
        curl_slist_free_all(m_quoteList);
        m_quoteList = nullptr;
    }
}

// ---------------------------------------------------------------- progress

void curl_session::SetProgressCallback(ProgressFunction function)
{
    m_progress = function;
}

int curl_session::set_progress_callback_options()
{
    if (m_progress == nullptr) {
        return set_option(CURLOPT_NOPROGRESS, 1L, "CURLOPT_NOPROGRESS");
    }
    set_option(CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS");
    set_option_ptr(CURLOPT_XFERINFODATA, this, "CURLOPT_XFERINFODATA");
    if (m_handle == nullptr) {
        return 2;
    }
    return curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &curl_session::CurlProgressCallback);
}

int curl_session::CurlProgressCallback(void* session, curl_off_t dltotal, curl_off_t dlnow,
                                       curl_off_t ultotal, curl_off_t ulnow)
{
    curl_session* self = static_cast<curl_session*>(session);
    if (self != nullptr && self->m_progress != nullptr) {
        self->m_progress(dltotal, dlnow, ultotal, ulnow, false);
    }
    return 0;
}

void curl_session::reportFailure(int result)
{
    if (result != 0 && m_progress != nullptr) {
        m_progress(0, 0, 0, 0, true);
    }
}

// ----------------------------------------------------------------- streams

int curl_session::SetOutputStream(std::ostream* out)
{
    if (m_handle == nullptr) {
        return 2;
    }
    CURLcode result = curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, streamWriter);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, out);
    }
    const int progress = set_progress_callback_options();
    if (progress != 0) {
        KLOG(1) << "set progress callback options failed. RC:" << progress;
    }
    return result != CURLE_OK ? static_cast<int>(result) : progress;
}

int curl_session::SetInputStream(FILE* file)
{
    if (m_handle == nullptr || file == nullptr) {
        return 2;
    }
    curl_easy_setopt(m_handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, fileReader);
    curl_easy_setopt(m_handle, CURLOPT_READDATA, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    CURLcode result = curl_easy_setopt(m_handle, CURLOPT_INFILESIZE_LARGE,
                                       static_cast<curl_off_t>(size < 0 ? -1 : size));
    std::fseek(file, 0, SEEK_SET);
    const int progress = set_progress_callback_options();
    if (progress != 0) {
        KLOG(1) << "set progress callback options failed. RC:" << progress;
    }
    return result != CURLE_OK ? static_cast<int>(result) : progress;
}

int curl_session::SetInputStream(std::istream* in)
{
    if (m_handle == nullptr || in == nullptr) {
        return 2;
    }
    curl_easy_setopt(m_handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, streamReader);
    curl_easy_setopt(m_handle, CURLOPT_READDATA, in);
    in->seekg(0, std::ios::end);
    const std::streamoff size = in->tellg();
    // A stream that cannot seek is sent to its end with the length unknown;
    // its failed seek must not read as the end of the data.
    in->clear();
    in->seekg(0, std::ios::beg);
    in->clear();
    CURLcode result = curl_easy_setopt(m_handle, CURLOPT_INFILESIZE_LARGE,
                                       static_cast<curl_off_t>(size < 0 ? -1 : size));
    const int progress = set_progress_callback_options();
    if (progress != 0) {
        KLOG(1) << "set progress callback options failed. RC:" << progress;
    }
    return result != CURLE_OK ? static_cast<int>(result) : progress;
}

int curl_session::Download(std::ostream* out)
{
    // Without our writer libcurl would write the body to standard output.
    int result = SetOutputStream(out);
    if (result == 0) {
        result = Perform();
    }
    reportFailure(result);
    return result;
}

int curl_session::Upload(FILE* file)
{
    int result = SetInputStream(file);
    if (result == 0) {
        result = Perform();
    }
    reportFailure(result);
    return result;
}

int curl_session::Upload(std::istream* in)
{
    int result = SetInputStream(in);
    if (result == 0) {
        result = Perform();
    }
    reportFailure(result);
    return result;
}

// --------------------------------------------------------------- transfers

int curl_session::PrePerform()
{
    set_option(CURLOPT_LOW_SPEED_TIME, 60L, "CURLOPT_LOW_SPEED_TIME");
    return set_option(CURLOPT_LOW_SPEED_LIMIT, 30L, "CURLOPT_LOW_SPEED_LIMIT");
}

// Only a key found in the known-hosts file and equal to the server's passes;
// libcurl would otherwise accept any key. A refused key is kept, so that the
// caller can show the user what to check.
int curl_session::HostKeyDecision(CURL*, const curl_khkey*, const curl_khkey* found, enum curl_khmatch match,
                                   void* session)
{
    if (match == CURLKHMATCH_OK) {
        return CURLKHSTAT_FINE;
    }
    curl_session* self = static_cast<curl_session*>(session);
    if (self != nullptr && found != nullptr && found->key != nullptr) {
        self->m_rejectedHostKey =
            std::string(keyTypeName(found->keytype)) + " " + zvfile::hostKeyFingerprint(found->key, found->len);
        self->m_hostKeyChanged = match == CURLKHMATCH_MISMATCH;
    }
    return CURLKHSTAT_REJECT;
}

int curl_session::applyHostKeyCheck()
{
    // With a key function libcurl also refuses a server when the file is
    // missing: no key can then match.
    m_rejectedHostKey.clear();
    m_hostKeyChanged = false;
    const std::string file = GetKnownHostsFile();
    CURLcode result = curl_easy_setopt(m_handle, CURLOPT_SSH_KNOWNHOSTS, file.c_str());
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_handle, CURLOPT_SSH_KEYFUNCTION, &curl_session::HostKeyDecision);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_handle, CURLOPT_SSH_KEYDATA, this);
    }
    if (result != CURLE_OK) {
        KLOG(2) << "Set curl option failed. option: CURLOPT_SSH_KNOWNHOSTS value: " << file;
    }
    return result;
}

int curl_session::runTransfer()
{
    int result = applyHostKeyCheck();
    if (result == 0) {
        result = curl_easy_perform(m_handle);
    }
    if (result != 0) {
        // libcurl leaves the buffer empty for some failures (a rejected host
        // key); its text for the code says what went wrong.
        if (m_errorBuffer[0] == '\0') {
            std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s",
                          curl_easy_strerror(static_cast<CURLcode>(result)));
        }
        KLOG(1) << "Curl Perform failed. errmsg: " << zvfile::maskUrlPassword(m_errorBuffer);
    }
    return result;
}

int curl_session::Perform()
{
    if (m_handle == nullptr) {
        return 2;
    }
    const int prepared = PrePerform();
    if (prepared != 0) {
        return prepared;
    }
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    return runTransfer();
}

int curl_session::Perform(const char* url, unsigned int size, std::istream* in)
{
    if (m_handle == nullptr) {
        return 2;
    }
    const int prepared = PrePerform();
    if (prepared != 0) {
        return prepared;
    }
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    if (curl_easy_setopt(m_handle, CURLOPT_UPLOAD, 1L) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_UPLOAD.";
    }
    if (curl_easy_setopt(m_handle, CURLOPT_URL, url) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_URL.";
    }
    if (curl_easy_setopt(m_handle, CURLOPT_READDATA, in) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_READDATA.";
    }
    if (curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, streamReader) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_READFUNCTION.";
    }
    if (curl_easy_setopt(m_handle, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_FTP_CREATE_MISSING_DIRS.";
    }
    if (curl_easy_setopt(m_handle, CURLOPT_INFILESIZE, static_cast<long>(size)) != CURLE_OK) {
        KLOG(1) << "Failed to set option CURLOPT_INFILESIZE.";
    }
    return runTransfer();
}

long long curl_session::GetSize()
{
    long long size = -1;
    if (m_handle != nullptr) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
            size = length;
        }
    }
    KLOG(3) << "PayloadSize=" << size;
    return size;
}

long curl_session::GetResponseCode() const
{
    long status = 0;
    if (m_handle == nullptr || curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return status;
}

std::string curl_session::escapeStr(const char* text)
{
    if (text == nullptr) {
        return std::string();
    }
    return zvfile::percentEncode(text);
}
