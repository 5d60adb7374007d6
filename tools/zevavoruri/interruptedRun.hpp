// What an interrupted acquisition leaves behind: the files it was fetching
// go, the ones fetched in full stay, and the user is told which is which.
#pragma once

#include "runModel.hpp"

#include <string>

namespace zvcli {

// Removes the unfinished files of the model from the download directory
// (files and symbolic links only, named exactly, never a directory) and
// returns the lines that say what was removed and what was kept.
std::string leaveInterruptedRun(const RunModel& model, const std::string& downloadDirectory);

}  // namespace zvcli
