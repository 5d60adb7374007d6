#include "remotefileopt.hpp"

#include "answerBound.hpp"

#include "Log.hpp"
#include "curlOwners.hpp"
#include "curlSetup.hpp"
#include "curlText.hpp"
#include "davMultistatus.hpp"
#include "filetransfer_util.hpp"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <sstream>

namespace {

// libcurl's mark in SFTP URLs for a path that starts at the login directory.
const std::string TILDE_PREFIX = "/~/";

// ------------------------------------------------------------ path texts

// A path as a log line shows it: in double quotes, with every double quote
// and ampersand inside preceded by an ampersand.
std::string quotedForLog(const std::string& path)
{
    // For reading only; commands are quoted by sftpArgument, which follows other rules. The path
    // a"b&c is shown as "a&"b&&c".
    std::string text = "\"";
    for (char c : path) {
        if (c == '"' || c == '&') {
            text += '&';
        }
        text += c;
    }
    return text + "\"";
}

// libcurl ends an unquoted SFTP quote argument at the first blank and reads
// one that begins with a quote character as quoted; such paths go in double
// quotes with '"' and '\' escaped. Inside quotes libcurl does not expand
// "/~/", so that prefix is written as the path relative to the login
// directory, which names the same file.
std::string sftpArgument(std::string path)
{
    // "/tmp/x" goes out unchanged, while "/~/my file" loses its prefix and becomes "my file" in
    // double quotes.
    if (path.find_first_of(" \t\"'\\") == std::string::npos) {
        return path;
    }
    if (path.compare(0, TILDE_PREFIX.size(), TILDE_PREFIX) == 0) {
        path.erase(0, TILDE_PREFIX.size());
    }
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The remote path of a URL, percent-escapes decoded as libcurl decodes the
// URL itself; with the tilde rule "/~/a/b" becomes "a/b". False for a path
// libcurl cannot decode or one holding a line break.
bool remotePath(const std::string& url, bool tildeRule, std::string& path)
{
    const std::string raw = FileTransferUtil::get_full_file_path_from_url(url.c_str());
    // The line break test needs the decoded text, because "%0A" becomes a line break only by
    // decoding. On false, path may already have been written and must not be used.
    if (!zvfile::percentDecode(raw, path) || zvfile::holdsLineBreak(path)) {
        return false;
    }
    if (tildeRule && path.compare(0, TILDE_PREFIX.size(), TILDE_PREFIX) == 0) {
        path.erase(0, TILDE_PREFIX.size());
    }
    return true;
}

// Up to its last "/" or backslash, with or without that character.
std::string upToLastSeparator(const std::string& url, bool keepSeparator)
{
    const std::string::size_type last = url.find_last_of("/\\");
    if (last == std::string::npos) {
        return std::string();
    }
    return url.substr(0, keepSeparator ? last + 1 : last);
}

// Collected listing text split into entries: trimmed at both ends, cut at
// every tab, CR and LF, "." and ".." dropped.
std::vector<std::string> splitListing(const std::string& body)
{
    std::vector<std::string> entries;
    const char* const breaks = "\t\r\n";
    const std::string::size_type first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return entries;  // an empty directory has no entries
    }
    const std::string::size_type last = body.find_last_not_of(" \t\r\n");
    const std::string text = body.substr(first, last - first + 1);
    std::string::size_type start = 0;
    for (;;) {
        // Blanks inside the text do not cut, so names may hold them: "a\n.\nb c\n" gives "a" and
        // "b c".
        const std::string::size_type end = text.find_first_of(breaks, start);
        const std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry != "." && entry != "..") {
            entries.push_back(entry);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return entries;
}

size_t dropData(char*, size_t size, size_t count, void*)
{
    // libcurl takes any count smaller than what it handed over as a write error and aborts, so the
    // full size must be reported as used.
    return size * count;
}

// ------------------------------------------------------- fresh handles

typedef std::function<int(CURL*)> Preparation;

// Options every operator request shares, then the subclass's own.
int commonOptions(CURL* handle, const char* url, bool nobody, const Preparation& prepare)
{
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    // Without a write function libcurl would print the body on standard output.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropData);
    if (nobody) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
    // Runs last, so the caller's options win over those above. A result other than 0 must keep the
    // caller from performing the request.
    return prepare(handle);
}

long responseCode(CURL* handle)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long long contentLength(CURL* handle)
{
    // -1 means that the size is not known; libcurl itself reports the same value when the server
    // sent no length.
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return length;
}

// ------------------------------------------------------------ HTTP

long httpFileSize(const char* url, const Preparation& prepare)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle || url == nullptr) {
        return 0;
    }
    // With nobody set this is a HEAD request, so the size is learned without fetching the file.
    int res = commonOptions(handle.get(), url, true, prepare);
    if (res == 0) {
        res = curl_easy_perform(handle.get());
    }
    KLOG(4) << "GetRemoteFileSize: res = " << res;
    if (res != 0 || responseCode(handle.get()) != 200) {
        return 0;
    }
    const long long length = contentLength(handle.get());
    // An unknown length of -1 becomes 0 as well. A result of 0 therefore stands for an empty file,
    // a failed request or a missing length alike.
    return length > 0 ? static_cast<long>(length) : 0;
}

