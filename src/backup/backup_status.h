#pragma once
// Reading one stanza's status from the engine's text `info` output.

#include <string>

#include "common/error.h"

namespace savr::backup {

struct StanzaStatus {
  std::string Status;       // for example "ok"
  std::string Description;  // the text in parentheses, for example "backup/expire running"
  std::string Percent;      // for example "45.67"; empty when not reported
};

Result<StanzaStatus> GetBackupStateFromInfoOutput(const std::string& output);

}  // namespace savr::backup
