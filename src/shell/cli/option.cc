/*
 * Keeps an option's declaration and turns command-line text into its typed value. Set chooses the
 * parser by kind, writes one field of value_ and marks the option as changed; Reset copies
 * default_ back and clears the mark. A refused text returns before anything is written, so the
 * earlier value and mark stay. A back-quoted word in the help text serves both as placeholder and
 * as part of the displayed sentence.
 */
#include "shell/cli/option.h"

#include <algorithm>
#include <charconv>

#include "common/format.h"

namespace savr::cli {
namespace {

// Matches the listed spellings exactly, so "yes" and "tRUE" are refused.
Result<bool> ParseBool(const std::string& text) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* word : kTrue) {
    if (text == word) return true;
  }
  for (const char* word : kFalse) {
    if (text == word) return false;
  }
  return Error::New(Sprintf("parsing %q: invalid syntax", text));
}

Result<int64_t> ParseInt(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a minus sign but no plus, so the plus is stepped over here and "+5" gives
  // 5.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) return Error::New(Sprintf("parsing %q: value out of range", text));
  // Reading must reach the end of the text: "12x" yields 12 but stops at the "x" and is refused.
  if (ec != std::errc() || ptr != end || begin == end) return Error::New(Sprintf("parsing %q: invalid syntax", text));
  return value;
}

}  // namespace

Option::Option(std::string name, OptionKind kind, std::string help)
    : name_(std::move(name)), kind_(kind), help_(std::move(help)) {}

Option& Option::Shorthand(char letter) {
  shorthand_ = letter;
  return *this;
}
Option& Option::Hidden() {
  hidden_ = true;
  return *this;
}
Option& Option::Required() {
  required_ = true;
  return *this;
}
Option& Option::Persistent() {
  persistent_ = true;
  return *this;
}
Option& Option::DefaultBool(bool value) {
  // Both copies are written, so the option reads correctly even before the first Reset. Each
  // default setter fills just the field of its own type, so it has to match the option's kind.
  default_.boolean = value_.boolean = value;
  return *this;
}
Option& Option::DefaultString(std::string value) {
  default_.text = value_.text = std::move(value);
  return *this;
}
Option& Option::DefaultInt(int64_t value) {
  default_.integer = value_.integer = value;
  return *this;
}
Option& Option::DefaultDuration(Duration value) {
  default_.duration = value_.duration = value;
  return *this;
}
Option& Option::Choices(std::string type_name, std::vector<std::vector<std::string>> names) {
  type_name_ = std::move(type_name);
  choices_ = std::move(names);
  return *this;
}

// A quoted word wins over the kind's name. In "write to `file`" the quotes are at 9 and 14, so the
// four characters from 10 on, "file", are returned. A single unpaired quote is ignored.
std::string Option::Placeholder() const {
  size_t open = help_.find('`');
  if (open != std::string::npos) {
    size_t close = help_.find('`', open + 1);
    if (close != std::string::npos) return help_.substr(open + 1, close - open - 1);
  }
  switch (kind_) {
    case OptionKind::kBool: return "";
    case OptionKind::kString: return "string";
    case OptionKind::kInt: return "int";
    case OptionKind::kDuration: return "duration";
    case OptionKind::kEnum: return type_name_;
  }
  return "";
}

// Drops just the first pair of quotes and keeps the word: "write to `file`" is shown as "write to
// file".
std::string Option::DisplayHelp() const {
  size_t open = help_.find('`');
  if (open == std::string::npos) return help_;
  size_t close = help_.find('`', open + 1);
  if (close == std::string::npos) return help_;
  return help_.substr(0, open) + help_.substr(open + 1, close - open - 1) + help_.substr(close + 1);
}

std::string Option::DisplayName() const {
  if (shorthand_ != 0) return Sprintf("-%s, --%s", std::string(1, shorthand_), name_);
  return "--" + name_;
}

void Option::Reset() {
  value_ = default_;
  changed_ = false;
}

Error Option::Set(const std::string& text) {
  switch (kind_) {
    case OptionKind::kBool: {
      Result<bool> value = ParseBool(text);
      if (!value.ok()) return value.error();
      value_.boolean = *value;
      break;
    }
    // Any text is accepted, the empty one too.
    case OptionKind::kString: value_.text = text; break;
    case OptionKind::kInt: {
      Result<int64_t> value = ParseInt(text);
      if (!value.ok()) return value.error();
      value_.integer = *value;
      break;
    }
    case OptionKind::kDuration: {
      Result<Duration> value = ParseDuration(text);
      if (!value.ok()) return value.error();
      value_.duration = *value;
      break;
    }
    case OptionKind::kEnum: {
      std::vector<std::string> accepted;
      for (const std::vector<std::string>& names : choices_) {
        if (std::find(names.begin(), names.end(), text) != names.end()) {
          // Stores the first name whichever was typed, so callers compare against one spelling:
          // with {"incremental", "incr"}, "incr" is kept as "incremental".
          value_.text = names.front();
          // This path leaves from inside the loop and misses the shared ending below, so it sets
          // the mark itself.
          changed_ = true;
          return {};
        }
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "'" : "/'") + name + "'";
        accepted.push_back(joined);
      }
      // Sorted so the message doesn't follow the order of declaration, for example: must be
      // 'full', 'incremental'/'incr'.
      std::sort(accepted.begin(), accepted.end());
      std::string list;
      for (const std::string& entry : accepted) list += (list.empty() ? "" : ", ") + entry;
      return Error::New("must be " + list);
    }
  }
  changed_ = true;
  return {};
}

}  // namespace savr::cli