bool httpFileExists(const char* url, const Preparation& prepare)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle || url == nullptr) {
        return false;
    }
    int res = commonOptions(handle.get(), url, true, prepare);
    if (res == 0) {
        res = curl_easy_perform(handle.get());
    }
    const long status = res == 0 ? responseCode(handle.get()) : 0;
    KLOG(4) << "CheckRemoteFileExist: res = " << res << ", resp = " << status;
    // Only a plain 200 counts as existing; a failed transfer is reported in the same way as a
    // missing file.
    return res == 0 && status == 200;
}

// One custom request; 0 when the status is one of the accepted ones, 22 for
// another status, libcurl's code when the transfer failed.
int httpCustomRequest(const char* url, const char* method, bool nobody, curl_slist* headers,
                      std::initializer_list<long> accepted, const char* logName, const Preparation& prepare,
                      long* answered = nullptr)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle || url == nullptr) {
        // 2 is the value of CURLE_FAILED_INIT. On this path *answered is not written, so callers
        // set it beforehand.
        return 2;
    }
    // This replaces only the method word of the request; whether a body is read from the answer
    // still depends on nobody.
    curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, method);
    if (headers != nullptr) {
        // libcurl keeps the pointer and does not copy the list, so the caller must own it until
        // this function returns.
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
    }
    int res = commonOptions(handle.get(), url, nobody, prepare);
    if (res == 0) {
        res = curl_easy_perform(handle.get());
    }
    const long status = res == 0 ? responseCode(handle.get()) : 0;
    KLOG(4) << logName << ": res = " << res << ", resp = " << status;
    // Written before the result is judged, so the caller also learns a status that is not
    // accepted. A failed transfer writes 0.
    if (answered != nullptr) {
        *answered = status;
    }
    if (res != 0) {
        return res;
    }
    for (long ok : accepted) {
        if (status == ok) {
            return 0;
        }
    }
    return CURLE_HTTP_RETURNED_ERROR;
}

int httpDelete(const char* url, bool nobody, const char* logName, const Preparation& prepare)
{
    // Only 204 counts as deleted. A 207, which WebDAV uses for a deletion that failed in part, is
    // therefore an error.
    return httpCustomRequest(url, "DELETE", nobody, nullptr, {204}, logName, prepare);
}

// A WebDAV MOVE answers 201 when it made a new resource and 204 when it
// replaced one; some servers answer 200.
int httpMove(const std::string& from, const std::string& to, const Preparation& prepare)
{
    if (zvfile::holdsLineBreak(to)) {
        // It would end the header and start another one.
        return CURLE_URL_MALFORMAT;
    }
    // Owns the header list and must stay alive until the request below has returned.
    zvfile::StringList headers;
    if (!zvfile::appendTo(headers, ("Destination: " + to).c_str())) {
        return CURLE_OUT_OF_MEMORY;
    }
    return httpCustomRequest(from.c_str(), "MOVE", true, headers.get(), {200, 201, 204}, "ChangeRemoteFile",
                             prepare);
}

