/*
 * Turns catalog JSON into CatalogUpdate objects, or throws ORVException when the text is
 * malformed. parseCatalog scans the raw text for its nesting, parses it into a property tree and
 * has readUpdate build each update, which passes its files on to readFile. The base goes down the
 * same path because a file's source is judged against where the catalog came from. A source that
 * is not acceptable does not fail the parse: it is stored as refused, with its reason, and
 * SourceReader::open reports it.
 */
#include "catalog.hpp"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "orvl/ORVException.hpp"
#include "orvl/UpdatePackageState.hpp"

namespace orvl {
namespace detail {
namespace {

typedef boost::property_tree::ptree Tree;

[[noreturn]] void malformed(const std::string& why)
{
    throw ORVException("Error preparing web service call: malformed catalog: " + why,
                       ORVMessage("Cmn.ServiceCallError"));
}

// A missing key and a key holding a plain value both give an empty list, since only child nodes
// are read. JSON array elements have empty keys, so item.first is of no use.
std::vector<std::string> stringList(const Tree& node, const char* key)
{
    std::vector<std::string> out;
    boost::optional<const Tree&> list = node.get_child_optional(key);
    if (!list) {
        return out;
    }
    for (const auto& item : *list) {
        out.push_back(item.second.get_value<std::string>());
    }
    return out;
}

CatalogFile readFile(const Tree& node, const std::string& base)
{
    CatalogFile file;
    file.name = node.get<std::string>("name", "");
    // Without a source the name is used, so "a.bin" is looked for relative to the catalog.
    file.source = catalogFileSource(node.get<std::string>("source", file.name), base);
    file.size = node.get<std::int64_t>("size", 0);
    file.sha1 = node.get<std::string>("sha1", "");
    // hexToBytes returns empty for bad text and for empty text alike, so a file without a checksum
    // has to be let through first.
    if (!file.sha1.empty() && hexToBytes(file.sha1).empty()) {
        malformed("sha1 of " + file.name + " is not hexadecimal");
    }
    return file;
}

std::shared_ptr<const CatalogUpdate> readUpdate(const Tree& node, const std::string& base)
{
    std::shared_ptr<CatalogUpdate> update = std::make_shared<CatalogUpdate>();
    update->id = node.get<std::string>("id", "");
    if (update->id.empty()) {
        malformed("an update without id");
    }
    update->description = node.get<std::string>("description", "");
    boost::optional<std::string> component = node.get_optional<std::string>("component");
    // Tells a missing component from one given as an empty string; the text is empty in both
    // cases.
    update->hasComponent = component.is_initialized();
    update->component = component ? *component : std::string();
    update->products = stringList(node, "products");
    if (update->products.empty()) {
        update->products.push_back("harth/plexon");
    }
    update->platforms = stringList(node, "platforms");
    update->supersedes = stringList(node, "supersedes");
    update->requisites = stringList(node, "requisites");
    // Only the address is kept, so the object fromText refers to must outlive the update.
    update->state = &UpdatePackageState::fromText(node.get<std::string>("state", "ordered"));
    update->downloadEnabled = node.get<bool>("downloadEnabled", true);
    boost::optional<const Tree&> files = node.get_child_optional("files");
    if (files) {
        for (const auto& item : *files) {
            update->files.push_back(readFile(item.second, base));
        }
    }
    return update;
}

// The JSON reader descends once per level of nesting, so a catalog nested
// deeper than the stack allows would end the process. Catalogs nest four
// levels.
const int kMaxCatalogDepth = 64;

// Counts open brackets outside strings, without checking that they match; wrong JSON is left to
// the parser. The 65th bracket open at once gives true.
bool nestedTooDeep(const std::string& text)
{
    int depth = 0;
    bool inString = false;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // The escaped character is skipped, so \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxCatalogDepth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::vector<unsigned char> hexToBytes(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    if (hex.size() % 2 != 0) {
        return bytes;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = digit(hex[i]);
        int low = digit(hex[i + 1]);
        // One bad digit drops the bytes gathered so far. For good text, "1f" gives 1 * 16 + 15 =
        // 31.
        if (high < 0 || low < 0) {
            return std::vector<unsigned char>();
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

Catalog parseCatalog(const std::string& text, const std::string& base)
{
    // Has to come before read_json, whose recursion it bounds.
    if (nestedTooDeep(text)) {
        malformed("nested deeper than " + std::to_string(kMaxCatalogDepth) + " levels");
    }
    Tree tree;
    try {
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
    } catch (const boost::property_tree::ptree_error& error) {
        malformed(error.what());
    }
    Catalog catalog;
    try {
        // The cast picks the const overload, which matches the optional's type. A catalog without
        // updates is valid and comes back empty.
        boost::optional<const Tree&> updates = static_cast<const Tree&>(tree).get_child_optional("updates");
        if (updates) {
            for (const auto& item : *updates) {
                catalog.updates.push_back(readUpdate(item.second, base));
            }
        }
    } catch (const boost::property_tree::ptree_error& error) {
        malformed(error.what());
    }
    return catalog;
}

}  // namespace detail
}  // namespace orvl
