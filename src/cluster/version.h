#pragma once
// The database product's version, read from the server's version banner, and
// the tests every version-dependent step of the program makes on it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace savr::dbconn {

struct SemanticVersion {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;

  auto operator<=>(const SemanticVersion&) const = default;
};

// "M.m.p" with decimal numbers without leading zeros; none otherwise.
std::optional<SemanticVersion> ParseSemanticVersion(const std::string& text);

struct VTDBVersion {
  // The product part of the banner, e.g. "7.1.0 build commit:abc Open Source".
  std::string VersionString;
  SemanticVersion SemVer;

  // Each takes one to three dot-separated numbers; missing trailing numbers
  // are wildcards. A malformed argument is a programming error (fatal).
  // Below the version, missing numbers taken as 0.
  bool Before(const std::string& version) const;
  // At or above the version, missing numbers taken as 0.
  bool AtLeast(const std::string& version) const;
  // Within the wildcard range: Is("6") is 6.0.0 up to but not including 7.0.0.
  bool Is(const std::string& version) const;
};

// The version from a full banner such as "PostgreSQL 12.12 (Vantari Database
// 7.1.0 build commit:abc Open Source) on x86_64-pc-linux-gnu, ...".
Result<VTDBVersion> ParseVersionBanner(const std::string& banner);

}  // namespace savr::dbconn