// ------------------------------------------------------------ WebDAV

// A multistatus answer is small; a server that sends without end is cut off.
const std::string::size_type kMaxDavAnswer = 8 * 1024 * 1024;

size_t collectAnswer(char* data, size_t size, size_t count, void* user)
{
    std::string* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    return zvbound::appendAnswerPiece(*body, data, bytes, kMaxDavAnswer) ? bytes : 0;
}

// Asks for resourcetype alone, the one property that readMultistatus looks at. libcurl does not
// copy a body given as CURLOPT_POSTFIELDS, so the text has to outlive the request, as this
// constant does.
const char* const PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>";

int davPropfind(const std::string& url, int depth, std::string& body, long* status, const Preparation& prepare)
{
    *status = 0;
    zvfile::EasyHandle handle(curl_easy_init());
    if (!handle) {
        return 2;
    }
    // Any depth other than 0 is sent as 1, so a request never asks for a whole tree.
    zvfile::StringList headers = zvfile::makeHeaderList(
        {depth == 0 ? "Depth: 0" : "Depth: 1", "Content-Type: application/xml; charset=utf-8"});
    if (!headers) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Setting a body turns the request into a POST; the custom method above then puts PROPFIND in
    // place of that word.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, PROPFIND_BODY);
    int res = commonOptions(curl, url.c_str(), false, prepare);
    // After the caller's options: an error status is read here, not failed.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
    // These two must follow commonOptions, which sets dropData as the write function; in the other
    // order the answer would be thrown away and body would stay empty.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (res == 0) {
        res = curl_easy_perform(curl);
    }
    *status = res == 0 ? responseCode(curl) : 0;
    KLOG(4) << "FindResources: res = " << res << ", resp = " << *status;
    if (res != 0) {
        return res;
    }
    // Another status may come with an error page in body, so only 207 lets the caller go on to
    // parse it.
    return *status == 207 ? 0 : CURLE_HTTP_RETURNED_ERROR;
}

// ------------------------------------------------------------ FTP

struct FtpTarget {
    std::string base;  // scheme and authority
    std::string path;  // from the first "/" after the authority; may be empty
};

FtpTarget splitFtpUrl(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    const std::string::size_type from = scheme == std::string::npos ? 0 : scheme + 3;
    const std::string::size_type slash = url.find('/', from);
    FtpTarget target;
    target.base = slash == std::string::npos ? url : url.substr(0, slash);
    target.path = slash == std::string::npos ? std::string() : url.substr(slash);
    return target;
}

// The URL's path as libcurl reads it: relative to the login directory,
// escapes decoded. False for a name holding a line break.
bool ftpLoginRelativePath(const std::string& path, std::string& relative)
{
    // The first slash only separates the server from the path, so "/a/b%20c/" becomes "a/b c". An
    // absolute path needs an escaped slash: "/%2Fetc/x" becomes "/etc/x".
    const std::string rest = path.empty() ? path : path.substr(1);
    if (!zvfile::percentDecode(rest, relative) || zvfile::holdsLineBreak(relative)) {
        return false;
    }
    // A lone "/" is kept, since it names the root directory.
    while (relative.size() > 1 && relative[relative.size() - 1] == '/') {
        relative.erase(relative.size() - 1);
    }
    return true;
}

bool decodedName(const std::string& raw, std::string& name)
{
    return zvfile::percentDecode(raw, name) && !zvfile::holdsLineBreak(name);
}

