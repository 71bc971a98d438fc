#pragma once
// printf-style formatting with the verbs the program's messages are written in
// (%s %d %v %q %f %w %x %t %[n]s): no standard library formats %q or %w, and
// the message texts are kept exactly as their formats are written.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"

namespace savr {

class FormatArg {
 public:
  FormatArg(int v) : value_(int64_t{v}) {}                                            // NOLINT
  FormatArg(long v) : value_(int64_t{v}) {}                                           // NOLINT
  FormatArg(long long v) : value_(int64_t{v}) {}                                      // NOLINT
  FormatArg(unsigned v) : value_(uint64_t{v}) {}                                      // NOLINT
  FormatArg(unsigned long v) : value_(uint64_t{v}) {}                                 // NOLINT
  FormatArg(unsigned long long v) : value_(uint64_t{v}) {}                            // NOLINT
  FormatArg(double v) : value_(v) {}                                                  // NOLINT
  FormatArg(bool v) : value_(v) {}                                                    // NOLINT
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}                       // NOLINT
  FormatArg(std::string_view v) : value_(std::string(v)) {}                           // NOLINT
  FormatArg(const std::string& v) : value_(v) {}                                      // NOLINT
  FormatArg(const Error& e) : value_(e.ok() ? std::string("<nil>") : e.Message()) {}  // NOLINT
  // A list prints as "[a b c]", as %v prints a list.
  FormatArg(const std::vector<std::string>& v);  // NOLINT

  using Value = std::variant<int64_t, uint64_t, double, bool, std::string>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

// A failure whose message is the format filled with the arguments; the first
// failing Error among the arguments (the one %w or %s prints) stays attached
// as its cause, so callers that test a kind still find it.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  Error cause;
  auto take = [&cause](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, Error>) {
      if (!cause && arg) cause = arg;
    }
  };
  (take(args), ...);
  std::string message = Sprintf(format, args...);
  return cause ? Error::WithCause(std::move(message), cause) : Error::New(std::move(message));
}

// The code point of the UTF-8 sequence that begins the text and its length
// in bytes; a length of 0 when the text is empty or does not begin with a
// valid sequence.
struct DecodedRune {
  uint32_t rune;
  size_t length;
};
DecodedRune DecodeRune(std::string_view text);

// The text in double quotes with Go-style escapes, as %q prints it.
std::string Quote(std::string_view text);

// The shortest decimal text that reads back as the same number, as %v prints it.
std::string FormatFloatShortest(double value);

}  // namespace savr
