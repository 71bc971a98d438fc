#include "recovery/restore_estimate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace savr::recovery {
namespace {

const ProgressTime kStart = ProgressTime(std::chrono::seconds(1'000'000));

ProgressTime At(double seconds) {
  return kStart + std::chrono::duration_cast<ProgressTime::duration>(Seconds(seconds));
}

struct PlanOf {
  int Content;
  int64_t TotalBytes;
  uint64_t ReplayFrom, ReplayTarget;
};

// One thing the restore's flow reported.
struct Event {
  enum Kind { kPhase, kBytes, kPosition };
  double At;
  int Content;
  Kind What;
  RestorePhase Phase = RestorePhase::kRestoring;
  int64_t Value = 0;  // bytes restored or position replayed
};

Event Enter(double at, int content, RestorePhase phase) { return {at, content, Event::kPhase, phase}; }
Event Bytes(double at, int content, int64_t bytes) {
  return {at, content, Event::kBytes, RestorePhase::kRestoring, bytes};
}
Event Lsn(double at, int content, int64_t lsn) {
  return {at, content, Event::kPosition, RestorePhase::kRestoring, lsn};
}

struct EstimateCase {
  std::string Name;
  std::vector<PlanOf> Plans;
  std::vector<Event> History;
  double Now;
  std::optional<double> SecondsLeft;
};

class EstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTest, TimeLeftFromTheHistory) {
  const EstimateCase& c = GetParam();
  std::vector<int> contents;
  for (const PlanOf& plan : c.Plans) contents.push_back(plan.Content);
  RestoreEstimator estimator(contents, kStart);
  for (const PlanOf& plan : c.Plans) estimator.Plan(plan.Content, plan.TotalBytes, plan.ReplayFrom, plan.ReplayTarget);
  for (const Event& event : c.History) {
    switch (event.What) {
      case Event::kPhase: estimator.EnterPhase(event.Content, event.Phase, At(event.At)); break;
      case Event::kBytes: estimator.Restored(event.Content, event.Value, At(event.At)); break;
      case Event::kPosition: estimator.Replayed(event.Content, static_cast<uint64_t>(event.Value), At(event.At)); break;
    }
  }
  std::optional<Seconds> left = estimator.TimeLeft(At(c.Now));
  ASSERT_EQ(left.has_value(), c.SecondsLeft.has_value());
  if (left) {
    EXPECT_NEAR(left->count(), *c.SecondsLeft, 1e-6);
  }
}

using P = RestorePhase;

