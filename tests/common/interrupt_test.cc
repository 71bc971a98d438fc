/*
 * Tests polling that repeats a check until it is done, fails or a shutdown is requested, and the
 * conversion of an interval into ticks. The shutdown request is a flag shared by the whole
 * process.
 */
#include "common/interrupt.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

class PollTest : public ::testing::Test {
 protected:
  // Clears the flag, or later polls in this process would stop as interrupted.
  void TearDown() override { ShutdownRequested() = false; }
};

TEST_F(PollTest, ChecksOnFirstTickThenEveryInterval) {
  int checks = 0;
  Error err = PollEvery(1, [&] { return PollStep{++checks == 3, {}}; });
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(checks, 3);
}

TEST_F(PollTest, ReturnsTheCheckError) {
  Error err = PollEvery(4, [] { return PollStep{false, Error::New("check failed")}; });
  EXPECT_EQ(err.Message(), "check failed");
}

TEST_F(PollTest, StopsWhenShutdownIsRequested) {
  int checks = 0;
  Error err = PollEvery(1, [&] {
    // The second check raises the flag but reports neither done nor an error, so it must be the
    // flag that prevents a third check.
    if (++checks == 2) ShutdownRequested() = true;
    return PollStep{};
  });
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt));
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(SleepTicks(10).Is(ErrorKind::kUserInterrupt));
}

TEST(PollScheduleTest, FirstCheckAfterTheIntervalThenEveryIntervalAndOneTick) {
  using std::chrono::milliseconds;
  struct Case {
    Duration interval;
    int first;
    int every;
  };
  // A tick is half a second and intervals round up: 1200 ms needs 3 ticks, then a check every 4.
  const Case cases[] = {
      {Duration::zero(), 0, 1},
      {milliseconds(500), 1, 2},
      {milliseconds(1200), 3, 4},
      {std::chrono::seconds(2), 4, 5},
  };
  for (const Case& c : cases) {
    PollSchedule schedule = ScheduleForInterval(c.interval);
    EXPECT_EQ(schedule.FirstCheckTick, c.first);
    EXPECT_EQ(schedule.CheckEveryTicks, c.every);
  }
}

}  // namespace
}  // namespace savr
