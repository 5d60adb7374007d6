#pragma once

// Ordering updates from the service provider's catalog, and the packages
// (one file each) an order yields.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "UpdatePackageState.hpp"
#include "orvl/ORVException.hpp"
#include "protocol.hpp"

namespace orvl {

class UpdateOrderContext;

// Extensions of this library: a download that goes on from the bytes an
// earlier answer left in its file.
struct DownloadResume {
    // The file holds this many bytes from its start; 0: the whole file is
    // fetched. Over HTTPS only, and only with the earlier answer's
    // validator (a strong ETag, else Last-Modified), sent as If-Range: a
    // server whose file changed, or that ignores ranges, sends it whole and
    // the file starts over; an answer of another range fails the transfer
    // (TransferFacts::rangeRefused). The hash check covers the whole file.
    std::int64_t offset = 0;
    std::string validator;
    // Told the validator of the answer (empty: it names none) before its
    // first byte is written.
    std::function<void(const std::string&)> onValidator;
};

struct UpdatePackageExtendedAttributes {
    const std::string* component = nullptr;  // null when the update names none
};

namespace detail {
struct CatalogFile;
struct CatalogUpdate;
struct ContextState;
class SourceReader;
}

class UpdatePackage {
public:
    ~UpdatePackage();
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    std::string getUpdateId() const;
    std::string getDownloadFilename() const;
    std::string getDownloadPathname() const;
    std::string getDescription() const;
    std::int64_t getSize() const;
    bool isDownloadEnabled() const;
    const UpdatePackageExtendedAttributes& getExtendedAttributes() const;
    // The SHA-1 of the file as bytes; null (length 0) when the catalog gives
    // none.
    const unsigned char* getFileHash(std::size_t* length) const;
    const UpdatePackageState& getState() const;
    // Where the file comes from: its URL or local path as the catalog
    // resolves it; empty for a source the library refuses.
    std::string getSourceLocation() const;

    void setDownloadPathname(const std::string& dir);
    // The name download() writes under in the download path; the catalog's
    // name until set (the caller's own partial name while the file
    // arrives).
    void setDownloadFilename(const std::string& name);
    // When enabled (the default) a file whose size differs from the
    // catalog's fails; a larger one fails either way.
    void setCompareSizeEnabled(bool enabled);

    // Writes the file to download path name + "/" + file name, through the
    // context's connections, and verifies its hash: a file that does not
    // match is removed and ORVException thrown. A file or link standing at
    // that path is replaced, never written through. A transfer that goes
    // past the catalog's size (when above 0) is aborted, whether or not the
    // size is compared at the end. Safe to call from several threads at once
    // for different packages of one context.
    void download(UpdateOrderContext* context);
    // The same into the open file fd, from its current offset, without
    // touching the download path: fd stays the caller's, neither closed nor
    // removed when the file fails.
    void downloadInto(UpdateOrderContext* context, int fd);
    // As above; beforeWrite is asked before each piece is written, with its
    // size (it may wait, to hold the transfer to a rate), and false from it
    // ends the transfer as failed.
    void downloadInto(UpdateOrderContext* context, int fd, const std::function<bool(std::size_t)>& beforeWrite);
    // As above, going on from resume.offset bytes at the start of fd (the
    // rest is written after them); a failure's TransferFacts carry the
    // answer's validator to go on from next time.
    void downloadInto(UpdateOrderContext* context, int fd, const std::function<bool(std::size_t)>& beforeWrite,
                      const DownloadResume& resume);

private:
    // Checks the names and opens the source (a refused source throws
    // before anything is written).
    void prepareDownload(detail::SourceReader& reader);
    // Fetches into fd and verifies; the failure's text, empty on success,
    // with its cause and codes in facts. beforeWrite: as downloadInto's.
    std::string fetchInto(UpdateOrderContext* context, detail::SourceReader& reader, int fd, TransferFacts& facts,
                          const std::function<bool(std::size_t)>& beforeWrite = nullptr,
                          const DownloadResume& resume = DownloadResume());
    [[noreturn]] void failDownload(const std::string& failure, const TransferFacts& facts) const;

    friend class UpdateOrderContext;
    UpdatePackage(std::shared_ptr<const detail::CatalogUpdate> update, const detail::CatalogFile* file);

    std::shared_ptr<const detail::CatalogUpdate> update;
    const detail::CatalogFile* file;
    std::string downloadPathname;
    std::string downloadFilename;  // empty: the catalog's name
    bool compareSize;
    std::vector<unsigned char> hash;
    UpdatePackageExtendedAttributes attributes;
};

class UpdateOrderContext {
public:
    UpdateOrderContext();
    ~UpdateOrderContext();
    UpdateOrderContext(const UpdateOrderContext&) = delete;
    UpdateOrderContext& operator=(const UpdateOrderContext&) = delete;

    void setSubmitter(const protocol__Identity* submitter);
    void setSubject(const protocol__Identity* subject);
    void setIncludeData(bool value);
    void setIncludeMetaData(bool value);
    void setIncludeRequisites(bool value);
    void setIncludeSupersedes(bool value);
    void setSelectSupersedes(const protocolUpdateOrder__SelectSupersedes* value);
    void setDeliveryPreference(const std::vector<const protocolUpdateOrder__DeliveryPreference*>& preferences);
    void setUpdateIds(const std::vector<std::string>& ids);
    // The filters are copied: they may go away after the call.
    void setInclusionFilters(const std::vector<protocolUpdateOrderFilter__Filter*>& filters);

    // Extensions of this library. The catalog fetch and every file transfer
    // through this context end with a time-out after this many seconds;
    // 0 (the default) or less: no limit.
    void setTransferTimeout(long seconds);
    // A remote transfer slower than 30 bytes/s for this many seconds (60 by
    // default; less than 1 counts as 1) has timed out as well.
    void setLowSpeedTime(long seconds);

    // With keep set, orderUpdates keeps the catalog document as it arrived,
    // for a caller that records it; off by default (a catalog may be large).
    void setKeepCatalogDocument(bool keep);
    // The document of the last orderUpdates; empty when none was kept.
    const std::string& getCatalogDocument() const;

    // Reads the catalog named by the connectivity file of the root data
    // directory and selects the packages of the order. Appends the order to
    // the request file "orvReq" there. Throws ORVException.
    void orderUpdates();
    // Owned by the context, valid until close() or destruction.
    std::vector<UpdatePackage*> getUpdatePackages() const;
    // Releases the packages and connections; the context can order again.
    void close();

    // For UpdatePackage::download.
    detail::ContextState& state();

private:
    std::unique_ptr<detail::ContextState> impl;
};

}  // namespace orvl
