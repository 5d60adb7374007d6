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
    // The files of a fix ID mostly come one after another: a fix ID is
    // looked up in the map only where it changes.
    struct Group {
        std::vector<Package*> members;
        unsigned long sum = 0;
    };
    std::map<std::string, Group> groups;
    Group* group = nullptr;
    std::string last;
    for (Package* package : packages) {
        std::string id = package->getUpdateId();
        if (group == nullptr || id != last) {
            group = &groups[id];
            last.swap(id);
        }
        group->members.push_back(package);
        group->sum += static_cast<unsigned long>(package->getSize());
    }
    std::vector<std::pair<std::string, unsigned long> > order;
    order.reserve(groups.size());
    for (const auto& entry : groups) {
        order.emplace_back(entry.first, entry.second.sum);
    }
    std::stable_sort(order.begin(), order.end(), compareFixedIdSums);
    packages.clear();
    for (const auto& entry : order) {
        const std::vector<Package*>& members = groups[entry.first].members;
        packages.insert(packages.end(), members.begin(), members.end());
    }
}

}  // namespace engine
}  // namespace Korvex
