// The service's side of the search exchange: the posted query document and
// the answer listing the matching packages.
#pragma once

#include "catalog.hpp"

#include <string>
#include <vector>

namespace zvsample {

struct QueryTarget {
    std::string serialNumber;
    std::string machineType;      // empty: any
    std::string operatingSystem;  // empty: any
};

struct SearchQuery {
    std::vector<QueryTarget> targets;
    std::vector<std::string> fixIds;
    std::string queryType;
    std::string category;
    std::string country;
    std::string restriction;
};

// Reads the posted document; false when it is not a JSON object.
bool parseSearchQuery(const std::string& body, SearchQuery& query);

// The answer document: every entry that fits one of the targets (all of
// them when there is none), narrowed to the requested fix IDs when there
// are any; requested fix IDs without an entry are named in FixIdsNotFound.
// Files served here get URLs below baseUrl (https://host:port).
std::string searchAnswer(const Catalog& catalog, const SearchQuery& query,
                         const std::string& baseUrl);

// The answer document listing these entries as they are, and naming the
// fix IDs of notFound in FixIdsNotFound when there are any.
std::string answerDocument(const std::vector<const CatalogEntry*>& entries,
                           const std::vector<std::string>& notFound, const std::string& baseUrl);

// An answer that the client reads as a failed search.
std::string errorAnswer(int resultCode, const std::string& message);

// The posted document on one line, for the query log.
std::string compactQuery(const std::string& body);

}  // namespace zvsample
