/*
 * Checks how the end of recovery is proven against a restore point. The first tests compare given
 * positions with the two rules, the next read positions from history files and control data of
 * promoted instances, and the last drive fake servers through start, replay and shutdown until
 * they reach the point or fail. Throughout, a success is an empty error, and a failure has to name
 * the instance, where it ended and what was expected.
 */
#include "recovery/end_position.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/servers_fixture.h"
#include "recovery/stored_config.h"
#include "recovery/takeover_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two instances; the restore point record ends at R and the WAL switch after
// it at S, on each.
restore_point::RestorePointMetadataFile Target() {
  // Content 0 has a high half of 1 so that both halves of a position count: 0/FFFFFFFF lies before
  // 1/00000100 although its low half is larger.
  restore_point::RestorePointMetadataFile target;
  target.RestorePointName = "20261216-101010R";
  target.Metadata["-1"] = {"0/5C000028", "0/5C0000C0", "00000001000000000000005C", 1};
  target.Metadata["0"] = {"1/00000100", "1/04000000", "000000010000000100000000", 1};
  return target;
}

// Positions are compared as numbers, not as text: 1/100 equals the point 1/00000100. The error
// repeats each position as it was reported, without padding it, as 2/0 shows.
TEST(CheckEndPositions, EachRuleAgainstTheRestorePointAndTheSwitchAfterIt) {
  struct Case {
    const char* name;
    EndPositions ended;
    EndRule rule;
    std::string error;  // "" when every instance passes
  };
  const std::string prefix = "recovery did not end at restore point 20261216-101010R on every segment: ";
  // Passes from any earlier position up to and including the point: 1/00000100 is accepted,
  // 1/00000101 is not.
  const EndRule stopped = EndRule::kAtMostRestorePoint;
  // The point itself is included and the switch is not: for content -1, 0/5C000028 passes, while
  // 0/5C000027 and 0/5C0000C0 both fail.
  const EndRule between = EndRule::kBetweenRestorePointAndSwitch;
  const Case cases[] = {
      {"stopped exactly at the point", {{-1, "0/5C000028"}, {0, "1/100"}}, stopped, ""},
      {"stopped with the minimum recovery point not moved up", {{-1, "0/5B000000"}, {0, "0/FFFFFFFF"}}, stopped, ""},
      {"stopped past the point",
       {{-1, "0/5C000028"}, {0, "1/00000101"}},
       stopped,
       prefix + "content 0 ended at 1/00000101, expected at most 1/00000100"},
      {"promoted at the point", {{-1, "0/5C000028"}, {0, "1/100"}}, between, ""},
      {"paused on a record right after the point", {{-1, "0/5C000058"}, {0, "1/00000130"}}, between, ""},
      {"promoted before the point",
       {{-1, "0/5C000027"}, {0, "1/100"}},
       between,
       prefix + "content -1 ended at 0/5C000027, expected 0/5C000028 or later, before the WAL switch at 0/5C0000C0"},
      {"at the switch: WAL written after the point",
       {{-1, "0/5C0000C0"}, {0, "1/100"}},
       between,
       prefix + "content -1 ended at 0/5C0000C0, expected 0/5C000028 or later, before the WAL switch at 0/5C0000C0"},
      {"every wrong instance is named",
       {{-1, "0/6D000000"}, {0, "2/0"}},
       between,
       prefix + "content -1 ended at 0/6D000000, expected 0/5C000028 or later, before the WAL switch at 0/5C0000C0; "
                "content 0 ended at 2/0, expected 1/00000100 or later, before the WAL switch at 1/04000000"},
      {"an instance the restore point does not describe",
       {{-1, "0/5C000028"}, {0, "1/100"}, {1, "0/3000100"}},
       between,
       prefix + "content 1 ended at 0/3000100, but the restore point has no position for it"},
      {"an instance that reported no position",
       {{-1, "0/5C000028"}, {0, ""}},
       between,
       prefix + "content 0 ended at an unknown position, expected 1/00000100 or later, before the WAL switch at "
                "1/04000000"},
      {"a position that is no LSN",
       {{-1, "0/5C000028"}, {0, "not an lsn"}},
       stopped,
       prefix + "content 0 ended at not an lsn, expected at most 1/00000100"},
  };
  for (const Case& c : cases) {
    Error err = CheckEndPositions(c.ended, Target(), c.rule);
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.name;
  }
}

// The positions are read from each instance's own files, on its host.
class RecoveryEndReadTest : public testing::TakeoverTest {
 protected:
  void SetUp() override {
    TakeoverTest::SetUp();
    setup::VTDBVersion() = {"7.3.0", {7, 3, 0}};
    Result<RecoveryClusterConfig> config = ConfigureFromStoredRecoveryClusterConfig();
    // A fatal failure here keeps the test body from running on a half-configured cluster.
    ASSERT_TRUE(config.ok()) << config.error().Message();
  }

