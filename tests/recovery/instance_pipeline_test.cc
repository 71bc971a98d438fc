/*
 * Drives InstancePipeline through scripted looks at the restores and checks, after each look,
 * which group was started and whether Advance returned an error. A case's looks become shell
 * commands, finished or still open, and the pipeline's two callbacks write into sets held by the
 * test body. The looks of a case share one pipeline and run in order, because what was started or
 * failed earlier decides what a later look may start.
 */
#include "recovery/instance_pipeline.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace savr::recovery {
namespace {

// How an instance's engine restore stands at one look.
enum State { kRuns, kEnded, kFails };

struct Look {
  std::map<int, State> restores;
  std::set<int> started;  // the group the look starts, if any
};

struct PipelineCase {
  const char* name;
  std::vector<Look> looks;
  // The contents in use are -1, 0 and 1, so the default -2 is in no group and lets every start
  // succeed.
  int failing_start = -2;  // the steps of a group holding this instance fail
  std::set<int> failed;    // instances told failed, in the end
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

std::vector<cluster::ShellCommand> Commands(const std::map<int, State>& restores) {
  std::vector<cluster::ShellCommand> commands;
  for (const auto& [content, state] : restores) {
    commands.emplace_back();
    commands.back().Content = content;
    // A running restore is left without Finish(), and being unfinished is what sets it apart. An
    // ended one gets an empty Error, a failed one an Error with a message.
    if (state != kRuns) commands.back().Finish("", "", state == kFails ? Error::New("exit status 1") : Error());
  }
  return commands;
}

class InstancePipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(InstancePipelineTest, StartsEachGroupOnceItsRestoresEndedWell) {
  const PipelineCase& c = GetParam();
  std::vector<std::set<int>> groups;
  std::set<int> failed;
  // The callbacks capture by reference, so the sets they fill are declared before the pipeline and
  // outlive it.
  InstancePipeline pipeline(
      {-1, 0, 1}, {-1},
      [&](const std::set<int>& group) {
    groups.push_back(group);
    return group.contains(c.failing_start) ? Error::New("pg_ctl start command failed on one or several segments")
                                           : Error();
      },
      [&](int content, InstancePhase phase) {
    if (phase == InstancePhase::kFailed) failed.insert(content);
  });

  for (size_t k = 0; k < c.looks.size(); ++k) {
    // The count taken before Advance tells a new group from an old one. Without it groups.back()
    // would give an earlier look's group again when nothing is started.
    size_t before = groups.size();
    Error err = pipeline.Advance(Commands(c.looks[k].restores));
    std::set<int> started = groups.size() > before ? groups.back() : std::set<int>{};
    EXPECT_EQ(started, c.looks[k].started) << "look " << k;
    // The steps' failure stays the answer of every later look.
    bool failed_steps = pipeline.StartFailed();
    // Checked at every look, so an error that StartFailed() does not confirm fails the test, as
    // does a failed start that Advance leaves out of its answer.
    EXPECT_EQ(static_cast<bool>(err), failed_steps) << "look " << k;
    if (failed_steps) {
      EXPECT_EQ(err.Message(), "pg_ctl start command failed on one or several segments");
    }
  }
  EXPECT_EQ(failed, c.failed);
}

// In the third case only 0 is told failed, yet 1 stays unstarted although its restore ended well.
// In the last one failing_start is 0: the first look starts {-1, 0}, the steps fail for the whole
// group, and both are told failed. Instance 1 ends its restore at the second look and is still not
// started.
INSTANTIATE_TEST_SUITE_P(Looks, InstancePipelineTest,
                         ::testing::Values(PipelineCase{"SegmentsWaitForTheCoordinator",
                                                        {{{{-1, kRuns}, {0, kEnded}, {1, kEnded}}, {}},
                                                         {{{-1, kEnded}, {0, kEnded}, {1, kEnded}}, {-1, 0, 1}},
                                                         {{{-1, kEnded}, {0, kEnded}, {1, kEnded}}, {}}},
                                                        -2,
                                                        {}},
                                           PipelineCase{"EachInstanceMovesOnWhenItsRestoreEnds",
                                                        {{{{-1, kEnded}, {0, kRuns}, {1, kRuns}}, {-1}},
                                                         {{{-1, kEnded}, {0, kRuns}, {1, kEnded}}, {1}},
                                                         {{{-1, kEnded}, {0, kEnded}, {1, kEnded}}, {0}}},
                                                        -2,
                                                        {}},
                                           PipelineCase{"AFailedRestoreStartsNothingMore",
                                                        {{{{-1, kEnded}, {0, kRuns}, {1, kRuns}}, {-1}},
                                                         {{{-1, kEnded}, {0, kFails}, {1, kEnded}}, {}},
                                                         {{{-1, kEnded}, {0, kFails}, {1, kEnded}}, {}}},
                                                        -2,
                                                        {0}},
                                           PipelineCase{"FailedStepsEndThePipeline",
                                                        {{{{-1, kEnded}, {0, kEnded}, {1, kRuns}}, {-1, 0}},
                                                         {{{-1, kEnded}, {0, kEnded}, {1, kEnded}}, {}}},
                                                        0,
                                                        {-1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace savr::recovery
