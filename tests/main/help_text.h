#pragma once
// The expected help texts of tests/main/help and the usage part of them.

#include <string>

#include "main/savr_process.h"

namespace savr::testing {

// Found beside this header, wherever the test runs from.
inline std::string ExpectedHelp(const std::string& file) {
  std::string here = __FILE__;
  return ReadWholeFile(here.substr(0, here.rfind('/')) + "/help/" + file);
}

// The usage text: the help from its "Usage:" line on.
inline std::string ExpectedUsage(const std::string& file) {
  std::string help = ExpectedHelp(file);
  size_t usage = help.find("Usage:");
  return usage == std::string::npos ? "" : help.substr(usage);
}

}  // namespace savr::testing
