/*
 * Converts between nanosecond counts and duration text. ParseDuration strips an optional sign,
 * then consumes one number-and-unit pair per loop turn, asks UnitValue for the unit's size and
 * sums the pairs as unsigned 64-bit values held within 2^63 before the sign is applied.
 * FormatDuration goes the other way from the absolute count; there Fraction both returns the
 * decimals and leaves the whole part in its argument.
 */
#include "common/duration.h"

#include <limits>

#include "common/format.h"

namespace savr {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

uint64_t UnitValue(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // The prefix is accepted both as the micro sign U+00B5 and as the Greek letter mu U+03BC, which
  // look alike but differ in bytes.
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  // Stands for an unknown unit; ParseDuration has to test for it before it divides by the result.
  return 0;
}

// Writes v/10^precision as decimal with trailing zeros of the fraction
// removed, in front of *end.
std::string Fraction(uint64_t& v, int precision) {
  std::string digits;
  bool printing = false;
  for (int i = 0; i < precision; ++i) {
    uint64_t digit = v % 10;
    // Digits come lowest first, so zeros are dropped only until a nonzero digit appears: 1050 with
    // precision 3 gives ".05" and leaves v at 1.
    printing = printing || digit != 0;
    if (printing) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return printing ? "." + digits : "";
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  // Kept for the messages, because text loses its front as it is parsed.
  const std::string original(text);
  auto invalid = [&] { return Error::New(Sprintf("time: invalid duration %q", original)); };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only a lone zero, signed or not, may omit its unit.
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();
  uint64_t total = 0;
  const uint64_t limit = uint64_t{1} << 63;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool whole_digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (whole > (limit - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      whole_digits = true;
    }
    uint64_t fraction = 0;
    double scale = 1;
    bool fraction_digits = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        fraction_digits = true;
        if (fraction <= (limit - 1) / 10) {  // further digits cannot matter
          fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!whole_digits && !fraction_digits) return invalid();
    size_t unit_end = i;
    while (unit_end < text.size() && text[unit_end] != '.' && !(text[unit_end] >= '0' && text[unit_end] <= '9')) {
      ++unit_end;
    }
    if (unit_end == i) return Error::New(Sprintf("time: missing unit in duration %q", original));
    std::string_view unit = text.substr(i, unit_end - i);
    uint64_t unit_value = UnitValue(unit);
    if (unit_value == 0) {
      return Error::New(Sprintf("time: unknown unit %q in duration %q", std::string(unit), original));
    }
    if (whole > (limit - 1) / unit_value) return invalid();
    uint64_t value = whole * unit_value;
    if (fraction > 0) {
      // For "1.5h", fraction is 5 and scale is 10, so half of kHour is added; parts below a
      // nanosecond are cut off.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit_value) / scale));
      if (value > limit - 1) return invalid();
    }
    total += value;
    // A negative total may reach 2^63, one more than a positive one, as in int64_t. Both addends
    // are at most 2^63 and 2^63 - 1, so the sum cannot wrap before this test.
    if (total > limit - (negative ? 0 : 1)) return invalid();
    text.remove_prefix(unit_end);
  }
  int64_t signed_total = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return Duration(signed_total);
}

std::string FormatDuration(Duration d) {
  int64_t count = d.count();
  if (count == 0) return "0s";
  bool negative = count < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  if (v < kSecond) {
    int precision;
    const char* unit;
    if (v < kMicrosecond) {
      precision = 0;
      unit = "ns";
    } else if (v < kMillisecond) {
      precision = 3;
      unit = "\xC2\xB5s";
    } else {
      precision = 6;
      unit = "ms";
    }
    std::string fraction = Fraction(v, precision);
    out = std::to_string(v) + fraction + unit;
  } else {
    // Fraction must run before v is read. For 5445.5 seconds it returns ".5" and leaves 5445,
    // which then splits into 45 seconds, 30 minutes and 1 hour: "1h30m45.5s".
    std::string fraction = Fraction(v, 9);
    out = std::to_string(v % 60) + fraction + "s";
    v /= 60;
    if (v > 0) {
      out = std::to_string(v % 60) + "m" + out;
      v /= 60;
      if (v > 0) out = std::to_string(v) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace savr
