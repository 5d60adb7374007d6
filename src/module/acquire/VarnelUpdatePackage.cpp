/*
 * Fetches one update package over libcurl into a local file. download() opens the target through
 * genfilehandler, gives the stream to downloadimpl, which sets up the handle and runs the
 * transfer, and then closes the file itself to learn whether the last bytes were written. During
 * the transfer libcurl calls package_write for each piece. Write errors travel through the shared
 * flag writeFailed rather than through the libcurl code, and they take precedence over it in the
 * result.
 */
#include "VarnelUpdatePackage.hpp"

#include <memory>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "curlHandles.hpp"
#include "quillonTransfer.hpp"
#include "resultCodes.hpp"

using quillon::setOption;

// One flag for the whole process, not one per package: a short write in one transfer makes
// package_write refuse data in others running at the same time, and makes a later download()
// return ERR_GENERATE_FILE before it opens a file.
std::atomic<bool> writeFailed(false);

namespace {

// The written file collects the transfer's pieces (16 KiB at most each) and
// hands them to the system in larger blocks; a fixed size, whatever the file.
constexpr size_t kWriteBuffer = 256 * 1024;

// Covers the paths that leave download() early, such as an exception. The result of fclose is
// dropped here, so the normal path closes the file by hand.
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, FileClose> FilePtr;

// A name that joined to the directory would name the directory itself or
// its parent (from a URL ending in "/", "/." or "/..").
bool isDirectoryName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

void setDownloadProxy(CURL* curl, const NetProxy& proxy)
{
    // A disabled proxy leaves the handle's proxy options untouched.
    if (!proxy.enabled) {
        return;
    }
    const std::string address = quillon::proxyAddress(proxy, proxy.port > 0);
    KLOG(3) << "The download proxy host: " << address;
    setOption(curl, CURLOPT_PROXY, address);
    quillon::setProxyTls(curl, proxy);
    quillon::setProxyCredentials(curl, proxy);
}

// Only the first "http:" of a URL without any "https:" is upgraded.
std::string forcedHttps(const std::string& url)
{
    const std::string::size_type http = url.find("http:");
    if (http == std::string::npos || url.find("https:") != std::string::npos) {
        return url;
    }
    std::string secure = url;
    secure.replace(http, 4, "https");
    return secure;
}

// A timeout of 600 caps the whole transfer, connecting included, at 600 seconds. Zero or a
// negative value sets no such cap, and the low-speed limit is set in both cases.
void setTimeLimits(CURL* curl, long timeout)
{
    if (timeout > 0) {
        KLOG(3) << "Set fixed timeout:" << timeout;
        setOption(curl, CURLOPT_TIMEOUT, timeout);
    } else {
        KLOG(3) << "No fixed timeout";
    }
    quillon::setLowSpeedLimit(curl);
}

int downloadFailure(CURLcode rc)
{
    // The shared mapping comes first; the two codes below then replace its answer with one
    // specific to downloads. A null text means no wording was found, so the number is logged
    // instead.
    quillon::TransferFailure failure = quillon::commonFailure(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        failure = {Korvex::ERR_TIMEOUT, "Libcurl error: timeout."};
    } else if (rc == CURLE_RECV_ERROR) {
        failure = {Korvex::ERR_DOWNLOAD_FILE, "Libcurl error: Receive file error."};
    }
    if (failure.text != nullptr) {
        KLOG(3) << failure.text;
    } else {
        KLOG(3) << "Libcurl error retrun code: " << static_cast<int>(rc);
    }
    return failure.code;
}

}  // namespace

// libcurl takes any return value other than the number of bytes offered as an error and ends the
// transfer, so returning 0 for a non-empty piece is how this callback stops it.
size_t package_write(char* data, size_t size, size_t count, void* userdata)
{
    // Checked before the stream is touched, so nothing more is written once a write has failed.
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
    // fwrite counts items, not bytes, hence the comparison with count, while libcurl is told size
    // * count. Success may only mean that the data reached the stream's buffer; a full disk can
    // show up at a later piece or at the close.
    if (std::fwrite(data, size, count, file) != count) {
        writeFailed.store(true);
        return 0;
    }
    return size * count;
}

// The path and file name start out empty and genfilehandler rejects either one empty, so both must
// be set before download().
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
void VarnelUpdatePackage::setFileURL(const std::string& value) { fileURL = value; }
void VarnelUpdatePackage::setDownloadFilename(const std::string& value) { downloadFilename = value; }
void VarnelUpdatePackage::setDownloadPathname(const std::string& value) { downloadPathname = value; }

