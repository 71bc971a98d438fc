/*
 * Pins down what RunLeaf makes of an operation: its exit status, what reaches the log and console,
 * and whether the cleanup runs. The tests build a LeafOutcome with known texts and a counting
 * cleanup, pass it in with a lambda that succeeds, fails or throws, then read the status and the
 * captured output. Success gives 0; a returned, logged or thrown failure gives 1.
 */
#include "shell/program/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/program/log_fixture.h"

namespace savr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(UnknownSubcommandErrorTest, NamesTheArgumentAndTheCommandOnTwoLines) {
  EXPECT_EQ(UnknownSubcommandError("extra", "configure backup").Message(),
            "unknown subcommand \"extra\" for \"savr configure backup\"\n"
            "Run 'savr configure backup --help' for usage.");
}

class RunLeafTest : public testing::LogFixture {
 protected:
  // The cleanup captures this to count its runs in cleanups_, so the returned outcome must not
  // outlive the fixture.
  LeafOutcome Outcome(bool report_user_interrupt = true) {
    LeafOutcome outcome;
    outcome.error_context = "error occurred during work";
    outcome.success_message = [] { return std::string("Work done"); };
    outcome.cleanup = [this] { ++cleanups_; };
    outcome.report_user_interrupt = report_user_interrupt;
    return outcome;
  }
  int cleanups_ = 0;
};

TEST_F(RunLeafTest, SuccessLogsTheMessageAndSkipsTheCleanup) {
  EXPECT_EQ(RunLeaf(Outcome(), [] { return Error(); }), 0);
  EXPECT_EQ(cleanups_, 0);
  EXPECT_THAT(testing::ReadStream(out_), HasSubstr("[INFO]:-Work done\n"));
}

TEST_F(RunLeafTest, ReturnedErrorIsLoggedWithItsContextAndRunsTheCleanup) {
  EXPECT_EQ(RunLeaf(Outcome(), [] { return Error::New("disk full"); }), 1);
  EXPECT_EQ(cleanups_, 1);
  EXPECT_THAT(testing::ReadStream(err_), HasSubstr("[ERROR]:-error occurred during work: disk full\n"));
  EXPECT_THAT(LogText(), Not(HasSubstr("Work done")));
}

TEST_F(RunLeafTest, AnErrorLoggedAnywhereFailsAnOtherwiseSuccessfulRun) {
  EXPECT_EQ(RunLeaf(
                Outcome(),
                [] {
    // The operation still returns an empty Error, so the status of 1 comes from this logged line
    // alone.
    vtlog::Error("a step failed but the work went on");
    return Error();
                }),
            1);
  EXPECT_EQ(cleanups_, 1);
  EXPECT_THAT(LogText(), Not(HasSubstr("Work done")));
}

TEST_F(RunLeafTest, UnexpectedFailuresAreCaughtAndReported) {
  struct Case {
    std::function<Error()> operation;
    std::string report;
  };
  // The lambdas spell out their return type because none of them returns a value; the second
  // relies on Fatal throwing instead of returning.
  const Case cases[] = {
      {[]() -> Error { throw std::runtime_error("index out of range"); }, "Encountered a panic: index out of range"},
      {[]() -> Error { vtlog::Fatal(Error::New("no cluster"), "cannot continue"); },
       "Encountered a panic: "},  // the text itself starts with the CRITICAL prefix
      {[]() -> Error { throw 42; }, "Encountered a panic: unknown failure"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that 1 below means exactly one cleanup; the log, by contrast, keeps
    // growing across the cases.
    cleanups_ = 0;
    EXPECT_EQ(RunLeaf(Outcome(), c.operation), 1);
    EXPECT_EQ(cleanups_, 1);
    EXPECT_THAT(LogText(), HasSubstr("[ERROR]:-" + c.report));
  }
  EXPECT_THAT(LogText(), HasSubstr("[ERROR]:-Encountered a panic: "));
  EXPECT_THAT(LogText(), HasSubstr("[CRITICAL]:-no cluster: cannot continue"));
}

TEST_F(RunLeafTest, UserInterruptIsQuietWhereTheCommandSaysSo) {
  // The quiet run must come first: both runs write to the same log, and the second adds an [ERROR]
  // line that would break the check for none.
  EXPECT_EQ(RunLeaf(Outcome(false), [] { return ErrorUserInterrupt(); }), 0);
  EXPECT_THAT(LogText(), Not(HasSubstr("[ERROR]")));
  EXPECT_THAT(LogText(), HasSubstr("[INFO]:-Work done"));
  EXPECT_EQ(RunLeaf(Outcome(true), [] { return ErrorUserInterrupt(); }), 1);
  EXPECT_THAT(LogText(), HasSubstr("[ERROR]:-error occurred during work: savr was interrupted by user"));
}

TEST_F(RunLeafTest, SuccessMessageIsReadWhenTheRunEnds) {
  std::string message = "Consistent restore point was successfully created";
  LeafOutcome outcome = Outcome();
  // Captured by reference, so the text is read after the operation has changed it; a copy taken
  // here would log the old message.
  outcome.success_message = [&] { return message; };
  EXPECT_EQ(RunLeaf(
                outcome,
                [&] {
    message = "Restore point was not created";
    return Error();
                }),
            0);
  EXPECT_THAT(LogText(), HasSubstr("[INFO]:-Restore point was not created\n"));
}

}  // namespace
}  // namespace savr
