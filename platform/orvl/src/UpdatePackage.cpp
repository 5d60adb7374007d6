/*
 * Downloads one file of a catalog update, checks its size and SHA-1, and reports failures as
 * exceptions with their cause. download() and downloadInto() both run prepareDownload() first, so
 * a refused name or source fails before a byte is written, and then fetchInto(), where a sink
 * writes, hashes and counts each piece. fetchInto() returns its failure as text instead of
 * throwing it, which lets download() close and remove its file before failDownload() throws.
 * Connection settings, limits and curl handles come from the order context.
 */
#include <errno.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include <boost/filesystem.hpp>

#include "contextState.hpp"
#include "transfer.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"

namespace orvl {
namespace {

// Lets a unique_ptr free the digest context on the early returns of fetchInto() too.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// For failures found before the transfer begins; failDownload() reports those of the transfer
// itself.
[[noreturn]] void downloadError(const std::string& why, TransferFacts::Cause cause = TransferFacts::Unknown)
{
    TransferFacts facts;
    facts.cause = cause;
    throw ORVException(ORVMessage::getString("Cmn.DownloadFileError") + ": " + why,
                       ORVMessage("Cmn.DownloadFileError"), facts);
}

// A catalog name that, joined to the directory, names a file inside it.
bool isPlainFileName(const std::string& name)
{
    // A NUL would end the path the system sees early: another name.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The digest of the first bytes of fd, read back once so that the check at
// the end covers the whole file; fd is then placed after them.
bool hashPrefix(int fd, std::int64_t bytes, EVP_MD_CTX* md)
{
    // Reads in pieces of at most 65536 bytes: a prefix of 150000 bytes takes 65536, 65536 and
    // 18928 when each read is full. pread() leaves the file offset alone, hence the lseek() at the
    // end.
    char buffer[64 * 1024];
    std::int64_t at = 0;
    while (at < bytes) {
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(sizeof buffer, bytes - at));
        const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the file is shorter than the prefix claimed, so it cannot be continued.
        if (got <= 0) {
            return false;
        }
        EVP_DigestUpdate(md, buffer, static_cast<size_t>(got));
        at += got;
    }
    return ::lseek(fd, static_cast<off_t>(bytes), SEEK_SET) == static_cast<off_t>(bytes);
}

// The file emptied for the whole answer the server sent instead of the rest.
bool emptyForWholeAnswer(int fd, EVP_MD_CTX* md)
{
    // All three belong together: without the seek the next write would leave a gap at the start,
    // and without a fresh digest the hash would still cover the dropped bytes.
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 &&
           EVP_DigestInit_ex(md, EVP_sha1(), nullptr) == 1;
}

void ensureDirectory(const std::string& dir)
{
    boost::system::error_code error;
    // The return value is of no use here, since it is also false when the directory already
    // exists. The error code and the second test decide instead.
    boost::filesystem::create_directories(dir, error);
    if (error || !boost::filesystem::is_directory(dir, error)) {
        throw ORVException(ORVMessage::getString("createDirFailed") + ": " + dir, ORVMessage("createDirFailed"));
    }
}

}  // namespace

// Holds a share of the update because file and attributes.component point into it. Until a path is
// set, downloads go to the current directory.
UpdatePackage::UpdatePackage(std::shared_ptr<const detail::CatalogUpdate> update_, const detail::CatalogFile* file_)
    : update(std::move(update_)), file(file_), downloadPathname("."), compareSize(true),
      hash(detail::hexToBytes(file_->sha1))
{
    attributes.component = update->hasComponent ? &update->component : nullptr;
}

UpdatePackage::~UpdatePackage() {}

std::string UpdatePackage::getUpdateId() const
{
    return update->id;
}

std::string UpdatePackage::getDownloadFilename() const
{
    return downloadFilename.empty() ? file->name : downloadFilename;
}

void UpdatePackage::setDownloadFilename(const std::string& name)
{
    // An empty stored name stands for the catalog's, so setting either that name or an empty one
    // goes back to the default.
    downloadFilename = name == file->name ? std::string() : name;
}

std::string UpdatePackage::getDownloadPathname() const
{
    return downloadPathname;
}

std::string UpdatePackage::getDescription() const
{
    return update->description;
}

std::int64_t UpdatePackage::getSize() const
{
    return file->size;
}

bool UpdatePackage::isDownloadEnabled() const
{
    return update->downloadEnabled;
}

const UpdatePackageExtendedAttributes& UpdatePackage::getExtendedAttributes() const
{
    return attributes;
}

const unsigned char* UpdatePackage::getFileHash(std::size_t* length) const
{
    if (length != nullptr) {
        *length = hash.size();
    }
    return hash.empty() ? nullptr : hash.data();
}

const UpdatePackageState& UpdatePackage::getState() const
{
    return *update->state;
}

std::string UpdatePackage::getSourceLocation() const
{
    return file->source.kind == detail::Source::Refused ? std::string() : file->source.location;
}

void UpdatePackage::setDownloadPathname(const std::string& dir)
{
    downloadPathname = dir;
}

void UpdatePackage::setCompareSizeEnabled(bool enabled)
{
    compareSize = enabled;
}

void UpdatePackage::prepareDownload(detail::SourceReader& reader)
{
    // Failures name the catalog's file; the bytes go under the name set.
    const std::string& name = file->name;
    // The catalog's name is checked even when the caller has set another, and downloadInto() is
    // held to the same test although it opens no path.
    if (!isPlainFileName(name) || !isPlainFileName(getDownloadFilename())) {
        downloadError("\"" + name + "\" is not a file name", TransferFacts::Refused);
    }
    // A refused source fails before anything is made or written.
    std::string why;
    // This path comes from the catalog and not from the user, so a link is refused here, while the
    // catalog's own location may be one.
    if (!reader.open(file->source, detail::LinkPolicy::Refuse, why)) {
        downloadError(name + ": source refused: " + why, TransferFacts::Refused);
    }
}

std::string UpdatePackage::fetchInto(UpdateOrderContext* context, detail::SourceReader& reader, int fd,
                                     TransferFacts& facts, const std::function<bool(std::size_t)>& beforeWrite,
                                     const DownloadResume& resume)
{
    facts = TransferFacts();
    const std::string& name = file->name;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) != 1) {
        return "no digest for " + name;
    }
    EVP_MD_CTX* md = digest.get();
    detail::ResumePoint from;
    from.onValidator = resume.onValidator;
    if (resume.offset > 0) {
        // A local file has no validator to compare, and without one the server could not be asked
        // whether the file is still the same.
        if (!reader.isRemote() || resume.validator.empty()) {
            facts.cause = TransferFacts::Refused;
            return "cannot go on from byte " + std::to_string(resume.offset) + " of " + name +
                   ": only an HTTPS answer with a validator can";
        }
        // Hashing the kept bytes first lets the digest go on with the new ones as if the whole
        // file had arrived at once.
        if (!hashPrefix(fd, resume.offset, md)) {
            facts.cause = TransferFacts::Store;
            return "cannot read back the part of " + name + " already fetched";
        }
        from.offset = resume.offset;
        from.validator = resume.validator;
    }
    // Counts from the start of the file, not of this transfer: with 400 bytes kept and 600 fetched
    // it ends at 1000, which is what the size check compares.
    std::int64_t written = from.offset;
    // Called when the server sends the whole file instead of the rest. The count must go back with
    // the file: otherwise 400 kept bytes and a whole answer of 1000 would come to 1400.
    from.startOver = [fd, md, &written]() {
        written = 0;
        return emptyForWholeAnswer(fd, md);
    };
    // Unbuffered writes: the size of the growing file shows progress.
    bool stopped = false;
    int writeError = 0;
    auto sink = [fd, md, &written, &beforeWrite, &stopped, &writeError](const char* data, size_t size) {
        // Asked before the test for an empty piece, so the caller can also end a transfer while no
        // data arrives.
        if (beforeWrite && !beforeWrite(size)) {
            stopped = true;
            return false;
        }
        if (size == 0) {
            return true;
        }
        errno = 0;  // a write of no bytes leaves it as it was
        if (!detail::writeAll(fd, data, size)) {
            // Saved at once, before later calls can change errno; it ends up in facts.systemError.
            writeError = errno;
            return false;
        }
        // Only after the write has succeeded, so that digest and count describe what is in the
        // file.
        EVP_DigestUpdate(md, data, size);
        written += static_cast<std::int64_t>(size);
        return true;
    };
    detail::ContextState& state = context->state();
    detail::TransferLimits limits = state.limits();
    // A catalog size of 0 or less sets no bound for the transfer.
    limits.maxBytes = file->size > 0 ? file->size : 0;
    detail::CurlEasy handle = reader.isRemote() ? state.takeHandle() : detail::CurlEasy();
    detail::FetchResult result = reader.fetch(state.connection, handle.get(), limits, from, sink);
    // Given back before the result is judged, so that the failure returns below do not lose it.
    state.returnHandle(std::move(handle));

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md, value, &length);
    facts.curlCode = result.curlCode;
    facts.httpStatus = result.httpStatus;
    facts.proxyStatus = result.proxyStatus;
    facts.failedPeerCheck = result.failedPeerCheck;
    facts.validator = result.validator;
    facts.rangeRefused = result.rangeRefused;
    // Tested first: to the fetch a stop by the caller looks like a failed sink, and it would be
    // reported as a write error. The cause keeps its default here.
    if (stopped) {
        return "the transfer was stopped";
    }
    if (result.status == detail::FetchStatus::TooLarge) {
        facts.cause = TransferFacts::Size;
        return "larger than its size of " + std::to_string(file->size) + " bytes: " + result.text;
    }
    if (result.status != detail::FetchStatus::Ok) {
        // Any other status, a certificate failure among them, counts as Transfer; the codes copied
        // above tell more.
        facts.cause = result.status == detail::FetchStatus::Timeout      ? TransferFacts::Timeout
                      : result.status == detail::FetchStatus::SinkFailed ? TransferFacts::Store
                                                                         : TransferFacts::Transfer;
        if (facts.cause == TransferFacts::Store) {
            facts.systemError = writeError;
        }
        return result.text;
    }
    // Catches a file that ended early: 990 bytes against a size of 1000 fail here. With the
    // comparison off, such a file still has to pass the hash check if the catalog gives a hash.
    if (compareSize && written != file->size) {
        facts.cause = TransferFacts::Size;
        return "size of " + name + " is " + std::to_string(written) + ", not " + std::to_string(file->size);
    }
    // Without a hash in the catalog this check is skipped. The lengths are compared first, so that
    // a hash of another length is a mismatch and std::equal stays within the digest.
    if (!hash.empty() && (hash.size() != length || !std::equal(hash.begin(), hash.end(), value))) {
        facts.cause = TransferFacts::Checksum;
        return "checksum mismatch of " + name;
    }
    return std::string();
}

