/*
 * Looks options up by name and returns their values by type. The view holds pointers, not copies,
 * so the Option objects must outlive it, and parsing the same command again changes what it
 * returns. The typed getters go through Find and then Expect, so a wrong name or kind throws
 * before a value is read.
 */
#include "shell/cli/parsed_options.h"

#include <algorithm>
#include <stdexcept>

#include "shell/cli/option.h"

namespace savr::cli {
namespace {

// Hands back the option it was given, so the check fits inside a getter's single expression.
const Option& Expect(const Option& option, std::initializer_list<OptionKind> kinds) {
  for (OptionKind kind : kinds) {
    if (option.kind() == kind) return option;
  }
  throw std::logic_error("option --" + option.name() + " read as the wrong kind");
}

}  // namespace

ParsedOptions::ParsedOptions(std::string command_path, std::vector<const Option*> options)
    : command_path_(std::move(command_path)), options_(std::move(options)) {}

const Option& ParsedOptions::Find(const std::string& name) const {
  for (const Option* option : options_) {
    if (option->name() == name) return *option;
  }
  throw std::logic_error("command " + command_path_ + " has no option --" + name);
}

const std::string& ParsedOptions::GetString(const std::string& name) const {
  // Both kinds keep their value in the same text field. The reference points into the option, so a
  // later Set or Reset changes what it shows.
  return Expect(Find(name), {OptionKind::kString, OptionKind::kEnum}).string_value();
}

bool ParsedOptions::GetBool(const std::string& name) const {
  return Expect(Find(name), {OptionKind::kBool}).bool_value();
}

int64_t ParsedOptions::GetInt(const std::string& name) const {
  return Expect(Find(name), {OptionKind::kInt}).int_value();
}

Duration ParsedOptions::GetDuration(const std::string& name) const {
  return Expect(Find(name), {OptionKind::kDuration}).duration_value();
}

bool ParsedOptions::Changed(const std::string& name) const { return Find(name).changed(); }

// Unlike Changed, which throws for an undeclared name, this can be asked about any name.
bool ParsedOptions::Declares(const std::string& name) const {
  return std::any_of(options_.begin(), options_.end(), [&](const Option* option) { return option->name() == name; });
}

}  // namespace savr::cli
