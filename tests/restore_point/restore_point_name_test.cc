/*
 * Checks how restore point names are built from a time and an optional suffix, and how the
 * timestamp is taken back out of a name.
 */
#include "restore_point/restore_point_name.h"

#include <gtest/gtest.h>

#include <ctime>

namespace savr::restore_point {
namespace {

// struct tm counts years from 1900 and months from 0. A tm_isdst of -1 lets mktime work out
// daylight saving time, so the result matches the local clock in the time zone of the machine.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(RestorePointNameTest, NameIsLocalTimeRAndSuffix) {
  auto when = LocalTime(2024, 1, 1, 12, 0, 0);
  EXPECT_EQ(MakeRestorePointName(when, ""), "20240101-120000R");
  // The underscore appears only together with a suffix.
  EXPECT_EQ(MakeRestorePointName(when, "nightly"), "20240101-120000R_nightly");
  EXPECT_EQ(MakeRestorePointName(when, "it's late"), "20240101-120000R_it's late");
}

// A name needs eight digits, a hyphen, six digits and R right at its start. A missing R, a missing
// digit, a leading character or a line break after the R makes it fail, and the error quotes the
// name.
TEST(RestorePointNameTest, GetTimestamp) {
  struct Case {
    std::string name;
    std::string timestamp;  // empty: no match
  } cases[] = {
      {"20220420-005905R", "20220420-005905"},
      {"20220420-005905R_weekly_customer_data", "20220420-005905"},
      {"20220420-005905R_a b'c", "20220420-005905"},
      {"20220420-005905", ""},
      {"2022042-005905R", ""},
      {"x20220420-005905R", ""},
      {"20220420-005905R\nmore", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = GetTimestamp(c.name);
    if (c.timestamp.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(),
                "could not match timestamp from restore point name.\n The name is: " + c.name + "\n");
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.timestamp);
    }
  }
}

}  // namespace
}  // namespace savr::restore_point
