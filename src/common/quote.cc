/*
 * Turns text into one shell word or one SQL literal and tests it for characters that need care;
 * ShellWord quotes just what IsPlainShellWord turns down, and an empty value counts as not plain.
 */
#include "common/quote.h"

namespace savr {
namespace {

bool IsPlainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '/' || c == ':' || c == '=' || c == '%';
}

}  // namespace

bool IsPlainShellWord(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) plain = plain && IsPlainShellChar(c);
  return plain;
}

bool HasControlCharacter(std::string_view value) {
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

std::string ShellWord(std::string_view value) {
  if (IsPlainShellWord(value)) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    // Nothing can be escaped inside single quotes, so the quote closes them, adds \' and reopens
    // them: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string SqlLiteral(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace savr
