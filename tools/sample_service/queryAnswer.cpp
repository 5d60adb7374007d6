/*
 * Selects the catalog entries that fit a parsed query and turns them into the packages of an
 * answer document. searchAnswer filters the entries, works out which requested fix IDs are left
 * without a match, and hands both lists to answerDocument, which converts each entry and leaves
 * the JSON to zvservice. Nothing is kept between calls.
 */
#include "queryAnswer.hpp"

#include <algorithm>

namespace zvsample {
namespace {

using zvservice::equalNoCase;

bool containsNoCase(const std::vector<std::string>& list, const std::string& item)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return equalNoCase(s, item); });
}

// An empty list in the catalog, or an empty field in the query, means any.
bool fieldMatches(const std::vector<std::string>& offered, const std::string& wanted)
{
    return wanted.empty() || offered.empty() || containsNoCase(offered, wanted);
}

// Both fields have to match within the same target. With targets {1234, osA} and {5678, osB}, an
// entry for machine type 1234 and osB only fits neither.
bool fitsTargets(const CatalogEntry& entry, const std::vector<QueryTarget>& targets)
{
    if (targets.empty()) return true;
    return std::any_of(targets.begin(), targets.end(), [&](const QueryTarget& t) {
        return fieldMatches(entry.machineTypes, t.machineType) &&
               fieldMatches(entry.operatingSystems, t.operatingSystem);
    });
}

// The conditions are combined: a requested fix ID does not bring in an entry whose category or
// targets do not fit. The category is compared with the entry's package type.
bool fitsQuery(const CatalogEntry& entry, const SearchQuery& query)
{
    if (!query.fixIds.empty() && !containsNoCase(query.fixIds, entry.fixId)) return false;
    if (!query.category.empty() && !equalNoCase(query.category, entry.packageType)) return false;
    return fitsTargets(entry, query.targets);
}

zvservice::AnswerFile answerFile(const CatalogFile& file, const std::string& baseUrl)
{
    // The values are matched to AnswerFile's fields by position, so their order must follow that
    // struct. A size text in the catalog goes out as written; without one, a size of 2048 becomes
    // "2048".
    return {file.type, file.description, fileUrl(file, baseUrl), file.sha1,
            file.sizeText.empty() ? std::to_string(file.size) : file.sizeText};
}

zvservice::AnswerPackage answerPackage(const CatalogEntry& entry, const std::string& baseUrl)
{
    zvservice::AnswerPackage package;
    package.type = entry.packageType;
    package.fixId = entry.fixId;
    package.component = entry.component;
    package.submitter = "zevavoruri sample service";
    package.submitterVersion = "1.0";
    for (const auto& file : entry.files) package.files.push_back(answerFile(file, baseUrl));
    package.fixIdGroup = {entry.fixId};
    package.protect = entry.protect;
    return package;
}

}  // namespace

std::string searchAnswer(const Catalog& catalog, const SearchQuery& query, const std::string& baseUrl)
{
    // Holds pointers, not copies, so the entries must stay in place until answerDocument has
    // converted them.
    std::vector<const CatalogEntry*> found;
    for (const auto& entry : catalog.entries())
        if (fitsQuery(entry, query)) found.push_back(&entry);

    std::vector<std::string> notFound;
    // Looks in the entries found, not in the whole catalog: an ID that exists but was ruled out by
    // category or target is also reported as not found. The client's spelling and order are kept,
    // and a missing ID requested twice is listed twice.
    for (const auto& id : query.fixIds) {
        bool hit = std::any_of(found.begin(), found.end(),
                               [&](const CatalogEntry* e) { return equalNoCase(e->fixId, id); });
        if (!hit) notFound.push_back(id);
    }
    return answerDocument(found, notFound, baseUrl);
}

std::string answerDocument(const std::vector<const CatalogEntry*>& entries,
                           const std::vector<std::string>& notFound, const std::string& baseUrl)
{
    std::vector<zvservice::AnswerPackage> packages;
    for (const auto* entry : entries) packages.push_back(answerPackage(*entry, baseUrl));
    return zvservice::answerDocument(packages, notFound);
}

}  // namespace zvsample
