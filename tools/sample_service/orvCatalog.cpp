/*
 * Writes the catalog as one pretty-printed JSON document, streaming it entry by entry into a
 * single buffer. Each entry becomes an object in "updates" with its products, platforms and files,
 * and its URLs are built from baseUrl on every call. The writer is a strict sequence of keys and
 * values, so each Start call needs its End before finishDocument takes the text.
 */
#include "orvCatalog.hpp"

#include "catalogJson.hpp"

namespace zvsample {

std::string orvCatalogJson(const Catalog& catalog, const std::string& baseUrl)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    json.Key("updates");
    json.StartArray();
    for (const CatalogEntry& entry : catalog.entries()) {
        json.StartObject();
        catalogMember(json, "id", entry.fixId);
        catalogMember(json, "component", entry.component);
        catalogMember(json, "description", entry.packageType + " " + entry.component);
        json.Key("products");
        json.StartArray();
        if (entry.machineTypes.empty()) catalogText(json, "harth/plexon");
        for (const std::string& mt : entry.machineTypes) catalogText(json, "harth/plexon/" + mt);
        json.EndArray();
        json.Key("platforms");
        json.StartArray();
        for (const std::string& os : entry.operatingSystems) catalogText(json, os);
        json.EndArray();
        json.Key("files");
        json.StartArray();
        for (const CatalogFile& file : entry.files) {
            json.StartObject();
            catalogMember(json, "name", file.name);
            catalogMember(json, "source", fileUrl(file, baseUrl));
            zvtools::member(json, "size", static_cast<long long>(file.size));
            catalogMember(json, "sha1", file.sha1);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

}  // namespace zvsample
