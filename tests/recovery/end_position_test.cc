#include "recovery/end_position.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/stored_config.h"
#include "recovery/takeover_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;

// Two instances; the restore point record ends at R and the WAL switch after
// it at S, on each.
restore_point::RestorePointMetadataFile Target() {
  restore_point::RestorePointMetadataFile target;
  target.RestorePointName = "20261216-101010R";
  target.Metadata["-1"] = {"0/5C000028", "0/5C0000C0", "00000001000000000000005C", 1};
  target.Metadata["0"] = {"1/00000100", "1/04000000", "000000010000000100000000", 1};
  return target;
}

TEST(CheckEndPositions, EachRuleAgainstTheRestorePointAndTheSwitchAfterIt) {
  struct Case {
    const char* name;
    EndPositions ended;
    EndRule rule;
    std::string error;  // "" when every instance passes
  };
  const std::string prefix = "recovery did not end at restore point 20261216-101010R on every segment: ";
  const EndRule stopped = EndRule::kAtMostRestorePoint;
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
       prefix +
           "content -1 ended at 0/6D000000, expected 0/5C000028 or later, before the WAL switch at 0/5C0000C0; "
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
    ASSERT_TRUE(config.ok()) << config.error().Message();
  }

  restore_point::RestorePointMetadataFile ThreeInstances() {
    restore_point::RestorePointMetadataFile target = Target();
    target.Metadata["1"] = {"0/3000100", "0/4000000", "000000010000000000000000", 1};
    return target;
  }
};

TEST_F(RecoveryEndReadTest, PromotedInstancesAreJudgedByTheNewestTimelineSwitchPoint) {
  RunForReal();
  // The archive's history of timeline 2 came into pg_wal during recovery;
  // the instance itself began timeline 3.
  restore_point::RestorePointMetadataFile target = ThreeInstances();
  for (int content : {-1, 0, 1}) {
    std::string wal = Dir(content) + "/pg_wal";
    ASSERT_FALSE(Sys().MakeDirectories(wal, 0700));
    Write(wal + "/00000002.history", "1\t0/1000000\tno recovery target specified\n");
    std::string point = target.Metadata.at(std::to_string(content)).RestoreLSN;
    if (content == 1) point = "0/9000000";
    Write(wal + "/00000003.history",
          "1\t0/1000000\tno recovery target specified\n\n2\t" + point + "\tat restore point \"x\"\n");
  }

  Error err = CheckRecoveryEndedAt(target, RecoveryEnd::kPromoted);

  EXPECT_EQ(err.Message(),
            "recovery did not end at restore point 20261216-101010R on every segment: content 1 ended at 0/9000000, "
            "expected 0/3000100 or later, before the WAL switch at 0/4000000");
}

TEST_F(RecoveryEndReadTest, StoppedInstancesAreJudgedByTheirMinimumRecoveryEndingLocation) {
  auto control_data = [](int content) {
    return Sprintf("pg_control version number:            1300\nDatabase cluster state:               shut down in "
                   "recovery\nMinimum recovery ending location:     %s\nMin recovery ending loc's timeline:   1\n",
                   content == 0 ? "1/100" : "0/3000100");
  };
  fake_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer(control_data(command.Content));
  };
  restore_point::RestorePointMetadataFile target = ThreeInstances();
  target.Metadata["-1"].RestoreLSN = "0/3000100";

  EXPECT_FALSE(CheckRecoveryEndedAt(target, RecoveryEnd::kStoppedInRecovery));
  for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
    EXPECT_THAT(command.CommandString, HasSubstr("pg_controldata "));
  }
  EXPECT_THAT(log_.Text(), HasSubstr("Every segment ended recovery at restore point 20261216-101010R"));

  // The control files a shutdown wait saw are read without asking again.
  fake_->Runs.clear();
  ControlFiles stopped = {{-1, control_data(-1)}, {0, control_data(0)}, {1, control_data(1)}};
  EXPECT_FALSE(CheckRecoveryEndedAt(target, RecoveryEnd::kStoppedInRecovery, stopped));
  stopped[1] = "Minimum recovery ending location:     0/9000000\n";
  EXPECT_EQ(CheckRecoveryEndedAt(target, RecoveryEnd::kStoppedInRecovery, stopped).Message(),
            "recovery did not end at restore point 20261216-101010R on every segment: content 1 ended at 0/9000000, "
            "expected at most 0/3000100");
  EXPECT_TRUE(fake_->Runs.empty());

  fake_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer("", command.Content == 1 ? Error::New("exit status 1") : Error());
  };
  EXPECT_EQ(CheckRecoveryEndedAt(target, RecoveryEnd::kStoppedInRecovery).Message(),
            "unable to read where recovery ended on one or several segments");
}

}  // namespace
}  // namespace savr::recovery
