/*
 * Runs one grep over the coordinator's engine configuration for both lookups, which read its
 * result differently: no match is an error when the value is wanted and a plain false when only
 * existence is asked.
 */
#include "shell/program/config.h"

#include "common/format.h"
#include "common/process.h"
#include "common/quote.h"
#include "common/system.h"
#include "shell/program/directories.h"

namespace savr {
namespace {

ProcessOutcome GrepCoordinatorConfig(const std::string& name) {
  std::string command = Sprintf("grep %s %s/pgbackrest-seg-1.conf", ShellWord(name), ShellWord(GetConfigDir()));
  return Processes().Run({{"bash", "-c", command}, std::nullopt});
}

std::string Trim(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

Result<std::string> GetConfiguredParam(const std::string& name) {
  std::string message = Sprintf("could not get %s from config", name);
  ProcessOutcome outcome = GrepCoordinatorConfig(name);
  if (outcome.error) return Error::WithCause(Sprintf("%s: %w", message, outcome.error), outcome.error);
  const std::string& output = outcome.stdout_text;
  size_t equals = output.find('=');
  // Exactly one "=" is accepted in the whole output: "port=5432" gives "5432", while two matching
  // lines bring a second "=" and are refused rather than guessed between.
  if (equals == std::string::npos || output.find('=', equals + 1) != std::string::npos) {
    return Error::New(Sprintf("%s: output is: %s", message, output));
  }
  return Trim(output.substr(equals + 1));
}

Result<bool> CheckConfigParamExists(const std::string& name) {
  ProcessOutcome outcome = GrepCoordinatorConfig(name);
  if (outcome.error) {
    // grep exits with 1 when no line matches and with a higher status on trouble such as an
    // unreadable file, which stays an error.
    if (outcome.exit_code == 1) return false;
    return outcome.error;
  }
  return !outcome.stdout_text.empty();
}

Error ClearStateDir() {
  Result<std::vector<std::string>> entries = Sys().Glob(JoinPath(GetStateDir(), "*"));
  if (!entries.ok()) return entries.error();
  for (const std::string& entry : *entries) {
    if (Error err = Sys().RemoveFile(entry)) return err;
  }
  return {};
}

}  // namespace savr
