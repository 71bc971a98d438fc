/*
 * Builds a tree of commands with their options and answers questions about it: names and paths,
 * option lookup, and what help may show. Each node owns its children and options and points back
 * to its parent. Paths and inherited options are worked out by climbing those pointers on each
 * call, so nothing needs refreshing when the tree grows. Options must be declared before a group
 * names them; a wrong declaration throws std::logic_error.
 */
#include "shell/cli/command.h"

#include <algorithm>
#include <stdexcept>

namespace savr::cli {
namespace {

constexpr int kMinNamePadding = 11;

}  // namespace

Command::Command(std::string use, std::string short_text) : use_(std::move(use)), short_text_(std::move(short_text)) {}

Command& Command::AddCommand(std::string use, std::string short_text) {
  return AddCommand(std::make_unique<Command>(std::move(use), std::move(short_text)));
}

// The child stores the address of this node, so a node must not be moved once it has children. The
// returned reference survives later additions, because the vector holds pointers.
Command& Command::AddCommand(std::unique_ptr<Command> command) {
  command->parent_ = this;
  commands_.push_back(std::move(command));
  return *commands_.back();
}

Option& Command::Add(std::unique_ptr<Option> option) {
  // Only this command's own options are compared, so redeclaring an ancestor's option is allowed
  // and shadows it.
  if (std::any_of(options_.begin(), options_.end(), [&](auto& o) { return o->name() == option->name(); })) {
    throw std::logic_error("option --" + option->name() + " declared twice on " + CommandPath());
  }
  options_.push_back(std::move(option));
  return *options_.back();
}

Option& Command::AddBool(const std::string& name, const std::string& help) {
  return Add(std::make_unique<Option>(name, OptionKind::kBool, help));
}
Option& Command::AddString(const std::string& name, const std::string& help) {
  return Add(std::make_unique<Option>(name, OptionKind::kString, help));
}
Option& Command::AddInt(const std::string& name, const std::string& help) {
  return Add(std::make_unique<Option>(name, OptionKind::kInt, help));
}
Option& Command::AddDuration(const std::string& name, const std::string& help, Duration default_value) {
  return Add(std::make_unique<Option>(name, OptionKind::kDuration, help)).DefaultDuration(default_value);
}
Option& Command::AddEnum(const std::string& name, const std::string& type_name,
                         std::vector<std::vector<std::string>> names, const std::string& help) {
  // Copied before `names` is moved away below. The first name of the first group is the default:
  // {{"a", "b"}, {"c"}} gives "a".
  std::string first = names.empty() ? "" : names.front().front();
  return Add(std::make_unique<Option>(name, OptionKind::kEnum, help))
      .Choices(type_name, std::move(names))
      .DefaultString(first);
}

// The lookup also finds inherited options, so the command must already be attached to its parent
// to name one. Marking an inherited option changes the one object that other commands share.
void Command::MarkOneRequired(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    Option* option = LookupOption(name);
    if (option == nullptr) throw std::logic_error("no option --" + name + " on " + CommandPath());
    option->MarkOneRequired();
  }
  one_required_groups_.push_back(names);
}

void Command::MarkMutuallyExclusive(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (LookupOption(name) == nullptr) throw std::logic_error("no option --" + name + " on " + CommandPath());
  }
  exclusive_groups_.push_back(names);
}

std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::CommandPath() const { return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name(); }

// For "help [command]" under the root "savr" this gives "savr help [command]", while CommandPath
// gives "savr help".
std::string Command::UseLine() const { return parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_; }

Command* Command::FindSubcommand(const std::string& name) const {
  for (const auto& command : commands_) {
    if (command->Name() == name) return command.get();
  }
  return nullptr;
}

// Recurses through HasAvailableSubCommands: a command without a run step counts if some command
// below it does, and a hidden one is ruled out whatever lies below it.
bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(), [](auto& c) { return c->IsAvailableCommand(); });
}

int Command::NamePadding() const {
  if (parent_ == nullptr) return kMinNamePadding;
  int longest = 0;
  for (const auto& sibling : parent_->commands_) longest = std::max(longest, static_cast<int>(sibling->Name().size()));
  // A longest name of 9 characters gives 11, one of 14 gives 14.
  return std::max(longest, kMinNamePadding);
}

std::vector<Option*> Command::InheritedOptions() const {
  std::vector<Option*> inherited;
  for (const Command* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
    for (const auto& option : ancestor->options_) {
      // Skipped before the shadow test, so a non-persistent ancestor option does not hide a
      // persistent one of the same name further up.
      if (!option->persistent()) continue;
      bool shadowed =
          std::any_of(options_.begin(), options_.end(), [&](auto& own) { return own->name() == option->name(); }) ||
          std::any_of(inherited.begin(), inherited.end(), [&](Option* seen) { return seen->name() == option->name(); });
      if (!shadowed) inherited.push_back(option.get());
    }
  }
  return inherited;
}

std::vector<Option*> Command::AllOptions() const {
  std::vector<Option*> all;
  for (const auto& option : options_) all.push_back(option.get());
  for (Option* option : InheritedOptions()) all.push_back(option);
  return all;
}

Option* Command::LookupOption(const std::string& name) const {
  for (Option* option : AllOptions()) {
    if (option->name() == name) return option;
  }
  return nullptr;
}

// Shadowing goes by name, not letter: if two visible options share a letter, the command's own
// wins, then the nearest ancestor's.
Option* Command::LookupShorthand(char letter) const {
  for (Option* option : AllOptions()) {
    if (option->shorthand() == letter) return option;
  }
  return nullptr;
}

}  // namespace savr::cli
