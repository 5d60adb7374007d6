/*
 * Deletes a failed fix ID's files by handing removeOwnFiles the run's directory and an ownership
 * test that shields names other fix IDs hold.
 */
#include "runFiles.hpp"

#include "pathRemoval.hpp"

namespace Korvex {
namespace engine {

std::vector<std::string> RunFiles::removeFailedFixIdFiles(const std::string& fixId,
                                                         const std::vector<std::string>& names)
{
    return removeOwnFiles(downloadDirectory, names,
                          [this, &fixId](const std::string& name) { return owners.ownedByOtherFixId(name, fixId); });
}

}  // namespace engine
}  // namespace Korvex
