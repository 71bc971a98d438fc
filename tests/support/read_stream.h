#pragma once
// Everything written so far to a temporary stream, for tests that capture console output.

#include <cstdio>
#include <string>

namespace savr::testing {

inline std::string ReadStream(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace savr::testing
