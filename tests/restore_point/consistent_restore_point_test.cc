/*
 * Checks the two steps that come before a restore point is created: ValidateFlags accepts or
 * refuses the timeout and the suffix, and GenerateRestorePointName builds the name from the time
 * and the suffix. The suffix becomes part of that name, so its rules are tested far more closely
 * than the timeout.
 */
#include "restore_point/consistent_restore_point.h"

#include <gtest/gtest.h>

#include <regex>

namespace savr::restore_point {
namespace {

using namespace std::chrono_literals;

const char* const kControl = "suffix cannot contain a line break or another control character";
const char* const kPath = "suffix cannot contain \"/\" or \"..\"";
const char* const kBlankEnds = "suffix cannot begin or end with white space";
const char* const kUtf8 = "suffix cannot contain bytes that are not valid UTF-8";

TEST(CreateRestorePointFlagsTest, TimeoutAndSuffix) {
  // The timeout limit is inclusive: 5min passes and 4min 59s does not. The zero byte case gives
  // its length, as a plain literal would end at "a". The literal with \xff is split because the
  // following "b" would be read as part of the hex escape. \xc3 alone is a two-byte character cut
  // short.
  struct Case {
    std::string suffix;
    Duration timeout;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", 5min, ""},
      {"nightly", 30min, ""},
      {"it's nightly", 30min, ""},
      {"", 4min + 59s, "timeout duration must be greater than or equal to 5m"},
      {"my_savr_full_backup_copy", 30min, "suffix cannot contain \"savr_full_backup\" or \"savr_incr_backup\""},
      {"savr_incr_backup", 30min, "suffix cannot contain \"savr_full_backup\" or \"savr_incr_backup\""},
      {"savr_diff_backup", 30min, ""},
      // Blanks inside, quotes and shell characters are kept exactly.
      {"a b \"c\" $HOME `id` $(id) (x) \\ ; & *", 30min, ""},
      {"été_夜", 30min, ""},
      {"a.b", 30min, ""},
      // What would break the last restore point file, the repository path or
      // the metadata file.
      {"night\nly", 30min, kControl},
      {"nightly\n", 30min, kControl},
      {"a\rb", 30min, kControl},
      {"a\tb", 30min, kControl},
      {std::string("a\0b", 3), 30min, kControl},
      {"a\x7f", 30min, kControl},
      {"a\u0085b", 30min, kControl},
      {"a/b", 30min, kPath},
      {"../../x", 30min, kPath},
      {"a..b", 30min, kPath},
      {" nightly", 30min, kBlankEnds},
      {"nightly ", 30min, kBlankEnds},
      {"nightly\u00a0", 30min, kBlankEnds},
      {"a\xff"
       "b",
       30min, kUtf8},
      {"caf\xc3", 30min, kUtf8},
      {"\xc0\xaf", 30min, kUtf8},      // an overlong "/"
      {"\xed\xa0\x80", 30min, kUtf8},  // a surrogate
  };
  for (const Case& c : cases) {
    // An accepted suffix yields an Error with an empty message, so one comparison serves both
    // outcomes.
    EXPECT_EQ(ValidateFlags(c.suffix, c.timeout).Message(), c.error) << c.suffix;
  }
}

TEST(CreateRestorePointNameTest, NameCarriesTheSuffix) {
  // regex_match must cover the whole name, so an empty suffix may not leave a trailing underscore
  // after the R.
  EXPECT_TRUE(std::regex_match(GenerateRestorePointName(""), std::regex(R"(\d{8}-\d{6}R)")));
  EXPECT_TRUE(std::regex_match(GenerateRestorePointName("rp_wednesday"), std::regex(R"(\d{8}-\d{6}R_rp_wednesday)")));
}

}  // namespace
}  // namespace savr::restore_point
