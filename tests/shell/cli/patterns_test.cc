/*
 * Runs a leaf command through Execute and checks the log: a successful operation's returned
 * message is logged as information, and a failed one is logged as an error behind the outcome's
 * context.
 */
#include "shell/cli/patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/cli/execute.h"
#include "shell/program/log_fixture.h"

namespace savr::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The message an operation returns is what a successful run reports; a
// failed run reports none of it.
class LeafWithMessageTest : public savr::testing::LogFixture {
 protected:
  // Builds a new command tree for each call, so one test can run several results in turn.
  // Capturing the result by reference is sound because Execute calls the handler before this
  // method returns.
  int Run(Result<std::string> returned) {
    Command root("savr", "Test root");
    LeafOutcome outcome;
    outcome.error_context = "error occurred during work";
    outcome.success_message = [] { return std::string("the outcome's own message"); };
    AddLeafCommandWithMessage(root, {"work", "Works", "", ""}, outcome, [&](const ParsedOptions&) { return returned; });
    return Execute(root, {"work"}, out_, err_);
  }
};

TEST_F(LeafWithMessageTest, TheReturnedMessageReplacesTheOutcomes) {
  EXPECT_EQ(Run(std::string("Did not find any restore points to expire")), 0);
  EXPECT_THAT(LogText(), HasSubstr("[INFO]:-Did not find any restore points to expire\n"));
  // Even an empty returned message takes precedence, so the outcome's own text must not appear as
  // a fallback.
  EXPECT_EQ(Run(std::string()), 0);
  EXPECT_THAT(LogText(), Not(HasSubstr("the outcome's own message")));
}

TEST_F(LeafWithMessageTest, AFailedRunReportsTheErrorAndNoMessage) {
  EXPECT_EQ(Run(Error::New("disk full")), 1);
  EXPECT_THAT(LogText(), HasSubstr("[ERROR]:-error occurred during work: disk full"));
  EXPECT_THAT(LogText(), Not(HasSubstr("[INFO]")));
}

}  // namespace
}  // namespace savr::cli