INSTANTIATE_TEST_SUITE_P(
    Histories, EstimateTest,
    ::testing::Values(
        // 25 of 100 bytes in 10 s: 30 s more; the replay of 100 bytes of WAL
        // is taken to go at the restore's 2.5 bytes/s until one shows its rate.
        EstimateCase{"RestoringAtItsOwnRate", {{0, 100, 1000, 1100}}, {Bytes(10, 0, 25)}, 10, 70},
        // The sample is 4 s old at the estimate.
        EstimateCase{"TimeSinceTheLastSampleCounts", {{0, 100, 1000, 1100}}, {Bytes(10, 0, 25)}, 14, 66},
        // Nothing restored yet and no instance to learn from.
        EstimateCase{"NothingToGoOnYet", {{0, 100, 1000, 1100}}, {Bytes(5, 0, 0)}, 5, std::nullopt},
        // Content 0 restored 100 bytes in 10 s and replayed 100 bytes of WAL
        // in 10 s; content 1, ten times larger, restores at 10 bytes/s too:
        // 70 s of restore left, then its 1000 bytes of WAL at the learned
        // 10 bytes/s.
        EstimateCase{
            "SkewedInstancesMoveOnIndependently",
            {{0, 100, 1000, 1100}, {1, 1000, 5000, 6000}},
            {Enter(10, 0, P::kRestored), Enter(10, 0, P::kReplaying), Enter(20, 0, P::kStopped), Bytes(30, 1, 300)},
            30,
            170},
        // Replayed half its WAL in 10 s, 2 s ago.
        EstimateCase{"ReplayingAtItsOwnRate",
                     {{0, 100, 1000, 1100}},
                     {Enter(10, 0, P::kRestored), Enter(10, 0, P::kReplaying), Lsn(20, 0, 1050)},
                     22,
                     8},
        // A position read as the replay starts shows no rate yet: the
        // instance's restore rate (10 bytes/s) stands for it.
        EstimateCase{"NoRateAtTheFirstReadingOfAReplay",
                     {{0, 100, 1000, 1100}},
                     {Enter(10, 0, P::kRestored), Enter(10, 0, P::kReplaying), Lsn(10, 0, 1050)},
                     10,
                     10},
        // The slowest instance decides: content 0 is done, content 1 has
        // 40 s of replay left at its own rate.
        EstimateCase{"TheSlowestInstanceDecides",
                     {{0, 100, 1000, 1100}, {1, 100, 1000, 1500}},
                     {Enter(5, 0, P::kRestored), Enter(5, 1, P::kRestored), Enter(5, 0, P::kReplaying),
                      Enter(5, 1, P::kReplaying), Enter(10, 0, P::kStopped), Lsn(15, 1, 1100)},
                     15,
                     40},
        // A delta restore measures no bytes: as long as the finished
        // instances took, restore and replay alike.
        EstimateCase{"WithoutSizesAsLongAsTheOthersTook",
                     {{0, 0, 0, 0}, {1, 0, 0, 0}},
                     {Enter(20, 0, P::kRestored), Enter(20, 0, P::kReplaying), Enter(30, 0, P::kStopped)},
                     32,
                     10},
        // A restore point at the backup's start leaves no WAL to replay.
        EstimateCase{"NothingToReplay", {{0, 100, 2000, 1000}}, {Enter(10, 0, P::kRestored)}, 12, 0},
        // A failed instance is not waited for.
        EstimateCase{"AFailedInstanceIsNotWaitedFor",
                     {{0, 100, 1000, 1100}, {1, 100, 1000, 1100}},
                     {Enter(3, 0, P::kFailed), Bytes(10, 1, 50)},
                     10,
                     30}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.Name; });

TEST(EstimateDoneShare, WeighsEachInstanceByWhatItHolds) {
  RestoreEstimator estimator({0, 1}, kStart);
  estimator.Plan(0, 100, 1000, 1100);  // 200 units in all
  estimator.Plan(1, 300, 1000, 1500);  // 800 units in all
  estimator.EnterPhase(0, P::kRestored, At(5));
  estimator.EnterPhase(0, P::kReplaying, At(5));
  estimator.Replayed(0, 1050, At(6));
  estimator.Restored(1, 150, At(6));
  EXPECT_NEAR(estimator.DoneShare(), (100 + 50 + 150) / 1000.0, 1e-9);
  estimator.EnterPhase(0, P::kStopped, At(7));
  estimator.EnterPhase(1, P::kRestored, At(8));
  estimator.EnterPhase(1, P::kReplaying, At(8));
  estimator.EnterPhase(1, P::kStopped, At(9));
  EXPECT_DOUBLE_EQ(estimator.DoneShare(), 1.0);
}

TEST(EstimatePhases, ReportsOutsideTheirPhaseAreIgnored) {
  RestoreEstimator estimator({0}, kStart);
  estimator.Plan(0, 100, 1000, 1100);
  estimator.Replayed(0, 1090, At(1));  // not replaying yet
  estimator.EnterPhase(0, P::kRestored, At(2));
  estimator.Restored(0, 10, At(3));  // its files are laid out already
  const InstanceProgress& instance = estimator.Instances()[0];
  EXPECT_EQ(instance.ReplayedTo, 0u);
  EXPECT_EQ(instance.RestoredBytes, 100);
  ASSERT_TRUE(instance.RestoreTook);
  EXPECT_DOUBLE_EQ(instance.RestoreTook->count(), 2);
}

}  // namespace
}  // namespace savr::recovery