int ftpQuoted(const std::string& base, const zvfile::StringList& quotes, const char* logName,
              const Preparation& prepare)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle) {
        return 2;
    }
    // With nobody set, libcurl runs the quote commands without fetching a file afterwards.
    int res = commonOptions(handle.get(), base.c_str(), true, prepare);
    if (res == 0) {
        // libcurl does not copy the list, so the caller's quotes must live until the transfer has
        // ended.
        curl_easy_setopt(handle.get(), CURLOPT_QUOTE, quotes.get());
        res = curl_easy_perform(handle.get());
    }
    KLOG(4) << logName << ": res = " << res;
    return res;
}

// Quote commands run right after login, before libcurl changes into the
// URL's directory; the command therefore names the path relative to the
// login directory, on a URL of the server alone.
int ftpPathCommand(const char* url, const char* verb, const char* logName, const Preparation& prepare)
{
    if (url == nullptr) {
        return 2;
    }
    const FtpTarget target = splitFtpUrl(url);
    std::string relative;
    if (!ftpLoginRelativePath(target.path, relative)) {
        return CURLE_URL_MALFORMAT;
    }
    zvfile::StringList quotes;
    // The verb brings its own trailing blank: "DELE " and "a/b" make "DELE a/b".
    if (!zvfile::appendTo(quotes, (std::string(verb) + relative).c_str())) {
        return CURLE_OUT_OF_MEMORY;
    }
    return ftpQuoted(target.base, quotes, logName, prepare);
}

std::vector<std::string> pathPieces(std::string path)
{
    // Slashes at both ends are trimmed first, so they make no empty pieces: "/a/b/" gives "a" and
    // "b". A path of slashes alone, or an empty one, gives no pieces.
    const std::string::size_type first = path.find_first_not_of('/');
    const std::string::size_type last = path.find_last_not_of('/');
    std::vector<std::string> pieces;
    if (first == std::string::npos) {
        return pieces;
    }
    path = path.substr(first, last - first + 1);
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = path.find('/', start);
        pieces.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

std::string lastComponent(const std::string& url)
{
    // The path class serves only to cut the text here; the local file system is not consulted.
    return boost::filesystem::path(url).filename().string();
}

int ftpRename(const std::string& from, const std::string& to, const Preparation& prepare)
{
    const FtpTarget target = splitFtpUrl(from);
    std::vector<std::string> pieces = pathPieces(target.path);
    if (!pieces.empty()) {
        // The last piece is the file itself, not a directory to enter.
        pieces.pop_back();
    }
    zvfile::StringList quotes;
    std::vector<std::string> commands;
    for (const std::string& piece : pieces) {
        std::string name;
        // Each piece is decoded after the split, so an escaped slash stays within its piece:
        // "/%2Fetc/f" gives the single step "CWD /etc".
        if (!decodedName(piece, name)) {
            return CURLE_URL_MALFORMAT;
        }
        commands.push_back("CWD " + name);
    }
    std::string fromName;
    std::string toName;
    if (!decodedName(lastComponent(from), fromName) || !decodedName(lastComponent(to), toName)) {
        return CURLE_URL_MALFORMAT;
    }
    // FTP requires RNTO to follow RNFR directly, so no command may come between them. libcurl
    // stops at the first quote command that the server refuses, so the rename is not tried after a
    // failed CWD.
    commands.push_back("RNFR " + fromName);
    commands.push_back("RNTO " + toName);
    for (const std::string& command : commands) {
        if (!zvfile::appendTo(quotes, command.c_str())) {
            return CURLE_OUT_OF_MEMORY;
        }
    }
    return ftpQuoted(target.base, quotes, "ChangeRemoteFile", prepare);
}

}  // namespace

// ===================================================== RemoteFileOptInterface

RemoteFileOptInterface::~RemoteFileOptInterface() {}

// The defaults in this class do no work and report success: 0 for operations, true for existence
// checks, and untouched lists. A class that leaves one of them as it is therefore never reports a
// failure for it.
int RemoteFileOptInterface::CreateRemoteDirectory(const char*)
{
    return 0;
}

int RemoteFileOptInterface::DeleteRemoteFile(const char*)
{
    return 0;
}

int RemoteFileOptInterface::ChangeRemoteFile(const std::string&, const std::string&)
{
    return 0;
}

