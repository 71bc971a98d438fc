/*
 * Checks the vtconfig and vtstop commands that handle archiving settings, and the shell text that
 * marks old WAL files as archived. The setting tests give canned answers to exact command texts
 * and then look at the returned error or at the commands sent. The marking test instead runs its
 * generated command with a real bash in a temporary directory.
 */
#include "configure/vtdb_gucs.h"

#include <memory>

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "common/process.h"
#include "common/system.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"

namespace savr {
namespace {

class VTDBGucsTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Env["SAVR_HOME"] = "/opt/savr"; }

  // Answers the local commands from a table of command text -> output, error.
  void Answer(std::map<std::string, cluster::LocalOutput> answers) {
    executor_->OnLocal = [answers = std::move(answers)](const std::string& text) {
      // The whole command text is the key. A command without an entry succeeds with empty output,
      // so a test lists just the answers that matter to it.
      auto found = answers.find(text);
      return found == answers.end() ? cluster::LocalOutput{} : found->second;
    };
  }

  testing::TempHome home_;
  setup::ScopedCurrentCluster current_;
  std::shared_ptr<testing::FakeExecutor> executor_ = std::make_shared<testing::FakeExecutor>();
};

TEST_F(VTDBGucsTest, ArchiveCommandArchivesEachInstanceIntoItsOwnStanza) {
  // The %c and %p must stay unexpanded in the command, and the escaped dollar sign keeps the
  // calling shell from putting in its own working directory.
  EXPECT_EQ(GenerateArchiveCommand(),
            "vtconfig -c archive_command -v \"'pgbackrest --stanza=vtdb-seg%c "
            "--config=/opt/savr/configs/pgbackrest-seg%c.conf archive-push %p --pg1-path \\$\\(pwd\\)'\" "
            "--skipvalidation");
}

TEST_F(VTDBGucsTest, WalLevelMinimalAnywhereIsRefused) {
  struct Case {
    cluster::LocalOutput answer;
    std::string error;
  };
  // One instance with minimal is enough for a refusal, even when another reports replica. In the
  // failing case the trailing line breaks of the output are cut before the exit status is added.
  const Case cases[] = {
      {{"Values on all segments are consistent\nCoordinator value: replica\nSegment     value: replica\n", {}}, ""},
      {{"Context: -1 Value: minimal\nContext: 0 Value: replica\n", {}},
       "VTDB wal_level GUC cannot be set to 'minimal'"},
      {{"vtconfig: the coordinator is not running\n\n", Error::New("exit status 1")},
       "could not check VTDB wal_level GUC: vtconfig: the coordinator is not running (exit status 1)"},
  };
  for (const Case& c : cases) {
    Answer({{"vtconfig -s wal_level", c.answer}});
    EXPECT_EQ(VerifyWalLevel().Message(), c.error);
  }
}

TEST_F(VTDBGucsTest, ActiveArchivingIsNeutralisedAndReloaded) {
  Answer({{"vtconfig -s archive_mode", {"Coordinator value: off\n", {}}}});
  EXPECT_TRUE(ResetArchiveCommand().ok());
  EXPECT_EQ(executor_->LocalTexts(), (std::vector<std::string>{"vtconfig -s archive_mode"}));

  executor_->LocalCommands.clear();
  Answer({{"vtconfig -s archive_mode", {"Coordinator value: on\n", {}}}});
  EXPECT_TRUE(ResetArchiveCommand().ok());
  EXPECT_EQ(executor_->LocalTexts(), (std::vector<std::string>{"vtconfig -s archive_mode",
                                                               "vtconfig -c archive_command -v 'true'", "vtstop -u"}));

  // The mode always counts as active, just like on. Setting the command has no entry and succeeds,
  // so the failure comes from the reload.
  Answer({{"vtconfig -s archive_mode", {"Coordinator value: always\n", {}}},
          {"vtstop -u", {"no coordinator", Error::New("exit status 2")}}});
  EXPECT_EQ(ResetArchiveCommand().Message(),
            "could not reload VTDB configurations: no coordinator, failed with error: exit status 2");
}

// The marking text run by bash in a WAL directory of segments 3, 4 and 5
// while the instance writes segment 5.
TEST(DoneFilesCommand, MarksOnlyOlderSegmentFilesAsArchived) {
  std::string dir = *Sys().MakeTempDirectory("savr-wal dir.");  // a blank must not split the path
  ASSERT_FALSE(Sys().MakeDirectories(dir + "/archive_status", 0700));
  // A WAL file name is 8 hex digits of timeline followed by 16 for the position, and those 16 are
  // compared with the limit. Positions 3 and 4 lie below 5 and are marked; 5 itself is not. The
  // backup file starts with position 2 but has a longer name and must be left out, like the
  // history file.
  for (const char* name : {"000000010000000000000003", "000000010000000000000004", "000000010000000000000005",
                           "00000002.history", "000000010000000000000002.00000028.backup"}) {
    ASSERT_FALSE(Sys().WriteFileAtomic(dir + "/" + name, "", 0600));
  }
  ProcessOutcome outcome =
      PosixProcessRunner().Run({{"bash", "-c", DoneFilesCommand(dir, "0000000000000005")}, std::nullopt});
  ASSERT_TRUE(outcome.error.ok()) << outcome.stderr_text;
  // Comparing the full listing also proves that no other marker was created.
  EXPECT_EQ(*Sys().ListDirectory(dir + "/archive_status"),
            (std::vector<std::string>{"000000010000000000000003.done", "000000010000000000000004.done"}));
  Sys().RemoveAll(dir);
}

}  // namespace
}  // namespace savr
