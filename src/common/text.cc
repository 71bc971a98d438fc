/*
 * Cuts the given characters off both ends; a text of nothing else becomes empty.
 */
#include "common/text.h"

namespace savr {

std::string TrimSpace(std::string_view text, const char* characters) {
  size_t begin = text.find_first_not_of(characters);
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(characters) - begin + 1));
}

}  // namespace savr
