#include "VarnelUpdatePackage.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "codeMapping.hpp"
#include "curlOwners.hpp"
#include "curlSetup.hpp"
#include "curlText.hpp"
#include "transferFailure.hpp"
#include "downloadSession.hpp"
#include "fileChecksum.hpp"
#include "quillonTransfer.hpp"
#include "httpResume.hpp"
#include "pathRemoval.hpp"
#include "transferAttempts.hpp"
#include "transferControl.hpp"

using zvfile::setOption;

std::atomic<bool> writeFailed(false);

namespace {

// The written file collects the transfer's pieces (16 KiB at most each) and
// hands them to the system in blocks, small ones for small files and large
// ones for large files; docs/benchmark.md ("Why the code is as it is") has
// the measurements behind the sizes.
constexpr size_t kSmallWriteBuffer = 32 * 1024;
constexpr size_t kLargeWriteBuffer = 256 * 1024;
constexpr std::int64_t kLargeFileBytes = 16 * 1024 * 1024;

size_t writeBufferFor(std::int64_t declaredBytes)
{
    return declaredBytes >= kLargeFileBytes ? kLargeWriteBuffer : kSmallWriteBuffer;
}

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, FileClose> FilePtr;

// A name that joined to the directory would name the directory itself or
// its parent (from a URL ending in "/", "/." or "/..").
bool isDirectoryName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

void setDownloadProxy(CURL* curl, const NetProxy& proxy)
{
    if (!proxy.enabled) {
        return;
    }
    const std::string address = quillon::proxyAddress(proxy, proxy.port > 0);
    KLOG(3) << "The download proxy host: " << zvfile::maskUrl(address);
    setOption(curl, CURLOPT_PROXY, address);
    quillon::setProxyTls(curl, proxy);
    quillon::setProxyCredentials(curl, proxy);
}

// Position of needle in text, letters compared without case.
std::string::size_type findNoCase(const std::string& text, const std::string& needle)
{
    for (std::string::size_type at = 0; at + needle.size() <= text.size(); ++at) {
        bool same = true;
        for (std::string::size_type i = 0; same && i < needle.size(); ++i) {
            same = std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i];
        }
        if (same) {
            return at;
        }
    }
    return std::string::npos;
}

// Only the first "http:" of a URL without any "https:" is upgraded; letter
// case does not matter ("HTTP://h/f" is fetched as "https://h/f").
std::string forcedHttps(const std::string& url)
{
    const std::string::size_type http = findNoCase(url, "http:");
    if (http == std::string::npos || findNoCase(url, "https:") != std::string::npos) {
        return url;
    }
    std::string secure = url;
    secure.replace(http, 4, "https");
    return secure;
}

// The transfer's write path: the package's own callback behind a bound on
// the declared size, so that a server cannot send more than the answer said.
// (Not CURLOPT_MAXFILESIZE: it judges the length an error page announces
// before the status is, and it cannot stop a body without a length in this
// libcurl.) The first piece past the bound is refused whole: nothing beyond
// the declared size reaches the file.
// The bytes the file takes are hashed on the way, so that the check after
// the transfer needs no second read of the file.
struct BoundedWrite {
    VarnelUpdatePackage::WriteCallback callback;
    FILE* file;
    std::int64_t limit;  // bytes; 0: unknown, no bound
    std::int64_t written;
    bool exceeded;
    std::unique_ptr<Korvex::engine::Sha1Stream> sha1;
    // A resumed attempt: the offset asked for and the answer's headers,
    // judged at the first piece of the body.
    std::int64_t offset = 0;
    const zvfile::ResponseHeaders* headers = nullptr;
    bool judged = false;
    bool rangeRefused = false;
    Korvex::engine::TransferControl* control = nullptr;
    const Korvex::engine::AttemptRequest* request = nullptr;
    bool cancelled = false;
    int writeError = 0;
};

// The answer to a resumed request, at its first piece: a 206 of exactly the
// range asked (and of the declared total) goes on from the offset; a 200 is
// the whole file again, which then starts over; anything else is refused.
bool acceptResumedAnswer(BoundedWrite& bounded)
{
    bounded.judged = true;
    if (bounded.offset <= 0) {
        return true;
    }
    if (bounded.headers->status == 200) {
        KLOG(3) << "The server sent the whole file again, not the rest from byte " << bounded.offset
                << "; it starts over";
        if (std::fflush(bounded.file) != 0 || ::ftruncate(::fileno(bounded.file), 0) != 0 ||
            std::fseek(bounded.file, 0, SEEK_SET) != 0) {
            return false;
        }
        bounded.written = 0;
        bounded.sha1.reset(new Korvex::engine::Sha1Stream());
        return true;
    }
    zvfile::ContentRange range;
    const bool parsed = zvfile::parseContentRange(bounded.headers->contentRange, range);
    if (bounded.headers->status == 206 && parsed && range.first == bounded.offset &&
        (bounded.limit <= 0 || range.total == bounded.limit)) {
        return true;
    }
    KLOG(3) << "The server answered the request for the rest from byte " << bounded.offset << " with status "
            << bounded.headers->status << " and Content-Range \""
            << zvfile::maskUrl(bounded.headers->contentRange) << "\"; the file starts over";
    bounded.rangeRefused = true;
    return false;
}

