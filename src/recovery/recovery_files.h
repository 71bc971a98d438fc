#pragma once
// Small file operations of the recovery side.

#include <string>

#include "common/error.h"

namespace savr::recovery {

// Whether the directory has no entries; an error when it cannot be opened.
Result<bool> IsDirEmpty(const std::string& directory);

// Writes the text into the file, created (0644) or truncated. A failure to
// write or to close the file is an error, so a short file never passes for
// a written one.
Error WriteContentsToFile(const std::string& path, const std::string& text);

}  // namespace savr::recovery
