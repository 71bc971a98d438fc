#include "recovery/delete_mirrors.h"

#include <algorithm>
#include <cctype>

#include "common/quote.h"
#include "common/system.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr::recovery {
namespace {

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// One word of a script line: as it is when bash would read it back unchanged
// (an at sign means nothing to bash), quoted otherwise.
std::string ScriptWord(const std::string& word) {
  std::string without_at = word;
  std::erase(without_at, '@');
  return !without_at.empty() && ShellWord(without_at) == without_at ? word : ShellWord(word);
}

// The command as the fan-out would run it, as one line of bash.
std::string ScriptLine(const cluster::ShellCommand& command) {
  std::string line;
  for (const std::string& word : command.Command.argv) {
    if (!line.empty()) line += ' ';
    line += ScriptWord(word);
  }
  return line;
}

}  // namespace

Result<std::string> GenerateDeleteMirrorsScript(const cluster::Cluster& with_mirrors) {
  vtlog::Info("Generating script to delete mirrors");
  std::vector<cluster::ShellCommand> commands = with_mirrors.GenerateSSHCommandListForMirrors(
      cluster::ScopeIncludeCoordinator, cluster::ContentTextGenerator([&](int content) {
        std::string mirror_dir = with_mirrors.GetDirForContent(content, "m");
        return IsBlank(mirror_dir) ? std::string() : "rm -rf " + ShellWord(mirror_dir);
      }));
  std::string script = "#! /bin/bash\n\n";
  for (const cluster::ShellCommand& command : commands) {
    if (command.Command.argv.back().find("rm -rf") == std::string::npos) continue;
    script += ScriptLine(command) + "\n";
  }
  std::string path = DeleteMirrorsScriptPath();
  Error err = Sys().MakeDirectories(GetLogsDir(), 0755);
  if (!err) err = Sys().WriteFileAtomic(path, script, 0755);
  if (err) return Error::Wrap("could not create the delete mirrors script", err);
  return path;
}

}  // namespace savr::recovery
