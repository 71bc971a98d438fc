#pragma once
// One command-line option: its declaration (kind, names, help, rules) and the
// value the command line gave it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"

namespace savr::cli {

enum class OptionKind { kBool, kString, kInt, kDuration, kEnum };

class Option {
 public:
  Option(std::string name, OptionKind kind, std::string help);

  // Declaration, chainable.
  Option& Shorthand(char letter);
  Option& Hidden();
  Option& Required();
  // Inherited by every command below the one that declares it.
  Option& Persistent();
  Option& DefaultBool(bool value);
  Option& DefaultString(std::string value);
  Option& DefaultInt(int64_t value);
  Option& DefaultDuration(Duration value);
  // An enumeration: the name its kind shows in help, and per value its
  // accepted names (the first is the value's own name, compared exactly).
  Option& Choices(std::string type_name, std::vector<std::vector<std::string>> names);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }
  OptionKind kind() const { return kind_; }
  const std::string& help() const { return help_; }
  bool hidden() const { return hidden_; }
  bool persistent() const { return persistent_; }
  bool required() const { return required_; }
  bool TakesValue() const { return kind_ != OptionKind::kBool; }

  // Marks set by option groups of the command.
  void MarkOneRequired() { one_required_ = true; }
  bool one_required() const { return one_required_; }

  // The placeholder shown after the name in help (empty: none) and the help
  // text as shown: a back-quoted word names the placeholder.
  std::string Placeholder() const;
  std::string DisplayHelp() const;
  // "--name", or "-s, --name" with a short name, as errors name the option.
  std::string DisplayName() const;

  // Takes a value from the command line; the error is the reason the text
  // was refused.
  Error Set(const std::string& text);
  bool changed() const { return changed_; }
  // Back to the default, as before any command line.
  void Reset();

  bool bool_value() const { return value_.boolean; }
  const std::string& string_value() const { return value_.text; }
  int64_t int_value() const { return value_.integer; }
  Duration duration_value() const { return value_.duration; }

 private:
  std::string name_;
  OptionKind kind_;
  std::string help_;
  char shorthand_ = 0;
  bool hidden_ = false;
  bool required_ = false;
  bool one_required_ = false;
  bool persistent_ = false;
  std::string type_name_;
  std::vector<std::vector<std::string>> choices_;

  struct Value {
    bool boolean = false;
    std::string text;  // enumerations keep their value's own name
    int64_t integer = 0;
    Duration duration{0};
  };
  Value default_;
  Value value_;
  bool changed_ = false;
};

}  // namespace savr::cli
