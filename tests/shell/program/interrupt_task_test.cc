/*
 * Checks how a wait reacts to SIGINT and SIGTERM sent to the test process itself, first with the
 * handler installed and then with both signals ignored. The dispositions and the shutdown flag are
 * process-wide, so the tests set them up before signalling, and the fixtures clear the flag and
 * undo the ignoring afterwards.
 */
#include "shell/program/interrupt_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "shell/program/log_fixture.h"

namespace savr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct SignalCase {
  int signal_number;
  std::string warning;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.signal_number; }

class InterruptTaskTest : public testing::LogFixture, public ::testing::WithParamInterface<SignalCase> {};

// A real signal to this process ends a long wait with the user-interrupt error.
TEST_P(InterruptTaskTest, SignalDuringAWaitEndsItAsInterrupted) {
  InstallInterruptHandler();
  // The signal has to come from a second thread because this one is blocked in SleepTicks; the 200
  // ms delay lets the wait begin first.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), GetParam().signal_number);
  });
  Error err = SleepTicks(120);  // a minute, unless interrupted
  sender.join();
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt));
  EXPECT_EQ(err.Message(), "savr was interrupted by user");
  EXPECT_THAT(LogText(), HasSubstr("[WARNING]:-" + GetParam().warning + "\n"));
  EXPECT_THAT(testing::ReadStream(out_), HasSubstr(GetParam().warning));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTaskTest,
                         ::testing::Values(SignalCase{SIGINT, "received an interrupt signal, stopping savr"},
                                           SignalCase{SIGTERM, "received a termination signal, stopping savr"}));

class IgnoreSignalsTest : public testing::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The sigaction calls below pass a null new action and so only read: the copies hold the
    // handler just installed, which TearDown puts back in place of the ignoring.
    InstallInterruptHandler();
    ::sigaction(SIGINT, nullptr, &saved_int_);
    ::sigaction(SIGTERM, nullptr, &saved_term_);
  }
  void TearDown() override {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGTERM, &saved_term_, nullptr);
    LogFixture::TearDown();
  }
  struct sigaction saved_int_ {};
  struct sigaction saved_term_ {};
};

TEST_F(IgnoreSignalsTest, IgnoredSignalsNeitherStopTheProcessNorAWait) {
  IgnoreInterruptSignals();
  ::kill(::getpid(), SIGINT);
  ::kill(::getpid(), SIGTERM);
  // At 120 ticks to a minute, two ticks last about one second.
  EXPECT_TRUE(SleepTicks(2).ok());
  EXPECT_FALSE(ShutdownRequested().load());
  EXPECT_THAT(LogText(), Not(HasSubstr("[WARNING]")));
}

}  // namespace
}  // namespace savr
