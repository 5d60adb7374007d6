// The service's side of the search exchange: reading the document the
// library posts to /services/ContentService/SearchDrivers.
#pragma once

#include <string>
#include <vector>

namespace zvservice {

constexpr const char* kSearchPath = "/services/ContentService/SearchDrivers";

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

// The posted document on one line, for a query log.
std::string compactQuery(const std::string& body);

bool equalNoCase(const std::string& a, const std::string& b);

}  // namespace zvservice
