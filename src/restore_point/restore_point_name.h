#pragma once
// Restore point names: the local time as YYYYMMDD-HHMMSS, "R", and optionally
// "_" and a suffix. Names therefore sort chronologically as plain text.

#include <chrono>
#include <string>

#include "common/error.h"

namespace savr::restore_point {

// The name of a restore point made at the given moment; an empty suffix
// leaves out the underscore.
std::string MakeRestorePointName(std::chrono::system_clock::time_point when, const std::string& suffix);

// The timestamp part (YYYYMMDD-HHMMSS) of a restore point name.
Result<std::string> GetTimestamp(const std::string& name);

}  // namespace savr::restore_point