// The context must not be null: downloadimpl reads from it without a check.
int VarnelUpdatePackage::download(const VarnelUpdateOrderContext* context)
{
    if (writeFailed.load()) {
        return Korvex::ERR_GENERATE_FILE;
    }
    FILE* opened = nullptr;
    if (!genfilehandler(&opened)) {
        KLOG(3) << "failed to generate file handler for the target package to be downloaded.";
        return Korvex::ERR_GENERATE_FILE;
    }
    // Declared before the stream: it must outlive it.
    std::unique_ptr<char[]> streamBuffer(new char[kWriteBuffer]);
    FilePtr file(opened);
    // Must come before the first write, as a stream's buffer may only be changed while no other
    // operation has been done on it.
    std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, kWriteBuffer);
    const int rc = downloadimpl(context, package_write, file.get());
    // Data still buffered when the file is closed is written now; if that
    // comes up short the file is as incomplete as after a short write.
    if (std::fclose(file.release()) != 0) {
        writeFailed.store(true);
    }
    // Looked at before rc because a failed write also ends the transfer with a libcurl error; the
    // caller then gets ERR_GENERATE_FILE and not the code made from that error. It also catches a
    // transfer that succeeded but whose final flush failed.
    if (writeFailed.load()) {
        KLOG(3) << "Failed to write files! Please check if the space is full or no right to write to the specified "
                   "directory.";
        return Korvex::ERR_GENERATE_FILE;
    }
    return rc;
}

// On the early refusals *out is left as it was, so callers should go by the returned bool.
bool VarnelUpdatePackage::genfilehandler(FILE** out)
{
    if (downloadPathname.empty() || downloadFilename.empty()) {
        KLOG(3) << "empty parameter, "
                << "downloadpathname: " << downloadPathname << "downloadfilename: "
                << quillon::maskUrl(downloadFilename);
        return false;
    }
    if (isDirectoryName(downloadFilename)) {
        KLOG(3) << "refusing download file name \"" << downloadFilename
                << "\" taken from the package URL: it names a directory, not a file";
        return false;
    }
    // Mode "wb" empties an existing file of this name, and that happens before any connection is
    // tried.
    const std::string path = downloadPathname + "/" + downloadFilename;
    *out = std::fopen(path.c_str(), "wb");
    if (*out == nullptr) {
        KLOG(3) << "failed to open local file: " << quillon::maskUrl(path);
        return false;
    }
    KLOG(3) << "successfully open local file: " << quillon::maskUrl(path);
    return true;
}

int VarnelUpdatePackage::downloadimpl(const VarnelUpdateOrderContext* context, WriteCallback callback, FILE* file)
{
    // A header name with nothing after the colon tells libcurl not to send that header. libcurl
    // keeps only a pointer to the list, so it must live until the transfer ends; being declared
    // before the handle, it is also destroyed after it.
    CurlSlistPtr headers = makeHeaderList({"pragma:"});
    DownloadHandle handle;
    if (!headers || !handle) {
        KLOG(3) << "failed to init curl structure.";
        return Korvex::ERR_INIT_CURL;
    }
    CURL* curl = handle.get();
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setDownloadProxy(curl, context->getProxy());
    quillon::setServerTls(curl, context->getInsecure(), context->getCACert());
    // The member itself is rewritten, so this has to precede CURLOPT_URL and the check in
    // setPreviewAccount.
    fileURL = forcedHttps(fileURL);
    KLOG(3) << "URL of package is: " << quillon::maskUrl(fileURL);
    setOption(curl, CURLOPT_URL, fileURL);
    setPreviewAccount(curl, *context);
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_WRITEFUNCTION, callback);
    setOption(curl, CURLOPT_WRITEDATA, static_cast<const void*>(file));
    // Limits the connection phase only; setTimeLimits deals with the rest.
    setOption(curl, CURLOPT_CONNECTTIMEOUT, 120L);
    // Two redirects are followed; a third makes the transfer fail.
    setOption(curl, CURLOPT_MAXREDIRS, 2L);
    setTimeLimits(curl, context->GetTimeout());
    const CURLcode rc = curl_easy_perform(curl);
    return rc == CURLE_OK ? Korvex::ERR_SUCCESS : downloadFailure(rc);
}

// The preview account travels as libcurl options, never inside the URL, so
// no byte of the password can change where the request goes; libcurl keeps
// it from hosts a redirect leads to.
void VarnelUpdatePackage::setPreviewAccount(void* curl, const VarnelUpdateOrderContext& context) const
{
    // Without a user name, or with a URL that has no scheme, the request goes out without these
    // credentials.
    if (context.previewUser.empty() || fileURL.find("://") == std::string::npos) {
        return;
    }
    setOption(curl, CURLOPT_USERNAME, context.previewUser);
    setOption(curl, CURLOPT_PASSWORD, context.previewPassword);
    // Zero keeps the name and password with the first host when redirects are followed.
    setOption(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
}