  // Adds content 1, the instance the cases vary. Its accepted range runs from 0/3000100 up to, but
  // not including, 0/4000000.
  restore_point::RestorePointMetadataFile ThreeInstances() {
    restore_point::RestorePointMetadataFile target = Target();
    target.Metadata["1"] = {"0/3000100", "0/4000000", "000000010000000000000000", 1};
    return target;
  }
};

// A promoted instance is judged by the history file of the timeline its
// control file shows it on: a file of a higher timeline may be left by an
// interrupted promotion, and PostgreSQL takes the first free timeline
// number, which need not follow the highest file.
TEST_F(RecoveryEndReadTest, PromotedInstancesAreJudgedByTheHistoryOfTheirOwnTimeline) {
  RunForReal();
  restore_point::RestorePointMetadataFile target = ThreeInstances();
  // With the points on timeline 2, a promotion leads to 3 or higher, and timeline 1 is free to
  // play the wrong parent in the last case.
  for (auto& [content, point] : target.Metadata) point.TimelineID = 2;
  // A history file has one line per ancestor timeline: its number, the position where it was left
  // and a reason. The line for timeline 2 therefore carries the position at which the new timeline
  // began.
  auto history = [](const std::string& point) {
    return "1\t0/1000000\tno recovery target specified\n\n2\t" + point + "\tat restore point \"x\"\n";
  };
  // In these cases the larger of the two numbers is the timeline the instance counts as being on.
  // control(2, 3) means 3, since the checkpoint still shows the old timeline, control(3, 0) also
  // means 3, and control(2, 0) means it never left 2.
  auto control = [](int checkpoint_timeline, int min_recovery_timeline) {
    return Sprintf(
        "Database cluster state:               in production\nLatest checkpoint's TimeLineID:       %d\n"
        "Min recovery ending loc's timeline:   %d\n",
        checkpoint_timeline, min_recovery_timeline);
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // content 1's pg_wal
    std::string control;                       // content 1's
    std::string error;                         // "" when every instance passes
  };
  const std::string prefix = "recovery did not end at restore point 20261216-101010R on every segment: content 1 ";
  const Case cases[] = {
      {"promoted at the point", {{"00000003.history", history("0/3000100")}}, control(3, 0), ""},
      {"promoted, its end-of-recovery checkpoint not done yet",
       {{"00000003.history", history("0/3000100")}},
       control(2, 3),
       ""},
      {"a stale higher file past a gap",
       {{"00000003.history", history("0/3000100")}, {"00000005.history", history("0/9000000")}},
       control(3, 0),
       ""},
      {"its own timeline began past the point, a stale file at it",
       {{"00000004.history", history("0/9000000")}, {"00000005.history", history("0/3000100")}},
       control(4, 0),
       prefix + "ended at 0/9000000, expected 0/3000100 or later, before the WAL switch at 0/4000000"},
      {"crash recovery on the restore point's timeline, a stale file of an interrupted promotion",
       {{"00000003.history", history("0/3000100")}},
       control(2, 0),
       prefix + "is on timeline 2, the restore point's: it left recovery without a promotion"},
      {"its timeline's history file missing",
       {{"00000003.history", history("0/3000100")}},
       control(4, 0),
       prefix + "is on timeline 4, whose history file 00000004.history is not in pg_wal"},
      {"branched from another timeline",
       {{"00000003.history", "1\t0/3000100\tat restore point \"x\"\n"}},
       control(3, 0),
       prefix + "began timeline 3 from timeline 1, expected from timeline 2"},
  };
  for (const Case& c : cases) {
    ControlFiles seen;
    for (int content : {-1, 0, 1}) {
      std::string wal = Dir(content) + "/pg_wal";
      // Rebuilding pg_wal for each case keeps history files of the previous case from passing as
      // stale ones of this case.
      ASSERT_FALSE(Sys().RemoveAll(wal));
      ASSERT_FALSE(Sys().MakeDirectories(wal, 0700));
      if (content == 1) {
        for (const auto& [name, text] : c.files) Write(wal + "/" + name, text);
        seen[content] = c.control;
      } else {
        // The other instances are promoted exactly at their own points, so an error can come from
        // content 1 alone.
        Write(wal + "/00000003.history", history(target.Metadata.at(std::to_string(content)).RestoreLSN));
        seen[content] = control(3, 0);
      }
    }

    Error err = CheckRecoveryEndedAt(target, RecoveryEnd::kPromoted, seen);

    EXPECT_EQ(err ? err.Message() : "", c.error) << c.name;
  }
}

// The restore point at R on every instance, and the WAL switch after it.
constexpr char kR[] = "0/5C000028";

