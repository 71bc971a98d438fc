#pragma once
// The script that deletes the data of the mirrors (and of the standby
// coordinator) an existing cluster gives up when it becomes the recovery
// cluster. Written only; the program never runs it.

#include <string>

#include "common/error.h"

namespace savr::recovery {

// Writes the script for the current cluster, which must hold its mirrors,
// and returns its path.
Result<std::string> GenerateDeleteMirrorsScript();

}  // namespace savr::recovery