long RemoteFileOptInterface::GetRemoteFileSize(const char*)
{
    return 0;
}

int RemoteFileOptInterface::DeleteRemoteFolder(const char*)
{
    return 0;
}

int RemoteFileOptInterface::ListRemoteDir(const char*, std::vector<std::string>*)
{
    return 0;
}

int RemoteFileOptInterface::ListRemoteDir(const std::string&, std::vector<std::string>&)
{
    return 0;
}

bool RemoteFileOptInterface::CheckRemoteFileExist(const char*)
{
    return true;
}

bool RemoteFileOptInterface::CheckRemoteFileExistInsecure(const char*)
{
    return true;
}

std::string RemoteFileOptInterface::ConvertToCurlString(const std::string&)
{
    return std::string();
}

std::string RemoteFileOptInterface::GetCurlErrorMsg()
{
    return std::string();
}

// ============================================================= RemoteFileOpt

RemoteFileOpt::RemoteFileOpt() : m_ownSession(new curl_session), m_session(m_ownSession.get())
{
    // A failed Init leaves a session without a handle, whose operations
    // answer 2.
    m_session->Init();
}

// A session passed in is borrowed: it is initialised here but not owned, and it must outlive this
// object. With null the object makes its own. m_session is read from m_ownSession in the
// initialiser list, so m_ownSession has to be declared first in the class.
RemoteFileOpt::RemoteFileOpt(curl_session* session)
    : m_ownSession(session != nullptr ? nullptr : new curl_session),
      m_session(session != nullptr ? session : m_ownSession.get())
{
    m_session->Init();
}

RemoteFileOpt::~RemoteFileOpt() {}

// Shared end of the SFTP commands. The caller must have reset the session and set its URL before,
// since only the quote and the output stream are added here.
int RemoteFileOpt::quotedTransfer(const std::string& command, bool rename, const char* failure)
{
    const int registered = rename ? m_session->SetRenameQuote(command.c_str()) : m_session->SetQuote(command.c_str());
    // A quote that could not be registered is returned as the result and no transfer is started.
    int result = registered;
    if (registered == 0) {
        FileTransferUtil::NullOutPutStream sink;
        // The sink takes the directory listing that follows the command. It lives only until the
        // end of this block, so any later transfer has to set its own stream.
        m_session->SetOutputStream(&sink);
        result = m_session->Perform();
    }
    if (result != 0) {
        KLOG(1) << failure << result;
    }
    // Runs after success and failure alike, so the command is not left behind for the next
    // operation.
    m_session->FreeQuote();
    return result;
}

int RemoteFileOpt::CreateRemoteDirectory(const char* url)
{
    if (url == nullptr) {
        return 2;
    }
    std::string copy(url);
    if (copy.empty() || copy[copy.size() - 1] != '/') {
        copy += '/';
    }
    const std::string::size_type scheme = copy.find("://");
    const std::string::size_type slash = scheme == std::string::npos ? std::string::npos : copy.find('/', scheme + 3);
    if (slash == std::string::npos) {
        KLOG(2) << "extract directory path failed with " << zvfile::maskUrlPassword(copy);
        return 1;
    }
    std::string path;
    if (!zvfile::percentDecode(copy.substr(slash), path) || zvfile::holdsLineBreak(path)) {
        return CURLE_URL_MALFORMAT;
    }
    const std::string command = "mkdir " + sftpArgument(path);
    KLOG(4) << "createRemoteDirectory with cmd: " << command;
    m_session->Reset();
    // The transfer after the command lists the new directory; on the URL as
    // given (without its "/") it would try to read it as a file and fail.
    m_session->SetURL(copy.c_str());
    return quotedTransfer(command, false, "RemoteFileOpt: CreateRemoteDirectory failed. RC:");
}