size_t boundedWrite(char* data, size_t size, size_t count, void* userdata)
{
    BoundedWrite* bounded = static_cast<BoundedWrite*>(userdata);
    const std::int64_t bytes = static_cast<std::int64_t>(size * count);
    if (!bounded->judged) {
        if (!acceptResumedAnswer(*bounded)) {
            return 0;
        }
        if (bounded->request != nullptr && bounded->request->onValidator) {
            bounded->request->onValidator(bounded->headers->validator());
        }
    }
    if (bounded->limit > 0 && bytes > bounded->limit - bounded->written) {
        bounded->exceeded = true;
        return 0;
    }
    // The rate budget of the run: waiting here holds the transfer back.
    if (bounded->control != nullptr && !bounded->control->draw(static_cast<std::size_t>(bytes))) {
        bounded->cancelled = true;
        return 0;
    }
    errno = 0;
    const size_t taken = bounded->callback(data, size, count, bounded->file);
    if (taken < static_cast<size_t>(bytes)) {
        bounded->writeError = errno;
    }
    bounded->written += static_cast<std::int64_t>(taken);
    bounded->sha1->update(data, taken);
    return taken;
}

// A cancel ends the transfer at once, also one that receives nothing.
int cancelProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const Korvex::engine::TransferControl* control = static_cast<const Korvex::engine::TransferControl*>(userdata);
    return control->cancelled() ? 1 : 0;
}

// The digest of the bytes an earlier attempt left in the file, read back
// once: the check at the end covers the whole file.
bool hashPrefix(int fd, std::int64_t bytes, Korvex::engine::Sha1Stream& sha1)
{
    char buffer[64 * 1024];
    std::int64_t at = 0;
    while (at < bytes) {
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(sizeof buffer, bytes - at));
        const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (got <= 0) {
            return false;
        }
        sha1.update(buffer, static_cast<size_t>(got));
        at += got;
    }
    return true;
}

void logRedirect(CURL* curl, const std::string& requested)
{
    long redirects = 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
        requested != effective) {
        KLOG(4) << "Package URL after " << redirects << " redirect(s): " << zvfile::maskUrl(effective);
    }
    char* refused = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &refused) == CURLE_OK && refused != nullptr) {
        KLOG(4) << "Redirect not followed: " << zvfile::maskUrl(refused);
    }
}

void setTimeLimits(CURL* curl, long timeout, long lowSpeedSeconds)
{
    if (timeout > 0) {
        KLOG(3) << "Set fixed timeout:" << timeout;
        setOption(curl, CURLOPT_TIMEOUT, timeout);
    } else {
        KLOG(3) << "No fixed timeout";
    }
    quillon::setLowSpeedLimit(curl, lowSpeedSeconds);
}

int downloadFailure(CURLcode rc)
{
    const Korvex::TransferFailure failure = Korvex::downloadTransferFailure(rc);
    if (failure.text != nullptr) {
        KLOG(3) << failure.text;
    } else {
        KLOG(3) << "Libcurl error retrun code: " << static_cast<int>(rc);
    }
    return failure.code;
}

}  // namespace

size_t package_write(char* data, size_t size, size_t count, void* userdata)
{
    if (writeFailed.load()) {
        return 0;
    }
    FILE* file = static_cast<FILE*>(userdata);
    if (file == nullptr) {
        KLOG(3) << "libcurl CURLOPT_WRITEFUNCTION:failed to transfer userdata pointer to FILE handler.";
        return 0;
    }
    if (size == 0 || count == 0) {
        return 0;
    }
    if (std::fwrite(data, size, count, file) != count) {
        writeFailed.store(true);
        return 0;
    }
    return size * count;
}

VarnelUpdatePackage::VarnelUpdatePackage()
    : size(0), downloadEnabled(true), compareSizeEnabled(true), errorCode(0), protect(false)
{
}

