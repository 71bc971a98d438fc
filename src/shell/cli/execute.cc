/*
 * Turns a list of words into one command's run and an exit status. Find walks down the tree and
 * takes the subcommand names out of the words; ParseOptions then writes what is left into the
 * found command's Option objects and returns the positional words. The later checks, the callbacks
 * and the Invocation read those same Option objects, so they depend on ParseOptions having reset
 * and filled them first. Execute and ParseCommandLine share this path, and the help command reuses
 * Find to look up its topic.
 */
#include "shell/cli/execute.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/format.h"
#include "shell/cli/usage.h"

namespace savr::cli {
namespace {

// Find starts command at the root, so it is set even when error is too; error must be tested
// before the other two are used.
struct Found {
  Command* command = nullptr;
  std::vector<std::string> args;  // the words left after the command's names
  Error error;
};

// With position 0, rfind can match just at the start, so the rest of the text isn't searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Index of the first word that is neither an option nor an option's value;
// -1 when there is none before "--".
int FirstCommandWord(const Command& command, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") return -1;
    // "--name=value" carries its own value, so it falls through all the branches and the next word
    // is still looked at.
    if (StartsWith(word, "--") && word.find('=') == std::string::npos) {
      Option* option = command.LookupOption(word.substr(2));
      // An option unknown at this level is assumed to take a value, so the word after it is
      // skipped and not mistaken for a command name.
      if (option == nullptr || option->TakesValue()) ++i;
    } else if (StartsWith(word, "-") && word.size() == 2) {
      Option* option = command.LookupShorthand(word[1]);
      if (option == nullptr || option->TakesValue()) ++i;
    } else if (!word.empty() && word[0] != '-') {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Edit distance kept in a single row: after pass i, row[j] is the cost of turning the first i
// letters of a into the first j of b. "bakup" against "backup" gives 1, for the one inserted
// letter.
size_t Levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs the previous pass's value as
      // its diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Compares without regard to case but lists the names as declared. A name qualifies within two
// edits or when it begins with the typed text: "conf" is five edits from "configure" yet is
// suggested as its prefix.
std::string Suggestions(const Command& command, const std::string& typed) {
  std::string list;
  for (const auto& sub : command.commands()) {
    if (!sub->IsAvailableCommand()) continue;
    std::string name = Lower(sub->Name());
    if (Levenshtein(Lower(typed), name) <= 2 || StartsWith(name, Lower(typed).c_str())) {
      list += "\t" + sub->Name() + "\n";
    }
  }
  return list.empty() ? "" : "\n\nDid you mean this?\n" + list;
}

// Goes down one level per pass. For "backup list --full", with list below backup, the passes
// remove "backup" and then "list", and "--full" is left for the command reached. Each further pass
// costs one word, so the loop ends.
Found Find(Command& root, const std::vector<std::string>& args) {
  Found found{&root, args, {}};
  for (;;) {
    int index = FirstCommandWord(*found.command, found.args);
    if (index < 0) break;
    Command* sub = found.command->FindSubcommand(found.args[index]);
    if (sub == nullptr) {
      // An unmatched word is an error just at a root that has subcommands. Deeper down it stays in
      // args and becomes a positional argument, which the command's own pre-run step may refuse.
      if (found.command == &root && !root.commands().empty()) {
        const std::string& word = found.args[index];
        found.error =
            Error::New(Sprintf("unknown command %q for %q%s", word, root.CommandPath(), Suggestions(root, word)));
      }
      break;
    }
    // Words ahead of the name stay in place, so an option written before a subcommand is still
    // parsed, by the command finally found.
    found.args.erase(found.args.begin() + index);
    found.command = sub;
  }
  return found;
}

Error SetOption(Option& option, const std::string& value) {
  // An Error tests true when it holds a failure; the empty one returned below means success.
  if (Error reason = option.Set(value)) {
    return Errorf("invalid argument %q for %q flag: %w", value, option.DisplayName(), reason);
  }
  return {};
}

// Parses the options into the command's option values; returns the positional arguments.
Result<std::vector<std::string>> ParseOptions(Command& command, const std::vector<std::string>& args) {
  // The Option objects live in the command tree between calls. Without this reset, a value and its
  // changed mark from an earlier command line would count as given in this one.
  for (Option* option : command.AllOptions()) option->Reset();
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      // Words after "--" are copied as they are, even those that begin with "-"; the "--" itself
      // is dropped.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (StartsWith(word, "--")) {
      std::string name = word.substr(2);
      // Refuses "---name" and "--=value", which leave no usable name once the two dashes are gone.
      if (name.empty() || name[0] == '-' || name[0] == '=') return Error::New("bad flag syntax: " + word);
      // The first "=" splits, so "--filter=a=b" gives the name "filter" and the value "a=b", and
      // "--filter=" gives an empty value that still counts as given.
      size_t equals = name.find('=');
      std::string value;
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.erase(equals);
      }
      Option* option = command.LookupOption(name);
      if (option == nullptr) return Error::New("unknown flag: --" + name);
      if (equals == std::string::npos) {
        // A boolean option doesn't consume the next word: "--force false" sets it to true and
        // leaves "false" as a positional argument. Turning it off takes "--force=false".
        if (!option->TakesValue()) {
          value = "true";
        } else if (i + 1 < args.size()) {
          // The next word is taken whatever it looks like, even with a leading dash; advancing i
          // keeps it from being parsed again.
          value = args[++i];
        } else {
          return Error::New("flag needs an argument: --" + name);
        }
      }
      if (Error err = SetOption(*option, value)) return err;
    } else if (StartsWith(word, "-") && word.size() > 1) {
      std::string letters = word.substr(1);
      // Letters may be bundled. In "-vn5", with v boolean and n taking a value, v gets "true" at j
      // = 0, then n takes the remaining "5" and moves j to the end, so the digit isn't looked up
      // as a letter.
      for (size_t j = 0; j < letters.size(); ++j) {
        Option* option = command.LookupShorthand(letters[j]);
        if (option == nullptr) {
          return Error::New(Sprintf("unknown shorthand flag: '%s' in -%s", std::string(1, letters[j]), letters));
        }
        std::string value;
        // Tested before the kind, so that "-v=false" can switch a boolean off and "-n=5" gives "5"
        // without the sign.
        if (j + 1 < letters.size() && letters[j + 1] == '=') {
          value = letters.substr(j + 2);
          j = letters.size();
        } else if (!option->TakesValue()) {
          value = "true";
        } else if (j + 1 < letters.size()) {
          value = letters.substr(j + 1);
          j = letters.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return Error::New(Sprintf("flag needs an argument: '%s' in -%s", std::string(1, letters[j]), letters));
        }
        if (Error err = SetOption(*option, value)) return err;
      }
    } else {
      positional.push_back(word);
    }
  }
  return positional;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

Error ValidateRequiredOptions(const Command& command) {
  std::string missing;
  for (Option* option : command.AllOptions()) {
    // Tests whether the option was given, not what it holds: a default doesn't satisfy the rule,
    // while an explicit empty value does. The names are gathered so that one message reports them
    // together, as in "from", "to".
    if (option->required() && !option->changed()) missing += (missing.empty() ? "\"" : ", \"") + option->name() + "\"";
  }
  if (missing.empty()) return {};
  return Error::New(Sprintf("required flag(s) %s not set", missing));
}

// The command's groups and those of its ancestors whose options it inherits,
// keyed and so checked in the order of their names joined by blanks.
std::map<std::string, std::vector<std::string>> Groups(const Command& command, bool exclusive) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const Command* c = &command; c != nullptr; c = c->parent()) {
    for (const auto& group : exclusive ? c->exclusive_groups() : c->one_required_groups()) {
      bool visible = std::all_of(group.begin(), group.end(), [&](const std::string& name) {
        // Compares Option pointers, not names. If the command has its own option under one of the
        // group's names, the ancestor's group speaks of a different object and is left out.
        return command.LookupOption(name) == c->LookupOption(name);
      });
      if (visible) groups[JoinNames(group)] = group;
    }
  }
  return groups;
}