int RemoteFileOpt::DeleteRemoteFile(const char* url)
{
    if (url == nullptr) {
        return 2;
    }
    std::string path;
    // Checked before the reset, so a refused URL leaves the session as it was.
    if (!remotePath(url, true, path)) {
        return CURLE_URL_MALFORMAT;
    }
    m_session->Reset();
    m_session->SetURL(upToLastSeparator(url, true).c_str());
    KLOG(4) << "DeleteRemoteFile with remote_full_path: " << quotedForLog(path);
    const std::string command = "rm " + sftpArgument(path);
    KLOG(4) << "DeleteRemoteFile with cmd: " << command;
    return quotedTransfer(command, false, "RemoteFileOpt: DeleteRemoteFile failed. RC:");
}

int RemoteFileOpt::DeleteRemoteFolder(const char* url)
{
    if (url == nullptr) {
        return 2;
    }
    std::string path;
    if (!remotePath(url, true, path)) {
        return CURLE_URL_MALFORMAT;
    }
    m_session->Reset();
    std::string parent(url);
    if (!parent.empty() && parent[parent.size() - 1] == '/') {
        parent.erase(parent.size() - 1);
    }
    const std::string::size_type last = parent.rfind('/');
    parent = last == std::string::npos ? std::string() : parent.substr(0, last + 1);
    m_session->SetURL(parent.c_str());
    KLOG(4) << "DeleteRemoteFolder with remote_full_path: " << quotedForLog(path);
    const std::string command = "rmdir " + sftpArgument(path);
    KLOG(4) << "DeleteRemoteFolder with cmd: " << command;
    return quotedTransfer(command, false, "RemoteFileOpt: DeleteRemoteFolder failed. RC:");
}

int RemoteFileOpt::ChangeRemoteFile(const std::string& from, const std::string& to)
{
    std::string fromPath;
    std::string toPath;
    // The target keeps a leading "/~/"; sftpArgument removes it if the path needs quotes, and
    // otherwise it goes out as written.
    if (!remotePath(from, true, fromPath) || !remotePath(to, false, toPath)) {
        return CURLE_URL_MALFORMAT;
    }
    m_session->Reset();
    m_session->SetURL(upToLastSeparator(from, false).c_str());
    KLOG(4) << "ChangeRemoteFile with remote_full_path: " << quotedForLog(fromPath);
    // Each path is quoted separately, so the blank between them stays the only separator.
    // "/~/a.txt" and "/~/b%20c.txt" give: rename a.txt "b c.txt".
    const std::string command = "rename " + sftpArgument(fromPath) + " " + sftpArgument(toPath);
    KLOG(4) << "ChangeRemoteFile with cmd: " << command;
    return quotedTransfer(command, true, "RemoteFileOpt: ChangeRemoteFile failed. RC:");
}

bool RemoteFileOpt::sizeQuery(const char* url, bool insecure, int* result)
{
    // The reset comes first so that settings of the operation before do not mix with those made
    // below. The code of the transfer goes to *result for the callers' log lines.
    m_session->Reset();
    m_session->SetURL(url);
    m_session->SetSizeQuote();
    if (insecure) {
        m_session->SetInSecure();
    }
    // libcurl hands the header lines of an FTP size query to the body
    // writer as well; without a sink they would land on standard output.
    FileTransferUtil::NullOutPutStream sink;
    m_session->SetOutputStream(&sink);
    *result = m_session->Perform();
    return *result == 0;
}

long RemoteFileOpt::GetRemoteFileSize(const char* url)
{
    int result = 0;
    if (!sizeQuery(url, false, &result)) {
        KLOG(1) << "RemoteFileOpt: GetRemoteFileSize failed. RC:" << result;
        return 0;
    }
    // The size is held by the session, so it must be read before another operation resets it.
    return static_cast<long>(m_session->GetSize());
}

bool RemoteFileOpt::CheckRemoteFileExist(const char* url)
{
    int result = 0;
    // Any failure counts as not found, a refused login or a broken connection included; only the
    // logged code tells them apart.
    const bool found = sizeQuery(url, false, &result);
    KLOG(4) << "CheckRemoteFileExist RC:" << result;
    return found;
}

