/*
 * Converts a size text to a byte count and checks a size against two bounds written the same way.
 * Digits are collected first, then the rest of the text must equal a unit of the table, and only
 * then is the number computed, with a check before each step that could pass 64 bits. The range
 * check parses value, minimum and maximum in that order and reports the first that fails.
 */
#include "backup/byte_size.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/format.h"

namespace savr::backup {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr std::array<std::pair<std::string_view, uint64_t>, 11> kUnits{{
    {"B", 1},
    {"KiB", kKiB},
    {"MiB", kKiB* kKiB},
    {"GiB", kKiB* kKiB* kKiB},
    {"TiB", kKiB* kKiB* kKiB* kKiB},
    {"PiB", kKiB* kKiB* kKiB* kKiB* kKiB},
    {"KB", 1000ULL},
    {"MB", 1000ULL * 1000},
    {"GB", 1000ULL * 1000 * 1000},
    {"TB", 1000ULL * 1000 * 1000 * 1000},
    {"PB", 1000ULL * 1000 * 1000 * 1000 * 1000},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<uint64_t> ParseByteSize(std::string_view text) {
  const std::string original(text);
  auto invalid = [&](const char* why) { return Error::New(Sprintf("invalid byte size %q: %s", original, why)); };
  size_t i = 0;
  std::string whole;
  std::string fraction;
  while (i < text.size() && IsDigit(text[i])) whole += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) fraction += text[i++];
  }
  // Digits on one side of the point are enough: "5.KiB" and ".5KiB" pass, "." and "KiB" do not.
  if (whole.empty() && fraction.empty()) return invalid("no number");
  std::string_view unit = text.substr(i);
  uint64_t multiplier = 0;
  for (const auto& [name, value] : kUnits) {
    if (unit == name) multiplier = value;
  }
  // No table entry is 0, so 0 still means no match. Case and spaces count, so "16kib" and "16 KiB"
  // have unknown units.
  if (multiplier == 0) return invalid(unit.empty() ? "no unit" : "unknown unit");

  // Whole part in integers so that exact sizes stay exact; the fraction only
  // adds bytes below one unit.
  uint64_t number = 0;
  for (char c : whole) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently to a smaller number.
    if (number > (UINT64_MAX - digit) / 10) return invalid("too large");
    number = number * 10 + digit;
  }
  if (number > UINT64_MAX / multiplier) return invalid("too large");
  uint64_t bytes = number * multiplier;
  if (!fraction.empty()) {
    long double part = std::stold("0." + fraction) * static_cast<long double>(multiplier);
    // For "1.5KiB" the whole part gives 1024 and this adds 512, 1536 in all.
    uint64_t extra = static_cast<uint64_t>(std::floor(part));
    if (bytes > UINT64_MAX - extra) return invalid("too large");
    bytes += extra;
  }
  return bytes;
}

Result<bool> ValidateByteSizeRange(std::string_view value, std::string_view minimum, std::string_view maximum) {
  Result<uint64_t> v = ParseByteSize(value);
  if (!v.ok()) {
    return Errorf("unable to parse value %s for byte size validation: %w", value, v.error());
  }
  Result<uint64_t> lo = ParseByteSize(minimum);
  if (!lo.ok()) {
    return Errorf("unable to parse min %s for byte size validation: %w", minimum, lo.error());
  }
  Result<uint64_t> hi = ParseByteSize(maximum);
  if (!hi.ok()) {
    return Errorf("unable to parse max %s for byte size validation: %w", maximum, hi.error());
  }
  // A minimum above the maximum is no error; the answer is then false.
  return *lo <= *v && *v <= *hi;
}

}  // namespace savr::backup