VarnelUpdatePackage::~VarnelUpdatePackage() {}

std::int64_t VarnelUpdatePackage::getSize() const { return size; }
int VarnelUpdatePackage::getErrorCode() const { return errorCode; }
bool VarnelUpdatePackage::isDownloadEnabled() const { return downloadEnabled; }
bool VarnelUpdatePackage::isProtect() const { return protect; }
std::string VarnelUpdatePackage::getUpdateId() const { return updateId; }
std::string VarnelUpdatePackage::getComponent() const { return component; }
std::string VarnelUpdatePackage::getFileHash() const { return fileHash; }
std::string VarnelUpdatePackage::getDownloadFilename() const { return downloadFilename; }
std::string VarnelUpdatePackage::getDownloadPathname() const { return downloadPathname; }
std::string VarnelUpdatePackage::FileType() const { return fileType; }
std::string VarnelUpdatePackage::getDescription() const { return description; }

void VarnelUpdatePackage::setCompareSizeEnabled(bool value) { compareSizeEnabled = value; }
void VarnelUpdatePackage::setFileURL(const std::string& value)
{
    fileURL = value;
    maskedUrl.clear();
}
void VarnelUpdatePackage::setDownloadFilename(const std::string& value) { downloadFilename = value; }
void VarnelUpdatePackage::setDownloadPathname(const std::string& value) { downloadPathname = value; }

std::string VarnelUpdatePackage::getReceivedSha1() const { return receivedSha1; }
std::string VarnelUpdatePackage::getLastFailureText() const { return lastFailureText; }
long VarnelUpdatePackage::getLastHttpStatus() const { return lastHttpStatus; }
// Made by the run's thread when it tells the run's files, before any worker
// has the package; a worker only reads it.
std::string VarnelUpdatePackage::getMaskedUrl() const
{
    if (maskedUrl.empty()) {
        maskedUrl = zvfile::maskUrl(forcedHttps(fileURL));
    }
    return maskedUrl;
}


bool VarnelUpdatePackage::startDownload()
{
    receivedSha1.clear();
    lastFailureText.clear();
    lastHttpStatus = 0;
    lastFailureFacts = Korvex::TransferFailureFacts();
    if (writeFailed.load()) {
        lastFailureFacts.kind = Korvex::FAILURE_STORE;
        lastFailureText = "An earlier write of this process came up short (a full disk?); nothing is written";
        return false;
    }
    return true;
}

int VarnelUpdatePackage::download(const VarnelUpdateOrderContext* context)
{
    if (!startDownload()) {
        return Korvex::ERR_GENERATE_FILE;
    }
    FILE* opened = nullptr;
    if (!genfilehandler(&opened)) {
        KLOG(3) << "failed to generate file handler for the target package to be downloaded.";
        lastFailureText = "Cannot create the file in " + downloadPathname;
        lastFailureFacts.kind = Korvex::FAILURE_STORE;
        return Korvex::ERR_GENERATE_FILE;
    }
    return writeToStream(context, opened, nullptr, -1, nullptr);
}

int VarnelUpdatePackage::downloadInto(const VarnelUpdateOrderContext* context, Korvex::DownloadSession* session,
                                      int slot, int fd)
{
    const Korvex::engine::AttemptRequest fromStart;
    return downloadInto(context, session, slot, fd, fromStart);
}

int VarnelUpdatePackage::downloadInto(const VarnelUpdateOrderContext* context, Korvex::DownloadSession* session,
                                      int slot, int fd, const Korvex::engine::AttemptRequest& request)
{
    if (!startDownload()) {
        return Korvex::ERR_GENERATE_FILE;
    }
    // The stream closes its own copy; fd stays open for the caller.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* opened = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
    if (opened == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        KLOG(3) << "cannot write the file of " << zvfile::maskUrl(downloadFilename) << ": " << ::strerror(error);
        lastFailureText = "Cannot create the file in " + downloadPathname;
        lastFailureFacts.kind = Korvex::FAILURE_STORE;
        lastFailureFacts.systemError = error;
        return Korvex::ERR_GENERATE_FILE;
    }
    return writeToStream(context, opened, session, slot, &request);
}