// One-required groups are checked before exclusive ones, and the first group that fails ends the
// check.
Error ValidateOptionGroups(const Command& command) {
  for (const auto& [key, names] : Groups(command, false)) {
    bool any = std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return command.LookupOption(name)->changed(); });
    if (!any) return Error::New(Sprintf("at least one of the flags in the group [%s] is required", key));
  }
  for (const auto& [key, names] : Groups(command, true)) {
    std::vector<std::string> given;
    for (const std::string& name : names) {
      if (command.LookupOption(name)->changed()) given.push_back(name);
    }
    if (given.size() > 1) {
      // The message shows the group in its declared order but the given names sorted, so it
      // doesn't depend on how the group was written.
      std::sort(given.begin(), given.end());
      return Error::New(
          Sprintf("if any flags in the group [%s] are set none of the others can be; %v were all set", key, given));
    }
  }
  return {};
}

ParsedOptions OptionsOf(const Command& command) {
  std::vector<Option*> all = command.AllOptions();
  // A vector of Option* doesn't convert to a vector of const Option*, so the pointers are copied
  // over one by one.
  return ParsedOptions(command.CommandPath(), std::vector<const Option*>(all.begin(), all.end()));
}

// "Error: <message>" and, unless the command silences it, its usage text.
int PrintError(const Command& command, const Error& error, std::FILE* err) {
  std::fprintf(err, "Error: %s\n", error.Message().c_str());
  // Read after the failing step has returned, so a callback can still set the flag;
  // RefusePositionalArguments in patterns.cc relies on this.
  if (!command.silence_usage) std::fprintf(err, "%s\n", UsageText(command).c_str());
  return 2;
}

