#include "orvCatalog.hpp"

#include "jsonWriter.hpp"

#include <sstream>

namespace zvsample {

std::string orvCatalogJson(const Catalog& catalog, const std::string& baseUrl)
{
    std::ostringstream out;
    zvtools::JsonWriter json(out);
    json.beginObject().key("updates").beginArray();
    for (const CatalogEntry& entry : catalog.entries()) {
        json.beginObject();
        json.key("id").value(entry.fixId);
        json.key("component").value(entry.component);
        json.key("description").value(entry.packageType + " " + entry.component);
        json.key("products").beginArray();
        if (entry.machineTypes.empty()) json.value("harth/plexon");
        for (const std::string& mt : entry.machineTypes) json.value("harth/plexon/" + mt);
        json.endArray();
        json.key("platforms").beginArray();
        for (const std::string& os : entry.operatingSystems) json.value(os);
        json.endArray();
        json.key("files").beginArray();
        for (const CatalogFile& file : entry.files) {
            json.beginObject();
            json.key("name").value(file.name);
            json.key("source").value(file.url.empty() ? baseUrl + "/files/" + file.name : file.url);
            json.key("size").value(static_cast<long long>(file.size));
            json.key("sha1").value(file.sha1);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray().endObject();
    return out.str();
}

}  // namespace zvsample
