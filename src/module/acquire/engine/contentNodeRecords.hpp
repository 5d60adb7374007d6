#pragma once

// The per-fix-ID records of a content node as a run fills them in: the
// record of a fix ID is found through an index, not by walking the records
// made so far, whose cost grew with the square of a run's fix IDs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "contentNode.hpp"

namespace Korvex {
namespace engine {

class ContentNodeRecords {
public:
    explicit ContentNodeRecords(ContentNode& node_) : node(node_)
    {
        for (std::size_t i = 0; i < node.packages.size(); ++i) {
            index.emplace(node.packages[i].fixId, i);
        }
    }
    ContentNodeRecords(const ContentNodeRecords&) = delete;
    ContentNodeRecords& operator=(const ContentNodeRecords&) = delete;

    // The record of the fix ID, or nullptr when it has none yet. Valid until
    // the next add.
    _PACKAGEDATA* find(const std::string& fixId)
    {
        std::unordered_map<std::string, std::size_t>::const_iterator known = index.find(fixId);
        return known == index.end() ? nullptr : &node.packages[known->second];
    }
    // Adds one file of a fix ID: its size joins the fix ID's record, and an
    // InstallXML file's description becomes the record's. The first file
    // of a fix ID makes the record, with the component the family gives.
    void addFile(const std::string& fixId, const std::string& component, const std::string& description,
                 std::int64_t sizeKiB)
    {
        const bool installXml = description.find("(InstallXML)") != std::string::npos;
        if (_PACKAGEDATA* known = find(fixId)) {
            if (installXml) {
                known->description = description;
            }
            known->sizeKiB += sizeKiB;
            return;
        }
        _PACKAGEDATA record;
        record.component = component;
        record.fixId = fixId;
        record.description = installXml ? description : std::string("null");
        record.status = "Not Started";
        record.sizeKiB = sizeKiB;
        index.emplace(fixId, node.packages.size());
        node.packages.push_back(std::move(record));
    }

private:
    ContentNode& node;
    std::unordered_map<std::string, std::size_t> index;
};

}  // namespace engine
}  // namespace Korvex
