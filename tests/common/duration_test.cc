/*
 * Tests reading durations from text and printing them in the notation of Go's time package. The
 * two directions are not exact mirrors: parsing takes shorter forms such as "1.5h", while printing
 * gives one fixed form.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(DurationTest, ParsesGoForms) {
  struct Case {
    const char* text;
    Duration want;
  };
  // A fraction applies to its own unit, so "1.5h" is 90 minutes and "30.5s" is 30500 milliseconds.
  // Zero is the one number accepted without a unit. The last row is 2147483647 seconds.
  const Case cases[] = {
      {"300ms", milliseconds(300)},
      {"2h45m", hours(2) + minutes(45)},
      {"30m0s", minutes(30)},
      {"1.5h", minutes(90)},
      {"-2m", -minutes(2)},
      {"0", Duration(0)},
      {"1h15m30.5s", hours(1) + minutes(15) + milliseconds(30500)},
      {"10us", std::chrono::microseconds(10)},
      {"596523h14m7s", hours(596523) + minutes(14) + seconds(7)},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    // Counts are compared rather than durations, so a failure prints plain numbers.
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(DurationTest, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The last row is well formed but too large: its nanoseconds do not fit in 64 bits, and it must
  // be refused rather than wrap.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"h", "time: invalid duration \"h\""},
      {"9999999999999h", "time: invalid duration \"9999999999999h\""},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(DurationTest, PrintsGoForms) {
  struct Case {
    Duration d;
    const char* want;
  };
  // From one minute up, smaller units are printed even when zero, as in "30m0s". Below one second
  // the unit shrinks to fit, so 1500 microseconds print as "1.5ms".
  const Case cases[] = {
      {Duration(0), "0s"},
      {milliseconds(300), "300ms"},
      {minutes(30), "30m0s"},
      {hours(2) + minutes(45), "2h45m0s"},
      {hours(596523) + minutes(14) + seconds(7), "596523h14m7s"},
      {milliseconds(1500), "1.5s"},
      {std::chrono::microseconds(1500), "1.5ms"},
      {Duration(42), "42ns"},
      {-minutes(1), "-1m0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace savr
