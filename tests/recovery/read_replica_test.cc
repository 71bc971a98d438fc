/*
 * Exercises enabling and disabling read replica mode on a coordinator (content -1) and two
 * segments (0 and 1). Enable takes the restore point name from recovery_target_name in
 * postgresql.auto.conf, clears it there, writes it to the pause and snapshot settings in
 * postgresql.conf and leaves a marker file. Disable takes the name back from the pause setting, so
 * the two files and the marker have to agree. Tests start from Restored, mostly switch to really
 * run commands with RunForReal, and compare Snapshot results to show that a refused or repeated
 * command changed nothing.
 */
#include "recovery/read_replica.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "recovery/gucs.h"
#include "recovery/takeover_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// These suffixes are matched to the byte, leading blank included, since the tests compare whole
// files.
constexpr char kEnabled[] = " # Enabled by savr; read replica mode requested";
constexpr char kModified[] = " # modified by read-replica";
constexpr char kDisabled[] = " # Disabled by savr";

// The recovery settings a restore leaves, and a postgresql.conf with
// settings of its own around the ones the mode changes.
class ReadReplicaTest : public testing::TakeoverTest {
 protected:
  void Restored(const std::string& restore_point) {
    // hot_standby sits between two unrelated settings, so the tests can tell a line rewritten in
    // place from one appended at the end: port and max_connections must keep their places.
    WriteEverywhere("postgresql.conf", "port = 6000\nhot_standby = off\nmax_connections = 250\n");
    WriteEverywhere("postgresql.auto.conf",
                    "recovery_target_name = " + QuoteGUCValue(restore_point) +
                        "\nrecovery_target_timeline = '1'\nrecovery_target_action = 'shutdown'\n");
  }
  // Every file the commands may change, per instance, and the marker.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (int content : {-1, 0, 1}) {
      for (const char* name : {"postgresql.conf", "postgresql.auto.conf"}) {
        files[Dir(content) + "/" + name] = Read(Dir(content) + "/" + name);
      }
    }
    // The marker and the segment configuration file are included beside the settings, so one map
    // comparison covers them too. A file that can't be read still gets an entry, which makes its
    // appearance or loss show up as a difference.
    files["marker"] = MarkerExists() ? "present" : "absent";
    files["segment configuration file"] = Read(Path("savr_vt_segment_configuration"));
    return files;
  }
};

class AwkwardNameTest : public ReadReplicaTest, public ::testing::WithParamInterface<std::string> {};

// The settings reach every instance as the server reads them back, and
// disable names the restore point again.
TEST_P(AwkwardNameTest, EnableThenDisableRoundTripsTheRestorePoint) {
  const std::string& name = GetParam();
  Restored(name);
  RunForReal();

  ASSERT_FALSE(DoEnableReadReplica());

  std::string quoted = QuoteGUCValue(name);
  for (int content : {-1, 0, 1}) {
    // hot_standby is replaced where it stood, while the four settings the file lacked are appended
    // in a fixed order after max_connections. The restore point name appears twice, once to pause
    // replay and once for the snapshot.
    EXPECT_EQ(Read(Dir(content) + "/postgresql.conf"),
              "port = 6000\nhot_standby = 'on'" + std::string(kEnabled) + "\nmax_connections = 250\n" +
                  "default_transaction_isolation = 'repeatable read'" + kEnabled + "\n" +
                  "vt_segment_configuration_file = " + QuoteGUCValue(Path("savr_vt_segment_configuration")) + kEnabled +
                  "\nvt_pause_on_restore_point_replay = " + quoted + kEnabled + "\n" +
                  "vt_hot_standby_snapshot_restore_point_name = " + quoted + kEnabled + "\n")
        << content;
    // The target name is emptied and the timeline changes from '1' to latest;
    // recovery_target_action isn't touched and carries no suffix.
    EXPECT_EQ(Read(Dir(content) + "/postgresql.auto.conf"), std::string("recovery_target_name = ''") + kModified +
                                                                "\nrecovery_target_timeline = latest" + kModified +
                                                                "\nrecovery_target_action = 'shutdown'\n")
        << content;
  }
  EXPECT_TRUE(MarkerExists());
  // Twelve characters cover the first six fields of the coordinator's row, content -1; what
  // follows depends on the host and the temporary directory.
  EXPECT_EQ(Read(Path("savr_vt_segment_configuration")).substr(0, 12), "1 -1 p p n u");
  // Reading the value back through the parser shows that quoting and unquoting cancel out, which
  // the text comparison above can't show because it uses QuoteGUCValue itself.
  Result<GUCValue> pause = GetGUCFromFile("postgresql.conf", "vt_pause_on_restore_point_replay");
  ASSERT_TRUE(pause.ok());
  EXPECT_EQ(pause->Unquoted, name);

  ASSERT_FALSE(DoDisableReadReplica());

  Result<GUCValue> target = GetGUCFromFile("postgresql.auto.conf", "recovery_target_name");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->Unquoted, name);
  std::string one_line_name = name;
  // The name is repeated in a trailing comment, where a line break would end the comment and turn
  // the rest into a line of its own. There it becomes a blank, while the quoted value still yields
  // the exact name.
  std::replace(one_line_name.begin(), one_line_name.end(), '\n', ' ');
  for (int content : {-1, 0, 1}) {
    EXPECT_EQ(Read(Dir(content) + "/postgresql.auto.conf"),
              "recovery_target_name = " + quoted + " # recovery_target_name set as " + one_line_name +
                  " by savr read-replica disable command\nrecovery_target_timeline = latest" + kModified +
                  "\nrecovery_target_action = 'shutdown'\n")
        << content;
    // Disable isn't a full undo: hot_standby stays 'on' with its enabled suffix and the timeline
    // stays latest. Only the four appended settings are reset, isolation to 'read committed' and
    // the other three to an empty string.
    EXPECT_EQ(Read(Dir(content) + "/postgresql.conf"),
              "port = 6000\nhot_standby = 'on'" + std::string(kEnabled) + "\nmax_connections = 250\n" +
                  "default_transaction_isolation = 'read committed'" + kDisabled + "\n" +
                  "vt_segment_configuration_file = ''" + kDisabled + "\nvt_pause_on_restore_point_replay = ''" +
                  kDisabled + "\nvt_hot_standby_snapshot_restore_point_name = ''" + kDisabled + "\n")
        << content;
  }
  EXPECT_FALSE(MarkerExists());
}