// Runs the whole replay against fake servers. A server's OnStart decides how far that start gets,
// and Started() lists the contents in the order they were started, repeats included.
class ReplayToPointTest : public testing::ServersFixture {
 protected:
  void SetUp() override {
    ServersFixture::SetUp();
    Play();
    // By default one start takes each instance straight to the point; StopsAt replaces this for a
    // single instance.
    for (auto& [content, server] : servers_) server.OnStart = ReplaysTo(kR);
    target_.RestorePointName = "20261216-101010R";
    for (const char* content : {"-1", "0", "1"}) target_.Metadata[content] = {kR, "0/5C0000C0", "", 1};
  }
  // Each start of the instance takes it to the next position.
  void StopsAt(int content, std::vector<std::string> positions) {
    // The counter lives in the closure and moves on with each start. Once the list is used up, the
    // last position repeats, so a single entry describes an instance that never gets further. The
    // list must not be empty.
    servers_[content].OnStart = [positions, next = size_t{0}](testing::FakeServer& server) mutable {
      ReplaysTo(positions[std::min(next++, positions.size() - 1)])(server);
    };
  }
  restore_point::RestorePointMetadataFile target_;
};

TEST_F(ReplayToPointTest, EveryInstanceProvenAtThePointFromTheControlFilesItStoppedWith) {
  ASSERT_FALSE(ReplayToRestorePoint(target_, Duration::zero()));

  EXPECT_EQ(Started(), (std::vector<int>{-1, 0, 1}));
  // The wait's own probes read the control files: no round of its own.
  EXPECT_EQ(CountCommands("pg_controldata"), CountCommands(" status"));
  EXPECT_THAT(log_.Text(), HasSubstr("Every segment ended recovery at restore point 20261216-101010R"));
}

// An instance stopped before the point (by an operator's fast stop, a
// reboot, the OOM killer) is shut down in recovery all the same: its
// control file shows where it was, and it is started again to replay on.
TEST_F(ReplayToPointTest, InstanceStoppedBeforeThePointIsStartedAgainToReplayOn) {
  // Each start makes progress, so the instance gets another one: 0/3000000, then 0/4000000, then
  // the point on the third start.
  StopsAt(0, {"0/3000000", "0/4000000", kR});

  ASSERT_FALSE(ReplayToRestorePoint(target_, Duration::zero()));

  // The first round starts all three; the two later ones start content 0 alone and leave the
  // finished instances down.
  EXPECT_EQ(Started(), (std::vector<int>{-1, 0, 1, 0, 0}));
  EXPECT_THAT(log_.Text(), HasSubstr("The control files of segments [0] do not show that their recovery stopped at "
                                     "restore point 20261216-101010R (content 0 at 0/3000000, expected 0/5C000028): "
                                     "starting them again to replay on"));
  EXPECT_THAT(log_.Text(), HasSubstr("Waiting for segments [0] to replay WAL and shutdown..."));
  EXPECT_THAT(log_.Text(), HasSubstr("Every segment ended recovery at restore point 20261216-101010R"));
}

// A new start is tried only for an instance that stopped before the point. One past it or without
// a position fails at once, and one that stops twice at the same position fails after the second
// start, which keeps the replay from looping forever.
TEST_F(ReplayToPointTest, InstanceThatGoesNoFurtherOrPastThePointFailsNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> positions;  // content 1's, start after start
    // Content 1 appears twice only where it stopped short and was given a second try.
    std::vector<int> started;
    std::string error;
  };
  const Case cases[] = {
      {"no further when started again (a bad setting, a port in use, WAL missing)",
       {"0/3000000"},
       {-1, 0, 1, 1},
       "recovery did not reach restore point 20261216-101010R on every segment: content 1 stopped at 0/3000000, "
       "before 0/5C000028, and replayed no further when started again; check VTDB logs for more information"},
      {"past the point",
       {"0/6D000000"},
       {-1, 0, 1},
       "recovery did not end at restore point 20261216-101010R on every segment: content 1 ended at 0/6D000000, "
       "expected at most 0/5C000028"},
      {"no position",
       {""},
       {-1, 0, 1},
       "recovery did not end at restore point 20261216-101010R on every segment: content 1 ended at an unknown "
       "position, expected at most 0/5C000028"},
  };
  for (const Case& c : cases) {
    // Set up again by hand, since gtest does it once per test and not per case; otherwise starts
    // and server states would carry over.
    SetUp();
    StopsAt(1, c.positions);

    Error err = ReplayToRestorePoint(target_, Duration::zero());

    EXPECT_EQ(err.Message(), c.error) << c.name;
    EXPECT_EQ(Started(), c.started) << c.name;
    // A failed replay must leave no instance running, neither the wrong one nor those that reached
    // the point.
    for (const auto& [content, server] : servers_) EXPECT_FALSE(server.Running) << c.name;
  }
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Every segment ended recovery")));
}

}  // namespace
}  // namespace savr::recovery