int VarnelUpdatePackage::writeToStream(const VarnelUpdateOrderContext* context, FILE* opened,
                                       Korvex::DownloadSession* session, int slot,
                                       const Korvex::engine::AttemptRequest* request)
{
    // Declared before the stream: it must outlive it.
    const size_t bufferBytes = writeBufferFor(size);
    std::unique_ptr<char[]> streamBuffer(new char[bufferBytes]);
    FilePtr file(opened);
    std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, bufferBytes);
    const int rc = transfer(context, package_write, file.get(), session, slot, request);
    // Data still buffered when the file is closed is written now; if that
    // comes up short the file is as incomplete as after a short write.
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        lastWriteError = lastWriteError != 0 ? lastWriteError : errno;
        writeFailed.store(true);
    }
    if (writeFailed.load()) {
        KLOG(3) << "Failed to write files! Please check if the space is full or no right to write to the specified "
                   "directory.";
        receivedSha1.clear();
        lastFailureText = "Cannot write the file in " + downloadPathname +
                          (lastWriteError == ENOSPC ? ": no space left on the device"
                           : lastWriteError != 0    ? std::string(": ") + ::strerror(lastWriteError)
                                                    : std::string(" (a full disk or no right to write?)"));
        lastFailureFacts = Korvex::TransferFailureFacts();
        lastFailureFacts.kind = Korvex::FAILURE_STORE;
        lastFailureFacts.systemError = lastWriteError;
        return Korvex::ERR_GENERATE_FILE;
    }
    return rc;
}

bool VarnelUpdatePackage::genfilehandler(FILE** out)
{
    if (downloadPathname.empty() || downloadFilename.empty()) {
        KLOG(3) << "empty parameter, "
                << "downloadpathname: " << downloadPathname << "downloadfilename: "
                << zvfile::maskUrl(downloadFilename);
        return false;
    }
    if (isDirectoryName(downloadFilename)) {
        KLOG(3) << "refusing download file name \"" << downloadFilename
                << "\" taken from the package URL: it names a directory, not a file";
        return false;
    }
    const std::string path = downloadPathname + "/" + downloadFilename;
    // The file is created anew, never opened through a symlink or over
    // anything that appears in between. Only when something stands at the
    // path (an earlier attempt's partial file, a symlink planted since) does
    // it go first, since a removal takes the directory's write lock that
    // parallel downloads contend for; a directory stays.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && (errno == EEXIST || errno == ELOOP)) {
        if (Korvex::engine::removeFileAtPath(path) == Korvex::engine::PathRemoval::IsDirectory) {
            KLOG(3) << "failed to open local file: " << zvfile::maskUrl(path);
            KLOG(3) << "a directory stands at " << zvfile::maskUrl(path) << "; it stays";
            return false;
        }
        fd = ::open(path.c_str(), flags, 0666);
    }
    *out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (*out == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        KLOG(3) << "failed to open local file: " << zvfile::maskUrl(path);
        KLOG(3) << "the reason: " << ::strerror(error)
                << (error == EEXIST || error == ELOOP ? " (something appeared at the path while it was created)" : "");
        return false;
    }
    KLOG(3) << "successfully open local file: " << zvfile::maskUrl(path);
    return true;
}

int VarnelUpdatePackage::downloadimpl(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file)
{
    return downloadimpl(context, callback, file, nullptr, -1);
}

int VarnelUpdatePackage::downloadimpl(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file,
                                      Korvex::DownloadSession* session, int slot)
{
    return transfer(context, callback, file, session, slot, nullptr);
}

int VarnelUpdatePackage::transfer(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file,
                                  Korvex::DownloadSession* session, int slot,
                                  const Korvex::engine::AttemptRequest* request)
{
    lastAnswer = LastAnswer();
    const std::int64_t offset = request != nullptr && file != nullptr ? request->offset : 0;
    Korvex::engine::TransferControl* control = request != nullptr ? request->control : nullptr;
    const std::string ifRange = offset > 0 && !request->validator.empty() ? "If-Range: " + request->validator : "";
    zvfile::StringList headers = zvfile::makeHeaderList({"pragma:"});
    Korvex::DownloadHandle handle(session, slot);
    if (!headers || !handle || (!ifRange.empty() && !zvfile::appendTo(headers, ifRange.c_str()))) {
        KLOG(3) << "failed to init curl structure.";
        return Korvex::ERR_INIT_CURL;
    }
    CURL* curl = handle.get();
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setDownloadProxy(curl, context->getProxy());
    quillon::setServerTls(curl, context->getInsecure(), context->getCACert());
    const std::string secure = forcedHttps(fileURL);
    if (secure != fileURL) {
        upgradedFrom = fileURL;
        fileURL = secure;
    }
    KLOG(3) << "URL of package is: " << zvfile::maskUrl(fileURL);
    setOption(curl, CURLOPT_URL, fileURL);
    // Package files and every redirect are fetched over HTTPS only: file://,
    // plain http:// and every other scheme fail the file (libcurl code 1),
    // so neither the preview account nor the file travels unencrypted.
#if LIBCURL_VERSION_NUM >= 0x075500
    setOption(curl, CURLOPT_PROTOCOLS_STR, std::string("https"));
    setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, std::string("https"));
