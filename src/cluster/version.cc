/*
 * Reads the product version out of the server's banner and compares it with version arguments.
 * ParseVersionBanner cuts out the product part and finds its first three-part number, which
 * ParseSemanticVersion turns into a SemanticVersion. The tests on VTDBVersion parse their argument
 * on each call, fill its missing numbers with zeros and compare number by number, so 7.10.0 is
 * above 7.9.0.
 */
#include "cluster/version.h"

#include <charconv>
#include <regex>
#include <vector>

#include "common/format.h"
#include "log/vtlog.h"

namespace savr::dbconn {
namespace {

std::optional<uint64_t> ParseNumber(const std::string& text) {
  // "0" passes, while an empty text and a leading zero as in "07" don't.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses signs, trailing characters and numbers too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One to three dot-separated numbers; missing ones are wildcards.
std::vector<uint64_t> ParseVersionArgument(const std::string& version) {
  std::vector<uint64_t> numbers;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    // After the last dot the count runs past the end, and substr cuts it to what is left. A
    // trailing dot, as in "7.", therefore gives an empty part, which ParseNumber refuses.
    std::optional<uint64_t> n = ParseNumber(version.substr(start, dot - start));
    // With three numbers already stored, this part would be a fourth.
    if (!n || numbers.size() == 3) {
      vtlog::Fatal(Error::New(Sprintf("invalid version %q", version)), "");
    }
    numbers.push_back(*n);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

// Needs at least one number, which ParseVersionArgument provides: "7" becomes 7.0.0 and "6.27"
// becomes 6.27.0.
SemanticVersion Lowest(const std::vector<uint64_t>& n) {
  return {n[0], n.size() > 1 ? n[1] : 0, n.size() > 2 ? n[2] : 0};
}

}  // namespace

std::optional<SemanticVersion> ParseSemanticVersion(const std::string& text) {
  size_t first = text.find('.');
  size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto major = ParseNumber(text.substr(0, first));
  auto minor = ParseNumber(text.substr(first + 1, second - first - 1));
  auto patch = ParseNumber(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

bool VTDBVersion::Before(const std::string& version) const { return SemVer < Lowest(ParseVersionArgument(version)); }

bool VTDBVersion::AtLeast(const std::string& version) const { return SemVer >= Lowest(ParseVersionArgument(version)); }

bool VTDBVersion::Is(const std::string& version) const {
  std::vector<uint64_t> n = ParseVersionArgument(version);
  SemanticVersion low = Lowest(n);
  // With all three numbers given there is no wildcard left, and only the exact version matches.
  if (n.size() == 3) return SemVer == low;
  // The range ends where the last given number goes up by one.
  SemanticVersion high = n.size() == 1 ? SemanticVersion{n[0] + 1, 0, 0} : SemanticVersion{n[0], n[1] + 1, 0};
  return SemVer >= low && SemVer < high;
}

Result<VTDBVersion> ParseVersionBanner(const std::string& banner) {
  static const std::string kMarker = "(Vantari Database ";
  size_t marker = banner.find(kMarker);
  size_t close = banner.find(')');
  size_t begin = marker + kMarker.size();
  // begin means something only when the marker was found, so that is tested first. The last test
  // refuses a banner whose first closing parenthesis comes before the product part and would make
  // the length below wrap around.
  if (marker == std::string::npos || close == std::string::npos || close < begin) {
    return Error::New(Sprintf("unable to find the database version in %q", banner));
  }
  VTDBVersion version;
  version.VersionString = banner.substr(begin, close - begin);
  static const std::regex kNumbers(R"(\d+\.\d+\.\d+)");
  std::smatch match;
  // The first match counts: "7.1.0 build commit:abc" gives 7.1.0. The match refers into
  // VersionString, which must stay unchanged while it is used.
  if (!std::regex_search(version.VersionString, match, kNumbers)) {
    return Error::New(Sprintf("no semantic version in %q", version.VersionString));
  }
  std::optional<SemanticVersion> semver = ParseSemanticVersion(match.str());
  // The pattern is looser than the parser: "7.01.0" matches it but is refused here for its leading
  // zero.
  if (!semver) return Error::New(Sprintf("invalid semantic version %q", match.str()));
  version.SemVer = *semver;
  return version;
}

}  // namespace savr::dbconn