bool RemoteFileOpt::CheckRemoteFileExistInsecure(const char* url)
{
    int result = 0;
    const bool found = sizeQuery(url, true, &result);
    KLOG(4) << "CheckRemoteFileExistInsecure RC:" << result;
    return found;
}

int RemoteFileOpt::ListRemoteDir(const std::string& url, std::vector<std::string>& entries)
{
    m_session->Reset();
    m_session->SetURL(url.c_str());
    m_session->SetOption(CURLOPT_DIRLISTONLY, 1L, "dirlistonly");
    // Over HTTP an error status is a failed listing, not a page of entries.
    m_session->SetOption(CURLOPT_FAILONERROR, 1L, "failonerror");
    // A server that lists without end is cut off at the answer bound.
    zvbound::BoundedAnswerBuf listing;
    std::ostream body(&listing);
    int result = m_session->SetOutputStream(&body);
    if (result == 0) {
        result = m_session->Perform();
    }
    if (result == 0) {
        entries = splitListing(listing.text());
    }
    KLOG(4) << "ListRemoteDir RC:" << result;
    return result;
}

int RemoteFileOpt::ListRemoteDir(const char* url, std::vector<std::string>* entries)
{
    if (entries == nullptr) {
        return 1;
    }
    // A null URL is passed on as an empty one, while a null list is refused above with 1 before
    // the session is touched.
    return ListRemoteDir(std::string(url != nullptr ? url : ""), *entries);
}

std::string RemoteFileOpt::ConvertToCurlString(const std::string& text)
{
    return zvfile::percentEncode(text);
}

std::string RemoteFileOpt::GetCurlErrorMsg()
{
    return m_session->GetErrorBuffer();
}

// ========================================================== HTTP operators

HttpFileOperator::~HttpFileOperator() {}

// Called on each fresh handle through the callbacks below, before the request is sent. A result
// other than 0 stops the request; this version adds no options.
int HttpFileOperator::PrepareHandle(CURL*)
{
    return 0;
}

int HttpFileOperator::DeleteRemoteFile(const char* url)
{
    return httpDelete(url, true, "DeleteRemoteFile",
                      [this](CURL* h) { return PrepareHandle(h); });
}

int HttpFileOperator::DeleteRemoteFolder(const char* url)
{
    // Unlike the deletion of a file, this one reads the body of the answer, which dropData then
    // discards.
    return httpDelete(url, false, "DeleteRemoteFolder",
                      [this](CURL* h) { return PrepareHandle(h); });
}

int HttpFileOperator::ChangeRemoteFile(const std::string& from, const std::string& to)
{
    return httpMove(from, to, [this](CURL* h) { return PrepareHandle(h); });
}

long HttpFileOperator::GetRemoteFileSize(const char* url)
{
    return httpFileSize(url, [this](CURL* h) { return PrepareHandle(h); });
}

bool HttpFileOperator::CheckRemoteFileExist(const char* url)
{
    return httpFileExists(url, [this](CURL* h) { return PrepareHandle(h); });
}

int HttpFileOperator::FindResources(const std::string& url, int depth, std::vector<DavEntry>& entries, long* status)
{
    long answered = 0;
    std::string body;
    int res = davPropfind(url, depth, body, &answered, [this](CURL* h) { return PrepareHandle(h); });
    // Handed out before the result is judged, so a caller can tell a 404 from a transfer that
    // failed, which leaves 0.
    if (status != nullptr) {
        *status = answered;
    }
    if (res != 0) {
        return res;
    }
    std::vector<zvfile::DavResponse> responses;
    if (!zvfile::readMultistatus(body, responses)) {
        return CURLE_WEIRD_SERVER_REPLY;
    }
    // Reached only with a parsed answer, so on every error the caller's entries stay as they were.
    entries.clear();
    for (const zvfile::DavResponse& response : responses) {
        // Entries hold plain paths without host, escapes or trailing slash. At depth 1 WebDAV
        // lists the requested collection as well as its members, so callers have to expect it
        // among the entries.
        entries.push_back(DavEntry{zvfile::davPath(response.href), response.collection});
    }
    return 0;
}