INSTANTIATE_TEST_SUITE_P(RestorePointNames, AwkwardNameTest, ::testing::ValuesIn(testing::kAwkwardNames));

TEST_F(ReadReplicaTest, EnableTellsHowToStartTheReplica) {
  Restored("20261216-101010R");
  RunForReal();
  ASSERT_FALSE(DoEnableReadReplica());
  EXPECT_THAT(log_.Text(), HasSubstr("Read Replica mode has been enabled.\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("You can now run vtstart to start the recovery cluster in Read Replica mode.\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("Make sure to export the following variables first:\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("  export COORDINATOR_DATA_DIRECTORY=" + Dir(-1) + "\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("  export PGPORT=5432\n"));
}

TEST_F(ReadReplicaTest, EnableAgainChangesNothing) {
  Restored("20261216-101010R");
  RunForReal();
  ASSERT_FALSE(DoEnableReadReplica());
  std::map<std::string, std::string> enabled = Snapshot();

  ASSERT_FALSE(DoEnableReadReplica());

  EXPECT_EQ(Snapshot(), enabled);
  EXPECT_THAT(log_.Text(), HasSubstr("Read Replica mode is already enabled.\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("If the recovery cluster is not up, you can run vtstart to start the recovery "
                                     "cluster in Read Replica mode.\n"));
}

TEST_F(ReadReplicaTest, DisableWithoutTheMarkerSucceedsAndLeavesTheSettings) {
  Restored("20261216-101010R");
  RunForReal();
  ASSERT_FALSE(DoEnableReadReplica());
  // Only the marker goes; the settings still say enabled. Disable must therefore decide by the
  // marker alone and not by postgresql.conf.
  ASSERT_FALSE(Sys().RemoveFile(Path("state/read_replica")));
  std::map<std::string, std::string> before = Snapshot();

  ASSERT_FALSE(DoDisableReadReplica());

  EXPECT_EQ(Snapshot(), before);
  EXPECT_THAT(log_.Text(), HasSubstr("Read Replica mode is already disabled\n"));
}

// A recovery target that is absent or already cleared cannot name the
// restore point to pause on.
TEST_F(ReadReplicaTest, EnableNeedsARecoveryTarget) {
  struct Case {
    std::string auto_conf;
    std::string error;
  };
  // The second and third cases differ by one blank: a quoted value of blanks counts as empty, just
  // like a cleared one.
  for (const Case& c : std::vector<Case>{
           {"recovery_target_action = 'shutdown'\n", "could not find recovery_target_name read replica GUC"},
           {"recovery_target_name = ''\n", "found invalid recovery_target_name recovery GUC value"},
           {"recovery_target_name = ' '\n", "found invalid recovery_target_name recovery GUC value"}}) {
    Restored("unused");
    WriteEverywhere("postgresql.auto.conf", c.auto_conf);
    RunForReal();
    std::map<std::string, std::string> before = Snapshot();
    Error err = DoEnableReadReplica();
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(Snapshot(), before) << c.auto_conf;
  }
}

TEST_F(ReadReplicaTest, DisableNeedsThePausePoint) {
  Restored("20261216-101010R");
  // The marker gets disable past its already-disabled exit, while the postgresql.conf from
  // Restored has no pause setting, so the lookup itself fails.
  Write(Path("state/read_replica"), "");
  RunForReal();
  Error err = DoDisableReadReplica();
  EXPECT_EQ(err.Message(), "could not find vt_pause_on_restore_point_replay read replica GUC");
  // Now the setting exists but is empty, which is reported as invalid and not as missing.
  WriteEverywhere("postgresql.conf", "vt_pause_on_restore_point_replay = ''\n");
  err = DoDisableReadReplica();
  EXPECT_EQ(err.Message(), "found invalid vt_pause_on_restore_point_replay read replica GUC value");
  // The marker survives both failures, so disable can be run again once the setting is there.
  EXPECT_TRUE(MarkerExists());
}

TEST_F(ReadReplicaTest, DisableRefusesARunningCluster) {
  Restored("20261216-101010R");
  RunForReal();
  ASSERT_FALSE(DoEnableReadReplica());
  // Started only after enable, so that the running server is the one thing that stands in the way
  // of disable.
  ServerRuns();
  std::map<std::string, std::string> before = Snapshot();

  Error err = DoDisableReadReplica();

  EXPECT_EQ(err.Message(), "recovery cluster must be stopped with vtstop before disabling Read Replica mode");
  EXPECT_EQ(Snapshot(), before);
}

// The refusals come in order, before anything is looked at or changed.
struct Refusal {
  std::string name;
  // Changes a cluster on which both commands would get past the checks into one that must be
  // refused; it runs after the marker is written and before the snapshot is taken.
  std::function<void(ReadReplicaTest&)> arrange;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public ReadReplicaTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, BothCommandsRefuseWithoutChangingAnything) {
  for (auto command : {DoEnableReadReplica, DoDisableReadReplica}) {
    Layout();
    Restored("20261216-101010R");
    // With the marker present disable can't leave early as already disabled, and enable must
    // refuse before it could answer that the mode is already enabled.
    Write(Path("state/read_replica"), "");
    GetParam().arrange(*this);
    std::map<std::string, std::string> before = Snapshot();
    // Cleared after the arrangement, so the check for no runs below counts only what the command
    // itself started.
    fake_->Runs.clear();

    Error err = command();
    // The lock and the running-restore record are taken away before the assertions, so that the
    // second command of the loop doesn't meet what the first one left.
    ReleaseLock();
    ASSERT_FALSE(Sys().RemoveAll(Path("state/savr_restore.running")));

    EXPECT_EQ(err.Message(), GetParam().error);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(fake_->Runs.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(Refusal{"version6",
                              [](ReadReplicaTest& t) {
  t.version_ = testing::VersionOutput("6.27.1");
  // The configuration is removed as well, which alone would give the NotConfigured error; the
  // version message shows that the version is checked first.
  ASSERT_FALSE(Sys().RemoveFile(t.Path("current-restore-config.yml")));
                              },
                              "Read Replica mode is not supported for VTDB 6"},
                      Refusal{"NotConfigured",
                              [](ReadReplicaTest& t) {
  ASSERT_FALSE(Sys().RemoveFile(t.Path("current-restore-config.yml")));
                              },
                              "configure restore command needs to be run first"},
    Refusal{"UnfinishedRestore", [](ReadReplicaTest& t) { t.RestoreUnfinished(); },
            "the full restore to restore point 20261216-101010R started at 2026-12-16 10:20:00 did not finish: "
            "the instances of the recovery cluster may not be at one restore point; run \"savr restore\" again "
            "until it succeeds before running read-replica"},
    Refusal{"AnotherCommandRuns", [](ReadReplicaTest& t) { t.HoldLock(); },
            "another savr restore, read-replica or promote command is running on this recovery cluster: wait "
            "until it ends"},
    Refusal{"Promoted",
            [](ReadReplicaTest& t) {
  // No recovery.signal on the coordinator, a running server and no promote record together read as
  // already promoted.
  ASSERT_FALSE(Sys().RemoveFile(t.Dir(-1) + "/recovery.signal"));
  t.ServerRuns();
            },
            "recovery cluster does not exist or has been promoted"},
    // A promote killed half-way: only a new promote can finish it.
    Refusal{"PromotionUnderWay",
            [](ReadReplicaTest& t) {
  ASSERT_FALSE(Sys().RemoveFile(t.Dir(-1) + "/recovery.signal"));
  // The signal is missing here too, but the promote record turns the answer into an interrupted
  // promotion.
  t.Write(t.Path("state/savr_promote.running"), "20261216-101010R");
            },
            "a promotion of the recovery cluster was interrupted; run savr promote again to finish it"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace savr::recovery
