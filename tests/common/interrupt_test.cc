#include "common/interrupt.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

class PollTest : public ::testing::Test {
 protected:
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
    if (++checks == 2) ShutdownRequested() = true;
    return PollStep{};
  });
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt));
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(SleepTicks(10).Is(ErrorKind::kUserInterrupt));
}

}  // namespace
}  // namespace savr
