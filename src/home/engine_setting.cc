/*
 * Looks up settings in the coordinator's engine configuration file, which is read afresh at each
 * call. GetConfiguredParam and CheckConfigParamExists share LinesHolding, which matches the name
 * anywhere in a line, so a name that is part of another setting's name finds that line too.
 * GetConfiguredKey scans the file itself and compares the whole key.
 */
#include "home/engine_setting.h"

#include "common/format.h"
#include "common/system.h"
#include "common/text.h"
#include "home/directories.h"

namespace savr {
namespace {

// The lines holding the name, each ending with a line break.
Result<std::string> LinesHolding(const std::string& name) {
  Result<std::string> text = Sys().ReadFile(ConfigFilePath(-1));
  if (!text.ok()) return text.error();
  std::string lines;
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\n', start);
    // A last line without a line break ends at the end of the text; start then becomes size + 1
    // and the loop stops.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (line.find(name) != std::string::npos) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<std::string> GetConfiguredParam(const std::string& name) {
  std::string message = Sprintf("could not get %s from config", name);
  Result<std::string> lines = LinesHolding(name);
  if (lines.ok() && lines->empty()) lines = Error::New(Sprintf("%s not found in %s", name, ConfigFilePath(-1)));
  if (!lines.ok()) return Errorf("%s: %w", message, lines.error());
  size_t equals = lines->find('=');
  // Two matching key=value lines carry two '=' signs, so a second one means a repeated name or a
  // value with '='. For name "a", "a=1" yields "1", while "a=1" followed by "ab=2" is refused.
  if (equals == std::string::npos || lines->find('=', equals + 1) != std::string::npos) {
    return Error::New(Sprintf("%s: output is: %s", message, *lines));
  }
  return TrimSpace(lines->substr(equals + 1));
}

Result<bool> CheckConfigParamExists(const std::string& name) {
  Result<std::string> lines = LinesHolding(name);
  if (!lines.ok()) return lines.error();
  return !lines->empty();
}

Result<std::string> GetConfiguredKey(const std::string& key) {
  Result<std::string> text = Sys().ReadFile(ConfigFilePath(-1));
  if (!text.ok()) return Errorf("could not get %s from config: %w", key, text.error());
  std::string value;
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    size_t equals = line.find('=');
    // The split is at the first '=', so "k = a=b" gives "a=b" for key "k". A later line with the
    // same key replaces an earlier value.
    if (equals != std::string::npos && TrimSpace(line.substr(0, equals)) == key)
      value = TrimSpace(line.substr(equals + 1));
    start = end + 1;
  }
  return value;
}

}  // namespace savr