int HttpFileOperator::MoveResource(const std::string& from, const std::string& to, bool overwrite, long* status)
{
    // Cleared first, because the early returns below end before any answer has come.
    if (status != nullptr) {
        *status = 0;
    }
    if (zvfile::holdsLineBreak(to)) {
        return CURLE_URL_MALFORMAT;
    }
    zvfile::StringList headers;
    // With "Overwrite: F" a WebDAV server refuses to replace an existing target and answers 412,
    // which comes back as an HTTP error with 412 in *status.
    if (!zvfile::appendTo(headers, ("Destination: " + to).c_str()) ||
        !zvfile::appendTo(headers, overwrite ? "Overwrite: T" : "Overwrite: F")) {
        return CURLE_OUT_OF_MEMORY;
    }
    long answered = 0;
    const int res = httpCustomRequest(
        from.c_str(), "MOVE", true, headers.get(), {200, 201, 204}, "MoveResource",
        [this, &answered](CURL* h) {
            // Runs before the option below, which would otherwise be open to change by it. Its
            // result is kept and returned, so a failed preparation still stops the request.
            const int prepared = PrepareHandle(h);
            // The status is wanted also for an error answer.
            curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
            return prepared;
        },
        &answered);
    if (status != nullptr) {
        *status = answered;
    }
    return res;
}

HttpsFileOperator::~HttpsFileOperator() {}

int HttpsFileOperator::PrepareHandle(CURL*)
{
    return 0;
}

// ============================================================ FtpFileOperator

FtpFileOperator::~FtpFileOperator() {}

int FtpFileOperator::PrepareHandle(CURL*)
{
    return 0;
}

long FtpFileOperator::GetRemoteFileSize(const char* url)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle || url == nullptr) {
        return 0;
    }
    // For FTP, a request without a body makes libcurl ask for the size and fetch nothing.
    int res = commonOptions(handle.get(), url, true, [this](CURL* h) { return PrepareHandle(h); });
    if (res == 0) {
        res = curl_easy_perform(handle.get());
    }
    KLOG(4) << "GetRemoteFileSize: res = " << res;
    // 0 stands for a failed request as well as an empty file; a server that gives no size leads to
    // -1.
    return res == 0 ? static_cast<long>(contentLength(handle.get())) : 0;
}

bool FtpFileOperator::CheckRemoteFileExist(const char* url)
{
    zvfile::EasyHandle handle = zvfile::newEasyHandle();
    if (!handle || url == nullptr) {
        return false;
    }
    curl_easy_setopt(handle.get(), CURLOPT_VERBOSE, 0L);
    // Makes libcurl ask for the modification time, a question about the file itself and not just
    // about the login or the directory.
    curl_easy_setopt(handle.get(), CURLOPT_FILETIME, 1L);
    // libcurl passes what it learns about an FTP file on as header lines; they are dropped here,
    // as only the result of the transfer counts.
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, dropData);
    int res = commonOptions(handle.get(), url, true, [this](CURL* h) { return PrepareHandle(h); });
    if (res == 0) {
        res = curl_easy_perform(handle.get());
    }
    KLOG(4) << "CheckRemoteFileExist: res = " << res;
    return res == 0;
}

int FtpFileOperator::DeleteRemoteFile(const char* url)
{
    return ftpPathCommand(url, "DELE ", "DeleteRemoteFile", [this](CURL* h) { return PrepareHandle(h); });
}

// FTP servers refuse DELE for a directory; RMD removes one.
int FtpFileOperator::DeleteRemoteFolder(const char* url)
{
    return ftpPathCommand(url, "RMD ", "DeleteRemoteFolder", [this](CURL* h) { return PrepareHandle(h); });
}

int FtpFileOperator::ChangeRemoteFile(const std::string& from, const std::string& to)
{
    return ftpRename(from, to, [this](CURL* h) { return PrepareHandle(h); });
}
