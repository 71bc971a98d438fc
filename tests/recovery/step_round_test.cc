#include "recovery/step_round.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::ElementsAre;
using Answer = testing::FakeExecutor::Answer;

class StepRoundTest : public testing::RecoveryFixture {};

// Each instance's outputs are split at the steps it finished; it appears
// in the steps it reached, failed in the one it stopped at.
TEST_F(StepRoundTest, ResultsAreSplitPerStep) {
  const std::string done = "savr-step-done\n";
  struct Expected {
    std::vector<int> contents;  // the instances that ran the step
    std::vector<int> failed;
    std::map<int, std::pair<std::string, std::string>> outputs;  // content -> output, error output
  };
  std::map<int, Answer> answers = {
      {-1, {"a" + done + "b" + done + "c", {}, done + "warn" + done}},
      // Failed at the second step; its error output stays with it.
      {0, {"a" + done + "partial", Error::New("exit status 2"), done + "denied"}},
      // The session failed: no step finished.
      {1, {"", Error::New("exit status 255"), "ssh: connect to host sdw2: Connection refused"}},
  };
  executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) { return answers.at(command.Content); };
  std::vector<cluster::RemoteOutput> steps =
      RunStepsOnAllInstances({[](int) { return "first"; }, [](int) { return "second"; }, [](int) { return "third"; }});

  const Expected expected[] = {
      {{-1, 0, 1}, {1}, {{-1, {"a", ""}}, {0, {"a", ""}}, {1, {"", "ssh: connect to host sdw2: Connection refused"}}}},
      {{-1, 0}, {0}, {{-1, {"b", "warn"}}, {0, {"partial", "denied"}}}},
      {{-1}, {}, {{-1, {"c", ""}}}},
  };
  ASSERT_EQ(steps.size(), 3u);
  for (size_t step = 0; step < steps.size(); ++step) {
    std::vector<int> contents, failed;
    for (const cluster::ShellCommand& command : steps[step].Commands) {
      contents.push_back(command.Content);
      EXPECT_EQ(std::make_pair(command.Stdout, command.Stderr), expected[step].outputs.at(command.Content));
    }
    for (size_t k = 0; k < steps[step].FailedCommands.size(); ++k)
      failed.push_back(steps[step].FailedCommand(k).Content);
    EXPECT_EQ(contents, expected[step].contents);
    EXPECT_EQ(failed, expected[step].failed);
    EXPECT_EQ(steps[step].NumErrors, static_cast<int>(expected[step].failed.size()));
  }
  EXPECT_EQ(steps[1].FailedCommand(0).Error.Message(), "exit status 2");
}

// Run for real: a step that fails stops its instance, the others go on.
TEST_F(StepRoundTest, AFailedStepStopsItsInstanceOnly) {
  RunForReal();
  std::vector<cluster::RemoteOutput> steps =
      RunStepsOnAllInstances({[](int content) {
    return content == 0 ? std::string("echo no >&2; false") : "echo one " + std::to_string(content);
                              },
                              [](int content) { return "printf 'two %s' " + std::to_string(content); }});
  ASSERT_EQ(steps[0].NumErrors, 1);
  EXPECT_EQ(steps[0].FailedCommand(0).Stderr, "no\n");
  EXPECT_EQ(steps[0].Commands[0].Stdout, "one -1\n");
  ASSERT_EQ(steps[1].Commands.size(), 2u);
  EXPECT_EQ(steps[1].Commands[1].Stdout, "two 1");
  EXPECT_EQ(steps[1].NumErrors, 0);
}

}  // namespace
}  // namespace savr::recovery
