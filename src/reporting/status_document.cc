#include "reporting/status_document.h"

#include <ctime>
#include <regex>

namespace savr::reporting {

std::string DocumentText(const nlohmann::json& document) {
  // Texts from the engine or the server may hold bytes that are not UTF-8:
  // each becomes U+FFFD, so that the document is always printed.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// The local time of the six numbers matched (year to second); none when
// the C library cannot place it.
std::optional<std::chrono::system_clock::time_point> LocalTimeOf(const std::smatch& match) {
  std::tm local{};
  local.tm_year = std::stoi(match[1]) - 1900;
  local.tm_mon = std::stoi(match[2]) - 1;
  local.tm_mday = std::stoi(match[3]);
  local.tm_hour = std::stoi(match[4]);
  local.tm_min = std::stoi(match[5]);
  local.tm_sec = std::stoi(match[6]);
  local.tm_isdst = -1;  // whatever the zone's rule was at that time
  std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> RestorePointTime(const std::string& name) {
  static const std::regex kHead(R"(^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2}))");
  std::smatch match;
  if (!std::regex_search(name, match, kHead)) return std::nullopt;
  return LocalTimeOf(match);
}

std::optional<std::chrono::system_clock::time_point> LocalTimestampTime(const std::string& text) {
  static const std::regex kTimestamp(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$)");
  std::smatch match;
  if (!std::regex_match(text, match, kTimestamp)) return std::nullopt;
  return LocalTimeOf(match);
}

int64_t AgeSeconds(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace savr::reporting