// A command without the option, or with one of that name of another kind, counts as false, and so
// does "--help=false".
bool OptionIsTrue(const Command& command, const std::string& name) {
  Option* option = command.LookupOption(name);
  return option != nullptr && option->kind() == OptionKind::kBool && option->bool_value();
}

}  // namespace

int Execute(Command& root, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Found found = Find(root, args);
  // The words led to no command, so the message points to the root's help and no usage text is
  // printed.
  if (found.error) {
    std::fprintf(err, "Error: %s\n", found.error.Message().c_str());
    std::fprintf(err, "Run '%s --help' for usage.\n", root.CommandPath().c_str());
    return 2;
  }
  Command& command = *found.command;
  Result<std::vector<std::string>> positional = ParseOptions(command, found.args);
  if (!positional.ok()) return PrintError(command, positional.error(), err);

  // Comes before the required-option checks, so help works on an incomplete command line. It comes
  // after parsing, so a malformed option is reported even next to "--help".
  if (OptionIsTrue(command, "help")) {
    std::fputs(HelpText(command).c_str(), out);
    return 0;
  }
  // Without a version text, an option named "version" has no special meaning and is left to the
  // command.
  if (!command.version.empty() && OptionIsTrue(command, "version")) {
    std::fprintf(out, "%s version %s\n", command.Name().c_str(), command.version.c_str());
    return 0;
  }
  if (!command.Runnable()) {
    std::fputs(HelpText(command).c_str(), out);
    return 0;
  }

  Invocation invocation{command, *positional, OptionsOf(command), out, err};
  for (Command* c = &command; c != nullptr; c = c->parent()) {
    if (!c->persistent_pre_run) continue;
    if (Error e = c->persistent_pre_run(invocation)) return PrintError(command, e, err);
    // The nearest command with such a step wins: if both the root and a group set one, a command
    // in that group runs just the group's.
    break;
  }
  // Pre-run steps see parsed values, but can't count on required options having been given, as
  // that is checked below.
  if (command.pre_run) {
    if (Error e = command.pre_run(invocation)) return PrintError(command, e, err);
  }
  if (Error e = ValidateRequiredOptions(command)) return PrintError(command, e, err);
  if (Error e = ValidateOptionGroups(command)) return PrintError(command, e, err);

  Result<int> status = command.run(invocation);
  if (!status.ok()) return PrintError(command, status.error(), err);
  // Pushes out what the run step left in the stream's buffer before the caller gets the status.
  std::fflush(out);
  return *status;
}

// Help and version get no special treatment here: with a required option missing, a command line
// with "--help" fails, where Execute would print the help.
Result<Invocation> ParseCommandLine(Command& root, const std::vector<std::string>& args) {
  Found found = Find(root, args);
  if (found.error) return found.error;
  Result<std::vector<std::string>> positional = ParseOptions(*found.command, found.args);
  if (!positional.ok()) return positional.error();
  if (Error e = ValidateRequiredOptions(*found.command)) return e;
  if (Error e = ValidateOptionGroups(*found.command)) return e;
  return Invocation{*found.command, *positional, OptionsOf(*found.command)};
}

void AddHelpCommand(Command& root) {
  Command& help = root.AddCommand("help [command]", "Help about any command");
  help.long_text = Sprintf(
      "Help provides help for any command in the application.\n"
      "Simply type %s help [path to command] for full details.",
      root.Name());
  // Holds the root by reference, so the root has to outlive its help command.
  help.run = [&root](Invocation& invocation) -> Result<int> {
    Found target = Find(root, invocation.args);
    // Just an unknown first word ends up here. A later one leaves Find at the last command it
    // matched, so "help backup nosuch" prints the help of backup, and no words at all give the
    // root's own help.
    if (target.error || target.command == nullptr) {
      std::string topics;
      for (const std::string& arg : invocation.args) topics += (topics.empty() ? "`" : " `") + arg + "`";
      std::fprintf(invocation.out, "Unknown help topic [%s]\n%s", topics.c_str(), UsageText(root).c_str());
      return 0;
    }
    std::fputs(HelpText(*target.command).c_str(), invocation.out);
    return 0;
  };
  // GenerateCommandUsageTemplate lists the command registered here even when IsAvailableCommand is
  // false for it.
  root.SetHelpCommand(&help);
  help.usage = GenerateCommandUsageTemplate(help);
}

}  // namespace savr::cli
