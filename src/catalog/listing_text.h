#pragma once
// Reading command output: white space at both ends, and listings line by line.

#include <string>
#include <vector>

namespace savr::catalog {

std::string TrimSpace(const std::string& text);
// The trimmed output split at line breaks; nothing for empty output.
std::vector<std::string> ListingLines(const std::string& output);

}  // namespace savr::catalog
