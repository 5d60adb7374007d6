// Arbitrary bytes as an orv catalog: the reader may refuse them only with
// the client library's own exception, and what it accepts must hold what
// the rest of the library relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog.hpp"
#include "orvl/ORVException.hpp"

namespace {

bool isHexOfEvenLength(const std::string& text)
{
    return !orvl::detail::hexToBytes(text).empty() || text.empty();
}

// Every update has an ID, a state and a product path, and every hash given
// decodes: the order path and the downloads take these for granted.
void checkAccepted(const orvl::detail::Catalog& catalog)
{
    for (const auto& update : catalog.updates) {
        if (!update || update->id.empty() || update->state == nullptr || update->products.empty()) {
            std::abort();
        }
        for (const orvl::detail::CatalogFile& file : update->files) {
            if (!isHexOfEvenLength(file.sha1)) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        checkAccepted(orvl::detail::parseCatalog(text, "https://files.example/orv/"));
    } catch (const orvl::ORVException& error) {
        // Refused: the order path turns this into a failed run.
        if (error.getMessage().getKey() != "Cmn.ServiceCallError") {
            std::abort();
        }
    }
    return 0;
}