#else
    setOption(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
    setOption(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    setPreviewAccount(curl, *context);
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    // An answer with status 400 or above is an HTTP error (libcurl code 22):
    // the error page is never stored as the package.
    setOption(curl, CURLOPT_FAILONERROR, 1L);
    BoundedWrite bounded{callback, file, size > 0 ? size : 0, 0, false,
                         std::unique_ptr<Korvex::engine::Sha1Stream>(new Korvex::engine::Sha1Stream())};
    zvfile::ResponseHeaders answer;
    zvfile::collectResponseHeaders(curl, &answer);
    bounded.headers = &answer;
    bounded.control = control;
    bounded.request = request;
    if (offset > 0) {
        // The rest only, of the same answer: If-Range makes a server whose
        // file changed send the whole new one.
        if (!hashPrefix(::fileno(file), offset, *bounded.sha1) || std::fseek(file, 0, SEEK_END) != 0) {
            lastFailureText = "Cannot read back the part of " + zvfile::maskUrl(downloadFilename) + " already fetched";
            return Korvex::ERR_GENERATE_FILE;
        }
        bounded.offset = offset;
        bounded.written = offset;
        setOption(curl, CURLOPT_RANGE, std::to_string(offset) + "-");
    }
    if (control != nullptr) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &cancelProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(control));
        setOption(curl, CURLOPT_NOPROGRESS, 0L);
    }
    setOption(curl, CURLOPT_WRITEFUNCTION, &boundedWrite);
    setOption(curl, CURLOPT_WRITEDATA, static_cast<const void*>(&bounded));
    setOption(curl, CURLOPT_CONNECTTIMEOUT, 120L);
    setOption(curl, CURLOPT_MAXREDIRS, 2L);
    setTimeLimits(curl, context->GetTimeout(), context->getLowSpeedTime());
    CURLcode rc = CURLE_OK;
    {
        zvfile::ErrorDetail detail(curl);
        rc = curl_easy_perform(curl);
        lastHttpStatus = zvfile::lastHttpStatus(curl);
        if (rc != CURLE_OK) {
            lastFailureText = zvfile::transferFailureText(curl, rc, detail, fileURL);
            lastFailureFacts = Korvex::transferFailureFacts(rc, lastHttpStatus, zvfile::lastProxyStatus(curl));
        }
    }
    logRedirect(curl, fileURL);
    lastWriteError = bounded.writeError;
    lastAnswer.curlCode = static_cast<int>(rc);
    lastAnswer.validator = answer.validator();
    lastAnswer.retryAfterSeconds = zvfile::retryAfterSeconds(answer.retryAfter, std::time(nullptr));
    lastAnswer.rangeRefused = bounded.rangeRefused;
    lastAnswer.cancelled = bounded.cancelled || rc == CURLE_ABORTED_BY_CALLBACK;
    if (bounded.exceeded) {
        KLOG(3) << "The transfer of " << zvfile::maskUrl(downloadFilename) << " runs past its declared size of "
                << size << " bytes; it is aborted.";
        lastFailureText = "The transfer from " + zvfile::maskUrl(fileURL) + " ran past the declared size of " +
                          std::to_string(size) + " bytes";
        lastFailureFacts.kind = Korvex::FAILURE_SIZE;
    }
    if (rc != CURLE_OK) {
        if (!upgradedFrom.empty()) {
            // Said plainly: a failure at the https:// URL is no failure of the
            // http:// one the service named.
            lastFailureText += "; the service named " + zvfile::maskUrl(upgradedFrom) +
                               ", which is never fetched over plain HTTP: it was tried as https:// on the same "
                               "host and port";
        }
        return downloadFailure(rc);
    }
    receivedSha1 = bounded.sha1->hexDigest();
    return Korvex::ERR_SUCCESS;
}

// The preview account travels as libcurl options, never inside the URL, so
// no byte of the password can change where the request goes; libcurl keeps
// it from hosts a redirect leads to.
void VarnelUpdatePackage::setPreviewAccount(void* curl, const VarnelUpdateOrderContext& context) const
{
    if (context.previewUser.empty() || fileURL.find("://") == std::string::npos) {
        return;
    }
    setOption(curl, CURLOPT_USERNAME, context.previewUser);
    setOption(curl, CURLOPT_PASSWORD, context.previewPassword);
    setOption(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
}
