#pragma once

// The service provider's catalog: updates with their files. Members the
// reader does not know are ignored, as in every version of the format.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer.hpp"

namespace orvl {

class UpdatePackageState;

namespace detail {

struct CatalogFile {
    std::string name;
    Source source;  // resolved and checked against where the catalog came from
    std::int64_t size = 0;
    std::string sha1;    // lower-case hex, empty when none
};

struct CatalogUpdate {
    std::string id;
    std::string description;
    bool hasComponent = false;
    std::string component;
    std::vector<std::string> products;
    std::vector<std::string> platforms;
    std::vector<std::string> supersedes;
    std::vector<std::string> requisites;
    const UpdatePackageState* state = nullptr;
    bool downloadEnabled = true;
    std::vector<CatalogFile> files;
};

struct Catalog {
    std::vector<std::shared_ptr<const CatalogUpdate> > updates;
};

// Parses catalog text; relative sources are resolved against base (the
// catalog's own location, see catalogFileSource), and a catalog whose base is an
// HTTPS URL may name HTTPS sources only. Throws ORVException.
Catalog parseCatalog(const std::string& text, const std::string& base);

// Hex text to bytes; empty when the text is not an even run of hex digits.
std::vector<unsigned char> hexToBytes(const std::string& hex);

}  // namespace detail
}  // namespace orvl
