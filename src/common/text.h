#pragma once
// Trimming the text that commands print before it is compared or parsed.

#include <string>
#include <string_view>

namespace savr {

// The characters isspace() takes in the C locale.
inline constexpr const char* kSpaceCharacters = " \t\n\v\f\r";

// The text without the given characters at either end.
std::string TrimSpace(std::string_view text, const char* characters = kSpaceCharacters);

}  // namespace savr