// Picks the message key by cause: write errors and time-outs have their own, while size, checksum,
// refusal and transfer failures share the general download error.
void UpdatePackage::failDownload(const std::string& failure, const TransferFacts& facts) const
{
    const std::string& name = file->name;
    if (facts.cause == TransferFacts::Store) {
        throw ORVException(ORVMessage::getString("Cmn.WriteFileError") + ": " + name + ": " + failure,
                           ORVMessage("Cmn.WriteFileError"), facts);
    }
    if (facts.cause == TransferFacts::Timeout) {
        throw ORVException(ORVMessage::getString("Cmn.DownloadTimeout") + ": " + name + ": " + failure,
                           ORVMessage("Cmn.DownloadTimeout"), facts);
    }
    throw ORVException(ORVMessage::getString("Cmn.DownloadFileError") + ": " + name + ": " + failure,
                       ORVMessage("Cmn.DownloadFileError"), facts);
}

void UpdatePackage::download(UpdateOrderContext* context)
{
    if (context == nullptr) {
        downloadError("no order context");
    }
    detail::SourceReader reader;
    prepareDownload(reader);
    ensureDirectory(downloadPathname);
    const std::string path = downloadPathname + "/" + getDownloadFilename();
    detail::UniqueFd out = detail::createFileInPlace(path, 0666);
    if (!out.valid()) {
        downloadError("cannot create " + path + ": " + std::error_code(errno, std::generic_category()).message(),
                      TransferFacts::Store);
    }
    TransferFacts facts;
    std::string failure = fetchInto(context, reader, out.get(), facts);
    // reset() stands first so that the file is closed after a failed fetch as well. A close can
    // report a write error that was delayed until then, so success is not settled before it; an
    // earlier failure keeps its own text.
    if (!out.reset() && failure.empty()) {
        failure = "cannot write " + path;
        facts.cause = TransferFacts::Store;
    }
    if (failure.empty()) {
        return;
    }
    // A file that did not arrive whole and verified is never left behind.
    ::unlink(path.c_str());
    failDownload(failure, facts);
}

void UpdatePackage::downloadInto(UpdateOrderContext* context, int fd)
{
    // A null function means that no one is asked before a write.
    downloadInto(context, fd, nullptr);
}

void UpdatePackage::downloadInto(UpdateOrderContext* context, int fd, const std::function<bool(std::size_t)>& beforeWrite)
{
    downloadInto(context, fd, beforeWrite, DownloadResume());
}

void UpdatePackage::downloadInto(UpdateOrderContext* context, int fd, const std::function<bool(std::size_t)>& beforeWrite,
                                 const DownloadResume& resume)
{
    if (context == nullptr) {
        downloadError("no order context");
    }
    detail::SourceReader reader;
    prepareDownload(reader);
    TransferFacts facts;
    const std::string failure = fetchInto(context, reader, fd, facts, beforeWrite, resume);
    if (!failure.empty()) {
        // The bytes written so far stay in fd, so the caller can try again from them with the
        // validator in the exception's facts.
        failDownload(failure, facts);
    }
}

}  // namespace orvl
