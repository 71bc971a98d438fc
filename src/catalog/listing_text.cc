/*
 * Trims command output, then splits it at line breaks; blank lines between others remain as empty
 * elements.
 */
#include "catalog/listing_text.h"
#include "common/text.h"

#include <sstream>

namespace savr::catalog {

std::vector<std::string> ListingLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(TrimSpace(output));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace savr::catalog
