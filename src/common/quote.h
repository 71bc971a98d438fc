#pragma once
// Values that reach a shell command or an SQL statement go through here.

#include <string>
#include <string_view>

namespace savr {

// The value is one shell word as it stands: letters, digits and
// - _ . / : = % only, not empty. Such a value stays one word inside double
// quotes too, as other programs' shells (pg_ctl's) put it.
bool IsPlainShellWord(std::string_view value);

// A line break or another control character: in a value written as one line
// of a configuration file it would add lines of its own.
bool HasControlCharacter(std::string_view value);

// The value as one shell word: unchanged when it holds only letters, digits
// and - _ . / : = %, otherwise in single quotes (an empty value becomes '').
std::string ShellWord(std::string_view value);

// The value as an SQL string literal with its quotes doubled.
std::string SqlLiteral(std::string_view value);

}  // namespace savr
