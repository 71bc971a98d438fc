/*
 * Reads one stanza's status from the second line of the first block of `info` text, and returns an
 * error when that line is absent or does not fit the expected form.
 */
#include "backup/backup_status.h"

#include <regex>
#include <sstream>
#include <vector>

#include "common/text.h"

namespace savr::backup {

Result<StanzaStatus> GetBackupStateFromInfoOutput(const std::string& output) {
  std::string text = TrimSpace(output);
  std::string first_block = text.substr(0, text.find("\n\n"));
  std::vector<std::string> lines;
  std::istringstream stream(first_block);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  if (lines.size() < 2) return Error::New("can't get repository status");

  static const std::regex kStatusLine(
      R"(^status: ([a-zA-z]+)( \(([\w+\/\,\s]+))?( - (\d{1,3}\.\d{2})% complete)?(\))?$)");
  std::string line = TrimSpace(lines[1]);
  std::smatch match;
  if (!std::regex_match(line, match, kStatusLine)) {
    return Error::New("can't get repository info - pgbackrest info output is empty");
  }
  // For "status: ok (backup/expire running - 45.67% complete)" the groups give ok, backup/expire
  // running and 45.67; a group that took no part yields an empty string.
  return StanzaStatus{match[1].str(), TrimSpace(match[3].str(), "()"), match[5].str()};
}

}  // namespace savr::backup
