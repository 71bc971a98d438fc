#pragma once
// Reading command output: listings line by line.

#include <string>
#include <vector>

namespace savr::catalog {

// The trimmed output split at line breaks; nothing for empty output.
std::vector<std::string> ListingLines(const std::string& output);

}  // namespace savr::catalog
