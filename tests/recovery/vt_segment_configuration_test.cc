/*
 * Checks how the recovery cluster's segment configuration file is generated: the dbid of each
 * instance is asked for through the executor, then put into rows that come from the configured
 * layout or from a stashed CSV. The two sources are told apart by the stash directory, which Reset
 * leaves empty so that a test starts on the layout path. The fixture's dbids_ map holds what the
 * instances answer, so a test edits it after Reset and before generating. The row rewriting is
 * also tested directly on text.
 */
#include "recovery/vt_segment_configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process.h"
#include "recovery/layout_fixture.h"
#include "recovery/recovery_config.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;

// A recovery cluster from a layout file: coordinator cdw:5432 in /c/vtseg-1,
// contents 0 and 1 on sdw1:6000 in /d1/vtseg0 and sdw2:6000 in /d1/vtseg1;
// each instance's internal.auto.conf answers by content.
class SegmentConfigurationFileTest : public LayoutTest {
 public:
  void SetUp() override {
    LayoutTest::SetUp();
    MakeHomeDir("stash");
    // Two hosts with one data directory each take one segment apiece, so both segments get the
    // base port 6000.
    RecoveryClusterConfig config{"vtadmin", 2, "vtseg", {"sdw1", "sdw2"}, 6000, {"/d1"}, "cdw", 5432, "/c", "", 0, ""};
    ASSERT_FALSE(ConfigureRecoveryCluster(config));
    Reset();
  }

  // Ids 1, 2, 3; an empty stash; no file yet.
  void Reset() {
    dbids_ = {{-1, "1\n"}, {0, "2\n"}, {1, "3\n"}};
    // The map is read when a command runs, not when the callback is set, so edits made after Reset
    // still reach the generator.
    executor_->OnCommand = [this](const cluster::ShellCommand& command, size_t) {
      return FakeExecutor::Answer(dbids_.at(command.Content));
    };
    // Clears what the previous case of the failure table left behind. One case deletes the
    // directory itself, so it has to be made again.
    Sys().RemoveAll(HomePath("stash"));
    MakeHomeDir("stash");
    Sys().RemoveFile(HomePath("savr_vt_segment_configuration"));
  }

  // Raw output of the id command by content, with its newline: "1\n" has to end up as 1 in the
  // row.
  std::map<int, std::string> dbids_;
};

TEST_F(SegmentConfigurationFileTest, FileConfiguredClusterGetsOneLinePerInstanceWithItsOwnId) {
  ASSERT_FALSE(VTSegmentConfigurationFileExists());
  ASSERT_FALSE(GenerateVTSegmentConfigUserFile());
  EXPECT_EQ(*Sys().ReadFile(HomePath("savr_vt_segment_configuration")),
            "1 -1 p p n u 5432 cdw cdw /c/vtseg-1\n2 0 p p n u 6000 sdw1 sdw1 /d1/vtseg0\n"
            "3 1 p p n u 6000 sdw2 sdw2 /d1/vtseg1\n");
  EXPECT_EQ(ModeOf(HomePath("savr_vt_segment_configuration")), 0644u);
  EXPECT_TRUE(VTSegmentConfigurationFileExists());
  // awk splits on the equals sign and prints the second field, so a line "vt_dbid=1" answers 1.
  EXPECT_EQ(executor_->Runs.back().front().Command.argv.back(), "awk -F= '{print $2}' /c/vtseg-1/internal.auto.conf");
  EXPECT_THAT(LogText(), HasSubstr("Checking dbids for all segments\n"));
}

TEST_F(SegmentConfigurationFileTest, ExistingClusterKeepsTheStashedRowsWithTheRestoredIds) {
  // Differs from the 2 in the stashed row, so the expected 5 can only come from the restored
  // instance. The stashed host mdw and the /data paths likewise differ from the layout, which
  // proves where the rest of the row comes from.
  dbids_[0] = "5\n";
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("stash/vt_segment_configuration.csv"),
                                     "1\t-1\tp\tp\tn\tu\t5432\tmdw\tmdw\t/data/coordinator/vtseg-1\n"
                                     "2\t0\tp\tp\tn\tu\t6000\tsdw1\tsdw1\t/data/primary/vtseg0\n"
                                     "3\t1\tp\tp\tn\tu\t6000\tsdw2\tsdw2\t/data/primary/vtseg1\n",
                                     0644));
  Result<bool> existing = IsVtinitsystemBasedCluster();
  ASSERT_TRUE(existing.ok() && *existing);
  ASSERT_FALSE(GenerateVTSegmentConfigUserFile());
  EXPECT_EQ(*Sys().ReadFile(HomePath("savr_vt_segment_configuration")),
            "1 -1 p p n u 5432 mdw mdw /data/coordinator/vtseg-1\n5 0 p p n u 6000 sdw1 sdw1 /data/primary/vtseg0\n"
            "3 1 p p n u 6000 sdw2 sdw2 /data/primary/vtseg1\n");
}

