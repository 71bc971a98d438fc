#pragma once
// The typed view a command's operation gets of its parsed options (its own
// and the inherited global ones). Asking for a name the command does not
// declare, or with the wrong kind, is a programming error: it throws
// std::logic_error, which the leaf pattern reports as an unexpected failure.

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.h"

namespace savr::cli {

class Option;

class ParsedOptions {
 public:
  ParsedOptions(std::string command_path, std::vector<const Option*> options);

  // "savr backup", for messages.
  const std::string& CommandPath() const { return command_path_; }

  // Text and enumeration options (an enumeration gives its value's own name,
  // e.g. "incremental" for "incr").
  const std::string& GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int64_t GetInt(const std::string& name) const;
  Duration GetDuration(const std::string& name) const;
  // True when the option was given on the command line, whatever its value.
  bool Changed(const std::string& name) const;
  // True when the command declares (or inherits) the option.
  bool Declares(const std::string& name) const;

 private:
  const Option& Find(const std::string& name) const;

  std::string command_path_;
  std::vector<const Option*> options_;
};

}  // namespace savr::cli
