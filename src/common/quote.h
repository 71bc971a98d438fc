#pragma once
// Values that reach a shell command or an SQL statement go through here.

#include <string>
#include <string_view>

namespace savr {

// The value as one shell word: unchanged when it holds only letters, digits
// and - _ . / : = %, otherwise in single quotes (an empty value becomes '').
std::string ShellWord(std::string_view value);

// The value as an SQL string literal with its quotes doubled.
std::string SqlLiteral(std::string_view value);

}  // namespace savr
