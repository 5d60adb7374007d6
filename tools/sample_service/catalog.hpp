// What the sample service offers: fix IDs with their files, either made up
// at start (small firmware, driver, description, read-me and change-history
// files with real SHA-1 values) or read from a manifest of files that live
// on some other server.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zvsample {

struct CatalogFile {
    std::string name;
    std::string type;  // "Fix", "InstallXML", "Readme", "ChangeHistory", ...
    std::string description;
    std::uint64_t size = 0;
    // The answer's "Size" text in place of size when not empty: a service
    // that sends a size the client must refuse.
    std::string sizeText;
    std::string sha1;  // 40 lower-case hexadecimal digits; empty: none given
    // Absolute URL of a file served elsewhere; empty for a file this service
    // serves itself at /files/<name>. "{service}" in it stands for this
    // service's host and port, for a URL of its own with more in it (user
    // information, a query).
    std::string url;
    std::shared_ptr<const std::string> content;  // bytes of a file served here
};

struct CatalogEntry {
    std::string fixId;
    std::string packageType;  // "Firmware", "Driver"; matched by the query's category
    std::string component;
    std::vector<std::string> machineTypes;      // empty: every machine type
    std::vector<std::string> operatingSystems;  // empty: every operating system
    std::vector<CatalogFile> files;
    bool protect = false;  // the answer's "Protect"
};

class Catalog {
public:
    // An entry with a fix ID already present gets the new files appended.
    void add(CatalogEntry entry);
    const std::vector<CatalogEntry>& entries() const { return entries_; }
    // A file served by this service, or nullptr.
    const CatalogFile* localFile(std::string_view name) const;

private:
    std::vector<CatalogEntry> entries_;
};

// Machine types 7X06 and 7Z70, operating systems "RHEL 7 x64" and
// "Windows 2019". payloadBytes, when not 0, replaces the size of every
// payload file (the description and text files keep theirs).
Catalog generatedCatalog(std::uint64_t payloadBytes = 0);

// One file per line: fix ID, file name, size in bytes, SHA-1, type, URL,
// separated by white space; blank lines and lines starting with '#' are
// skipped. Entries of a manifest apply to every machine type and operating
// system. Throws std::runtime_error naming the line of a malformed entry.
void loadManifest(std::istream& in, Catalog& catalog);

std::string sha1Hex(std::string_view data);

// Where the answers say a file is, for a service at baseUrl (https://host:port).
std::string fileUrl(const CatalogFile& file, const std::string& baseUrl);

}  // namespace zvsample
