#include "catalog/listing_text.h"

#include <sstream>

namespace savr::catalog {

std::string TrimSpace(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::vector<std::string> ListingLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(TrimSpace(output));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace savr::catalog
