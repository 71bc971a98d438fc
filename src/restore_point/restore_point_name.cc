/*
 * Formats restore point names from a moment's local time and reads the time part back out with a
 * pattern that must match the whole name.
 */
#include "restore_point/restore_point_name.h"

#include <regex>

#include "common/format.h"
#include "common/system.h"

namespace savr::restore_point {

std::string MakeRestorePointName(std::chrono::system_clock::time_point when, const std::string& suffix) {
  std::string name = FormatLocalTime(when, "%Y%m%d-%H%M%S") + "R";
  if (!suffix.empty()) name += "_" + suffix;
  return name;
}

Result<std::string> GetTimestamp(const std::string& name) {
  // 20240305-101500R_nightly gives 20240305-101500; the pattern is compiled once, on first use.
  static const std::regex kPattern(R"(^(\d{8}-\d{6})R.*$)");
  std::smatch match;
  if (!std::regex_match(name, match, kPattern)) {
    return Error::New(Sprintf("could not match timestamp from restore point name.\n The name is: %s\n", name));
  }
  return match[1].str();
}

}  // namespace savr::restore_point
