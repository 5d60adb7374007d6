#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Korvex {
namespace engine {

// True when the first fix ID's total is the larger.
inline bool compareFixedIdSums(const std::pair<std::string, unsigned long>& a,
                               const std::pair<std::string, unsigned long>& b)
{
    return a.second > b.second;
}

// Largest fix IDs first; the files of one fix ID stay together in list
// order; equal sums keep increasing fix-ID order.
template <class Package>
void sortByFixedIdSize(std::vector<Package*>& packages)
{
    std::map<std::string, std::vector<Package*> > groups;
    std::map<std::string, unsigned long> sums;
    for (Package* package : packages) {
        std::string id = package->getUpdateId();
        groups[id].push_back(package);
        sums[id] += static_cast<unsigned long>(package->getSize());
    }
    std::vector<std::pair<std::string, unsigned long> > order(sums.begin(), sums.end());
    std::stable_sort(order.begin(), order.end(), compareFixedIdSums);
    packages.clear();
    for (const auto& group : order) {
        const std::vector<Package*>& members = groups[group.first];
        packages.insert(packages.end(), members.begin(), members.end());
    }
}

}  // namespace engine
}  // namespace Korvex
