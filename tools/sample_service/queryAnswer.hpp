// The service's side of the search exchange: the posted query document and
// the answer listing the matching packages.
#pragma once

#include "catalog.hpp"

#include "answerDocument.hpp"
#include "searchQuery.hpp"

#include <string>
#include <vector>

namespace zvsample {

using zvservice::compactQuery;
using zvservice::errorAnswer;
using zvservice::parseSearchQuery;
using zvservice::QueryTarget;
using zvservice::SearchQuery;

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

}  // namespace zvsample
