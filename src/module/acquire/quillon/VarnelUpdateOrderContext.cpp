/*
 * Holds the settings of one update order, sends them as a query and turns the answer into a list
 * of downloadable packages. The setters have to run before orderUpdates, which copies the settings
 * into the query, posts it through QuillonRestPost and builds one entry per file of the answer.
 * QuillonRestPost also reads the proxy, TLS and stall settings back from this object. The entries
 * belong to the context and live until they are freed explicitly or the context is destroyed.
 */
#include "VarnelUpdateOrderContext.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "Log.hpp"
#include "QuillonRestPost.hpp"
#include "VarnelUpdatePackage.hpp"
#include "curlText.hpp"
#include "quillonTransfer.hpp"
#include "resultCodes.hpp"

namespace {

const std::string kTokenMarker = "?__token__";

std::string afterLastSlash(const std::string& text)
{
    const std::string::size_type slash = text.rfind('/');
    // "a/b.zip" has its slash at 1 and gives "b.zip"; text without a slash comes back whole, and
    // text ending in one gives an empty name.
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Leading blanks, an optional sign, then digits; anything else gives 0. A
// negative size or one beyond 64 bits is no size at all: 0, unknown (not
// the saturated value, which would read as exabytes).
std::int64_t parseSize(const std::string& text)
{
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would discard a good size.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // "9223372036854775808" is one past the largest 64-bit value and sets ERANGE; "-5" parses
    // normally and is caught by the sign test.
    if (errno == ERANGE || value < 0) {
        KLOG(4) << "The file size \"" << text << "\" of the answer is not usable; the size is unknown.";
        return 0;
    }
    return value;
}

// The local name: the URL's last segment, without the download token unless
// the file is protected.
std::string fileNameFromUrl(const std::string& url, bool protect)
{
    const std::string::size_type marker = url.find(kTokenMarker);
    if (protect || marker == std::string::npos) {
        return afterLastSlash(url);
    }
    const std::string name = afterLastSlash(url.substr(0, marker));
    KLOG(4) << "Build package which download URL have token, and the file name is:" << name;
    return name;
}

}  // namespace

// The stall limit starts at a working default, so an order has one even if setLowSpeedTime is
// never called.
VarnelUpdateOrderContext::VarnelUpdateOrderContext()
    : isLatest(false),
      timeout(0),
      lowSpeedTime(quillon::kDefaultLowSpeedSeconds),
      includeData(false),
      includeMetaData(false),
      includeRequisites(false),
      includeSupersedes(false),
      selectSupersedes(0),
      insecure(false)
{
}

// Pointers handed out by getVarnelUpdatePackages become invalid here.
VarnelUpdateOrderContext::~VarnelUpdateOrderContext() { freeVarnelUpdatePackages(); }

void VarnelUpdateOrderContext::setIsLatest(bool value) { isLatest = value; }
void VarnelUpdateOrderContext::setIncludeData(bool value) { includeData = value; }
void VarnelUpdateOrderContext::setIncludeMetaData(bool value) { includeMetaData = value; }
void VarnelUpdateOrderContext::setIncludeRequisites(bool value) { includeRequisites = value; }
void VarnelUpdateOrderContext::setIncludeSupersedes(bool value) { includeSupersedes = value; }
void VarnelUpdateOrderContext::setSelectSupersedes(int value) { selectSupersedes = value; }
void VarnelUpdateOrderContext::SetTimeout(long seconds) { timeout = seconds; }
long VarnelUpdateOrderContext::GetTimeout() const { return timeout; }

// Zero and negative values are ignored and the previous limit stays. libcurl reads a low speed
// time of 0 as "no limit", so passing it on would let a silent service block the order.
void VarnelUpdateOrderContext::setLowSpeedTime(long seconds)
{
    if (seconds > 0) {
        lowSpeedTime = seconds;
    }
}

long VarnelUpdateOrderContext::getLowSpeedTime() const { return lowSpeedTime; }

void VarnelUpdateOrderContext::SetInsecure(bool value) { insecure = value; }
bool VarnelUpdateOrderContext::getInsecure() const { return insecure; }
void VarnelUpdateOrderContext::setCACert(std::string path) { caCert = std::move(path); }
std::string VarnelUpdateOrderContext::getCACert() const { return caCert; }

// Calling this is what switches the proxy on, whatever the arguments hold. A port of 0 stands for
// "not given".
void VarnelUpdateOrderContext::setProxy(const std::string& host, const std::string& user,
                                        const std::string& password, int port, const std::string& proxyCACert,
                                        const std::string& protocol, bool insecureProxy)
{
    proxy.host = host;
    proxy.user = user;
    proxy.password = password;
    proxy.port = port;
    proxy.proxyCACert = proxyCACert;
    proxy.protocol = protocol;
    proxy.proxyInsecure = insecureProxy;
    proxy.enabled = true;
}

// Returns a copy, so changing it does not affect the order.
NetProxy VarnelUpdateOrderContext::getProxy() const { return proxy; }
void VarnelUpdateOrderContext::setQueryType(const std::string& value) { queryType = value; }
void VarnelUpdateOrderContext::setCountryCode(const std::string& value) { countryCode = value; }
void VarnelUpdateOrderContext::setRestriction(const std::string& value) { restriction = value; }
void VarnelUpdateOrderContext::setCategory(const std::string& value) { category = value; }
void VarnelUpdateOrderContext::setXmlUpdateType(const std::string& value) { xmlUpdateType = value; }

void VarnelUpdateOrderContext::setSubmitter(const std::string& name, const std::string& version)
{
    submitterName = name;
    submitterVersion = version;
}

void VarnelUpdateOrderContext::setPreviewAccount(std::string user, std::string password)
{
    previewUser = std::move(user);
    previewPassword = std::move(password);
}

void VarnelUpdateOrderContext::setUpdateIds(const std::vector<std::string>& ids) { updateIds = ids; }
void VarnelUpdateOrderContext::setTargetInfos(const std::vector<TargetInfo>& targets) { targetInfos = targets; }

// Overwrites these query fields on each order, so nothing set for an earlier one lingers. A setter
// called after this point takes effect only with the next order.
void VarnelUpdateOrderContext::genQueryParameter()
{
    queryParameter.setIsLatest(isLatest);
    queryParameter.setTargetInfo(targetInfos);
    queryParameter.setFixIds(updateIds);
    queryParameter.setQueryType(queryType);
    queryParameter.setSubmitterName(submitterName);
    queryParameter.setSubmitterVersion(submitterVersion);
    queryParameter.setCountryCode(countryCode);
    queryParameter.setIsIncludeData(includeData);
    queryParameter.setIsIncludeMetaData(includeMetaData);
    queryParameter.setIsIncludeRequisites(includeRequisites);
    queryParameter.setIsIncludeSupersedes(includeSupersedes);
    queryParameter.setSelectSupersedes(selectSupersedes);
    queryParameter.setCategory(category);
    queryParameter.setXmlUpdateType(xmlUpdateType);
    queryParameter.setRestriction(restriction);
}

// Returns 0 or the code of the step that failed. Once the post has succeeded, fix IDs without a
// package take precedence over the build's code: with three IDs asked for and one unknown, the
// caller gets ERR_NO_PACKAGE_FOR_SOME_FIXIDS, yet the packages of the other two are in the list.
int VarnelUpdateOrderContext::orderUpdates()
{
    genQueryParameter();
    QuillonQueryResult result;
    // Reset first, so that a failure does not show facts of the previous order.
    lastQuery = Korvex::QueryFacts();
    const int posted = QuillonRestPost::RestApiPost(*this, queryParameter, result, &lastQuery);
    lastQuery.result = posted;
    if (posted != Korvex::ERR_SUCCESS) {
        KLOG(1) << "failed to post to quillon REST api";
        return posted;
    }
    const int rc = buildVarnelUpdatePackages(result);
    lastQuery.result = rc;
    // Copied even when the build fails, because result goes out of scope at the end of this
    // method.
    lastQuery.fixIdsNotFound = result.fixIdsNotFound;
    // Only this code means that the service itself refused the query, so only here is its message
    // worth keeping. It is masked because it comes from outside and may repeat account data.
    if (rc == Korvex::ERR_QUERY_RESULT_CODE) {
        lastQuery.serviceMessage = zvfile::maskUserInfo(result.getMessage());
        lastQuery.reason = "The service answered with result code " + std::to_string(result.getResultCode());
    }
    if (rc != Korvex::ERR_SUCCESS) {
        KLOG(1) << "failed to build varnel update package vector";
    } else {
        KLOG(3) << "successfully build varnel update package vector";
    }
    return result.someFixIdsNotFound ? static_cast<int>(Korvex::ERR_NO_PACKAGE_FOR_SOME_FIXIDS) : rc;
}

// Appends one entry per file, not per package: two packages with three and one files add four
// entries, and a package without files adds none. Entries already in the list stay. A nonzero
// result code is checked first, so a refused query adds nothing.
int VarnelUpdateOrderContext::buildVarnelUpdatePackages(const QuillonQueryResult& result)
{
    if (result.getResultCode() != 0) {
        KLOG(3) << "quillon query result error: " << zvfile::maskUserInfo(result.getMessage());
        return Korvex::ERR_QUERY_RESULT_CODE;
    }
    KLOG(3) << "quillon query result code is: 0 (success).";
    for (const QuillonPackage& quillonPackage : result.packagesView()) {
        for (const PackageFile& file : quillonPackage.filesView()) {
            // Owned by the smart pointer while the fields are filled, since a string copy that
            // throws would otherwise leak the entry.
            std::unique_ptr<VarnelUpdatePackage> package(new VarnelUpdatePackage());
            package->updateId = quillonPackage.getFixid();
            package->size = parseSize(file.size);
            package->component = quillonPackage.getComponentid();
            package->fileHash = file.fileHash;
            package->fileType = file.type;
            package->description = file.description;
            package->fileURL = file.url;
            package->protect = file.protect;
            package->downloadFilename = fileNameFromUrl(file.url, file.protect);
            // The entry is released only after push_back has stored it; the other way round, a
            // failed growth of the vector would leave it without an owner.
            packages.push_back(package.get());
            package.release();
        }
    }
    return Korvex::ERR_SUCCESS;
}

// The vector is a copy but the pointers are shared: callers must not delete them, nor use them
// after freeVarnelUpdatePackages.
std::vector<VarnelUpdatePackage*> VarnelUpdateOrderContext::getVarnelUpdatePackages() const { return packages; }

// May be called repeatedly, as the destructor does after an explicit call: the list is emptied at
// the end, so no entry is deleted twice.
void VarnelUpdateOrderContext::freeVarnelUpdatePackages()
{
    for (VarnelUpdatePackage* package : packages) {
        delete package;
    }
    packages.clear();
}
