/*
 * Tests comparing a version with a dotted argument, and reading a version out of a database
 * banner. Comparisons work on the numbers alone and treat a malformed argument as fatal, whereas a
 * malformed banner is an ordinary error that the caller receives.
 */
#include "cluster/version.h"

#include <gtest/gtest.h>

#include "log/vtlog.h"

namespace savr::dbconn {
namespace {

// The text is left empty, so a comparison can rest on nothing but the three numbers.
VTDBVersion At(uint64_t major, uint64_t minor, uint64_t patch) { return {"", {major, minor, patch}}; }

TEST(VTDBVersionTest, Tests) {
  struct Case {
    VTDBVersion version;
    std::string test, argument;
    bool want;
  };
  // The argument's number of parts sets how far the comparison goes. "6.27" matches 6.27.9 but not
  // 6.28.0, and 7.0.0 is not before "7", because only the major numbers are compared.
  const Case cases[] = {
      {At(6, 27, 1), "Is", "6", true},           {At(7, 0, 0), "Is", "6", false},
      {At(5, 99, 99), "Is", "6", false},         {At(6, 27, 9), "Is", "6.27", true},
      {At(6, 28, 0), "Is", "6.27", false},       {At(6, 27, 1), "Is", "6.27.1", true},
      {At(6, 27, 2), "Is", "6.27.1", false},     {At(7, 2, 9), "Before", "7.3.0", true},
      {At(7, 3, 0), "Before", "7.3.0", false},   {At(6, 99, 0), "Before", "7", true},
      {At(7, 0, 0), "Before", "7", false},       {At(6, 27, 0), "Before", "6.27.1", true},
      {At(6, 27, 1), "Before", "6.27.1", false}, {At(7, 0, 0), "AtLeast", "7", true},
      {At(6, 99, 99), "AtLeast", "7", false},    {At(8, 0, 1), "AtLeast", "7", true},
      {At(7, 3, 0), "AtLeast", "7.3", true},
  };
  for (const Case& c : cases) {
    // Whatever is neither "Is" nor "Before" is run as AtLeast, so a misspelt name in the table
    // would go unnoticed here.
    bool got = c.test == "Is"       ? c.version.Is(c.argument)
               : c.test == "Before" ? c.version.Before(c.argument)
                                    : c.version.AtLeast(c.argument);
    EXPECT_EQ(got, c.want) << c.test << "(" << c.argument << ") on " << c.version.SemVer.Major << "."
                           << c.version.SemVer.Minor << "." << c.version.SemVer.Patch;
  }
}

TEST(VTDBVersionTest, MalformedArgumentIsFatal) {
  // An empty text, a trailing dot, a part that is no number, a fourth part and a leading zero.
  for (const char* argument : {"", "7.", "7.x", "1.2.3.4", "07"}) {
    EXPECT_THROW(At(7, 3, 0).AtLeast(argument), vtlog::FatalAbort) << argument;
  }
}

// The version string runs from behind the product marker to the closing parenthesis. In the third
// banner that gives "6.27.1 build 12", and the 9.4.26 ahead of the marker plays no part.
TEST(ParseVersionBannerTest, Banners) {
  struct Case {
    std::string banner;
    std::string version_string;  // empty: an error
    SemanticVersion semver;
  };
  const Case cases[] = {
      {"PostgreSQL 12.12 (Vantari Database 7.1.0 build commit:abc Open Source) on x86_64-pc-linux-gnu, compiled by gcc",
       "7.1.0 build commit:abc Open Source",
       {7, 1, 0}},
      {"PostgreSQL 15.1 (Vantari Database 7.3.0 build dev) on x86_64", "7.3.0 build dev", {7, 3, 0}},
      {"PostgreSQL 9.4.26 (Vantari Database 6.27.1 build 12) on x86_64", "6.27.1 build 12", {6, 27, 1}},
      {"PostgreSQL 15.1 (Debian 15.1-1) on x86_64", "", {}},               // no product marker
      {"PostgreSQL 15.1 (Vantari Database 7.3.0 build dev", "", {}},       // no closing parenthesis
      {"PostgreSQL (x) 15.1 (Vantari Database 7.3.0 build dev)", "", {}},  // first ")" before the marker
      {"PostgreSQL 15.1 (Vantari Database dev build)", "", {}},            // no version numbers
      {"PostgreSQL 15.1 (Vantari Database 7.03.0 build)", "", {}},         // leading zero
  };
  for (const Case& c : cases) {
    Result<VTDBVersion> got = ParseVersionBanner(c.banner);
    if (c.version_string.empty()) {
      EXPECT_FALSE(got.ok()) << c.banner;
      continue;
    }
    // Stops the test here, since got is dereferenced below and holds no value after a failure.
    ASSERT_TRUE(got.ok()) << c.banner << ": " << got.error().Message();
    EXPECT_EQ(got->VersionString, c.version_string);
    EXPECT_EQ(got->SemVer, c.semver);
  }
}

}  // namespace
}  // namespace savr::dbconn