// All input has to be read and checked before the file is replaced, otherwise a failure would cost
// the user the earlier one.
TEST_F(SegmentConfigurationFileTest, FailuresLeaveAnEarlierFileAlone) {
  struct Case {
    const char* name;
    std::function<void(SegmentConfigurationFileTest&)> arrange;
    std::string error;
  };
  // With two settings in the file awk prints one value per line, so the answer "3\nutility" is
  // refused instead of one of the values being picked. The message shows the newline escaped.
  const Case cases[] =
      {
          {"unreadable id file",
           [](SegmentConfigurationFileTest& t) {
    t.executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
      // Only content 1 fails; one instance without an id is enough to fail the whole generation.
      return FakeExecutor::Answer("", command.Content == 1 ? Error::New("exit status 2") : Error(), "awk: no file");
    };
           },
           "could not check dbids on recovery cluster segments"},
          {"two settings in the id file", [](SegmentConfigurationFileTest& t) { t.dbids_[1] = "3\nutility\n"; },
           "segment 1 has no single dbid in its internal.auto.conf, found \"3\\nutility\""},
          {"missing stash", [](SegmentConfigurationFileTest& t) { Sys().RemoveAll(t.HomePath("stash")); },
           "no such file or directory"},
          {"stash without the segment configuration",
           [](SegmentConfigurationFileTest& t) {
    // A stash that holds some other file is not treated like an empty one: the CSV is then
    // required, and there is no falling back to the layout.
    ASSERT_FALSE(Sys().WriteFileAtomic(t.HomePath("stash/postgresql0.conf"), "", 0644));
           },
           "could not read stashed vt_segment_configuration.csv file: "},
             };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Has to come after Reset, which removes this file, and before generation, so that there is
    // something to preserve.
    ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("savr_vt_segment_configuration"), "earlier\n", 0644));
    c.arrange(*this);
    EXPECT_THAT(GenerateVTSegmentConfigUserFile().Message(), HasSubstr(c.error));
    EXPECT_EQ(*Sys().ReadFile(HomePath("savr_vt_segment_configuration")), "earlier\n");
  }
}

TEST(ReplaceDBIdsInContent, ReplacesTheFirstFieldByContentAndRefusesRowsItCannotPlace) {
  // Ids are looked up by the row's second field: content 0 maps to 5, so the leading 2 becomes 5
  // and the tabs turn into single blanks.
  std::map<std::string, std::string> dbids = {{"-1", "1"}, {"0", "5"}};
  Result<std::string> replaced =
      ReplaceDBIdsInContent("2\t0\tp\tp\tn\tu\t6000\tsdw1\tsdw1\t/data/primary/vtseg0\n9 -1  p\ttrailing", dbids);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(*replaced, "5 0 p p n u 6000 sdw1 sdw1 /data/primary/vtseg0\n");

  // A content without an id, a row too short to have a content, and an empty line are each errors,
  // not rows to skip.
  EXPECT_THAT(ReplaceDBIdsInContent("2\t7\tp\n", dbids).error().Message(), HasSubstr("no dbid found for content 7"));
  EXPECT_THAT(ReplaceDBIdsInContent("2\n", dbids).error().Message(), HasSubstr("unexpected row \"2\""));
  EXPECT_THAT(ReplaceDBIdsInContent("\n", dbids).error().Message(), HasSubstr("unexpected row"));
}

// The id command, run by bash on a data directory whose path holds a quote.
TEST_F(SegmentConfigurationFileTest, IdCommandReadsTheInstancesOwnFile) {
  std::string dir = HomePath("dbid's dir/vtseg-1");
  MakeHomeDir("dbid's dir/vtseg-1");
  ASSERT_FALSE(Sys().WriteFileAtomic(dir + "/internal.auto.conf", "vt_dbid=7\n", 0600));
  // The -2 does not occur in the expected line, so the 7 has to be read from the file on disk.
  Describe({Row(-2, -1, "p", "cdw", 5432, dir)});
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    // Only the last argument, the command text, is run, so its quoting meets a real shell. A
    // failure in bash is passed on as a failure of the instance's command.
    ProcessOutcome outcome = PosixProcessRunner().Run({{"bash", "-c", command.Command.argv.back()}, std::nullopt});
    return FakeExecutor::Answer(outcome.stdout_text, outcome.error, outcome.stderr_text);
  };
  ASSERT_FALSE(GenerateVTSegmentConfigUserFile());
  // The directory is written as it is: quoting belongs to the command, not to the file.
  EXPECT_EQ(*Sys().ReadFile(HomePath("savr_vt_segment_configuration")), "7 -1 p p n u 5432 cdw cdw " + dir + "\n");
}

}  // namespace
}  // namespace savr::recovery
