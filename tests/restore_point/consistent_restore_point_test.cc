#include "restore_point/consistent_restore_point.h"

#include <gtest/gtest.h>

#include <regex>

namespace savr::restore_point {
namespace {

using namespace std::chrono_literals;

TEST(CreateRestorePointFlagsTest, TimeoutAndSuffix) {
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateFlags(c.suffix, c.timeout).Message(), c.error) << c.suffix;
  }
}

TEST(CreateRestorePointNameTest, NameCarriesTheSuffix) {
  EXPECT_TRUE(std::regex_match(GenerateRestorePointName(""), std::regex(R"(\d{8}-\d{6}R)")));
  EXPECT_TRUE(std::regex_match(GenerateRestorePointName("rp_wednesday"), std::regex(R"(\d{8}-\d{6}R_rp_wednesday)")));
}

}  // namespace
}  // namespace savr::restore_point
