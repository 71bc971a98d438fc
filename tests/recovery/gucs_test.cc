/*
 * Checks how settings in the configuration files of a cluster's instances are planned, applied and
 * read back. An edit is first planned as data, which can fail before anything runs; a round then
 * joins its edits into one command per instance, runs them all at once and turns failures into log
 * lines and a single error. The first group of tests uses a recording executor to check commands,
 * counts and messages. The second runs bash and perl on files in three data directories and
 * compares the resulting text.
 */
#include "recovery/gucs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "common/format.h"
#include "recovery/cluster_control.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Nothing is really executed here: executor_->Runs keeps the command list of each cluster run, and
// OnCommand supplies the answer for each command.
class GucEditTest : public testing::RecoveryFixture {};

// Applies a single edit. An edit that could not be planned returns its own error without reaching
// the executor.
Error Apply(const Result<GUCEdit>& edit) {
  if (!edit.ok()) return edit.error();
  return ApplyGUCEdits(GUCEdits{*edit});
}

TEST_F(GucEditTest, PrimitivesReportFailedInstancesAndReturnOneError) {
  struct Case {
    // Kept as a function and called in the loop, because the edit must run after OnCommand has
    // been set and Runs cleared.
    std::function<Error()> edit;
    std::string announcement;
    std::string per_instance;
    std::string summary;
    std::string returned;
  };
  // Content 1 gets a value of its own, so the message for the failed instance has to show 2, while
  // the summary names no value because the instances do not share one.
  const ValuesByContent timelines = {{"-1", "1"}, {"0", "1"}, {"1", "2"}};
  const Case cases[] =
      {
          {[] {
    return Apply(EditGUC(GUCEditKind::kModify, "postgresql.conf", "vt_segment_configuration_file", "'/a/b'", "c"));
           },
           "setting vt_segment_configuration_file to '/a/b' on all segments",
           "Unable to modify GUC vt_segment_configuration_file with value '/a/b' in file postgresql.conf on segment 1",
           "Unable to modify GUC vt_segment_configuration_file with value '/a/b' in file postgresql.conf on segments",
           "unable to modify GUC in configuration file"},
          {[] { return Apply(EditGUC(GUCEditKind::kAdd, "postgresql.conf", "archive_mode", "off", "c")); },
           "adding archive_mode with value off to all segments",
           "Unable to add GUC archive_mode with value off in file postgresql.conf on segment 1",
           "Unable to add GUC archive_mode with value off in file postgresql.conf on segments",
           "unable to add GUC in configuration file"},
          {[&] {
    return Apply(
        EditSegmentSpecificGUC(GUCEditKind::kAdd, "postgresql.auto.conf", "recovery_target_timeline", timelines, "c"));
           },
           "setting recovery_target_timeline on segments",
           "Unable to add GUC recovery_target_timeline with value 2 in file postgresql.auto.conf on segment 1",
           "Unable to add GUC recovery_target_timeline in file postgresql.auto.conf on segments",
           "unable to add GUC in configuration file"},
             {[&] {
    return Apply(EditSegmentSpecificGUC(GUCEditKind::kModify, "postgresql.auto.conf", "recovery_target_timeline",
                                        timelines, "c"));
              },
              "setting recovery_target_timeline on all segments",
              "Unable to modify GUC recovery_target_timeline with value 2 in file postgresql.auto.conf on segment 1",
              "Unable to modify GUC recovery_target_timeline in file postgresql.auto.conf on segments",
              "unable to modify GUC in configuration file"},
      {[] { return ApplyGUCEdits(ReplacePortsInPGConfig()); }, "update postgresql.conf ports on all segments",
       "Could not update postgresql.conf for content 1", "Error updating postgresql.conf ports on all segments",
       "error updating postgresql.conf ports on all segments"},
      };
  // Only content 1 fails. The others print "denied" to stderr as well, which must not count as a
  // failure: the error alone decides.
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer{"", command.Content == 1 ? Error::New("exit status 1") : Error(), "denied"};
  };
  for (const Case& c : cases) {
    // The runs are cleared for each case but the log is not, so the checks below look for texts
    // particular to the case.
    executor_->Runs.clear();
    EXPECT_EQ(c.edit().Message(), c.returned);
    ASSERT_EQ(executor_->Runs.size(), 1u);
    const std::vector<cluster::ShellCommand>& run = executor_->Runs[0];
    // One command each for contents -1, 0 and 1, in that order; the indexes below rely on it.
    ASSERT_EQ(run.size(), 3u);
    // Every instance edits the file in its own data directory, on its own host.
    EXPECT_EQ(run[0].Command.argv[0], "bash");
    EXPECT_THAT(run[1].Command.argv,
                ElementsAre("ssh", "-o", "StrictHostKeyChecking=no", HasSubstr("@sdw1"), HasSubstr("/primary0/")));
    EXPECT_THAT(run[2].CommandString, HasSubstr("/primary1/"));
    std::string logged = log_.Text();
    EXPECT_THAT(logged, HasSubstr(c.announcement));
    // The segment shows up twice in most of these lines: once in the edit's own text and once in
    // the part added for the failed command.
    EXPECT_THAT(logged, HasSubstr(c.per_instance + " on segment 1 on host sdw2 with error exit status 1: denied"));
    EXPECT_THAT(logged, HasSubstr("[ERROR]:-" + c.summary));
  }
}

// One command per instance carries the whole round; the texts of the edit
// that failed report it.
TEST_F(GucEditTest, ARoundRunsOnceAndReportsTheEditThatFailed) {
  // Each finished edit prints savr-step-done, so the number of markers in a failed instance's
  // output tells which edit failed: none means the first, one means the second.
  const std::string modify_summary =
      "Unable to modify GUC archive_mode with value off in file postgresql.conf on segments";
  const std::string add_summary = "Unable to add GUC archive_command with value '' in file postgresql.conf on segments";
  const std::string modify_failed =
      "Unable to modify GUC archive_mode with value off in file postgresql.conf on segment";
  const std::string add_failed = "Unable to add GUC archive_command with value '' in file postgresql.conf on segment";
  struct Case {
    // Contents not listed here succeed.
    std::map<int, std::string> failed_after;  // content -> what it printed before failing
    std::string summary;
    std::string returned;
    std::vector<std::string> per_instance;
  };
  // In the second case content 0 fails at edit two and content 1 at edit one. Each instance is
  // logged with its own edit, but the summary and the returned error follow the earliest failed
  // edit. In the last case two markers for two edits would point past the end, so the last edit is
  // named.
  const Case cases[] = {
      {{{0, "savr-step-done\n"}},
       add_summary,
       "second step: unable to add GUC in configuration file",
       {add_failed + " 0 on segment 0 on host sdw1"}},
      {{{0, "savr-step-done\n"}, {1, ""}},
       modify_summary,
       "first step: unable to modify GUC in configuration file",
       {add_failed + " 0 on segment 0 on host sdw1", modify_failed + " 1 on segment 1 on host sdw2"}},
      // ssh failing after the last edit still names an edit of the round.
      {{{1, "savr-step-done\nsavr-step-done\n"}},
       add_summary,
       "second step: unable to add GUC in configuration file",
       {add_failed + " 1 on segment 1 on host sdw2"}},
  };
  for (const Case& c : cases) {
    executor_->Runs.clear();
    // The log keeps growing over the cases; this offset limits the checks below to what the
    // current case added.
    size_t logged_before = log_.Text().size();
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
      auto failed = c.failed_after.find(command.Content);
      if (failed == c.failed_after.end()) return testing::FakeExecutor::Answer{};
      return testing::FakeExecutor::Answer{failed->second, Error::New("exit status 1"), "denied"};
    };
    // The name given with a step becomes the prefix of the returned error, as in "second step:
    // unable to add GUC in configuration file".
    Error err =
        GUCEditRound()
            .Add(GUCEdits{EditGUC(GUCEditKind::kModify, "postgresql.conf", "archive_mode", "off", "c")}, "first step")
            .Add(GUCEdits{EditGUC(GUCEditKind::kAdd, "postgresql.conf", "archive_command", "''", "c")}, "second step")
            .Apply();
    EXPECT_EQ(err.Message(), c.returned);
    ASSERT_EQ(executor_->Runs.size(), 1u);
    ASSERT_EQ(executor_->Runs[0].size(), 3u);
    // Both edits sit in one command, joined by && so that a failed edit stops the rest. The marker
    // between them goes to stdout and stderr, which divides both outputs by edit.
    EXPECT_THAT(executor_->Runs[0][2].CommandString,
                AllOf(HasSubstr("perl -p -i"), HasSubstr(" && { echo savr-step-done; echo savr-step-done >&2; } && "),
                      HasSubstr(">> \"$file\"")));
    std::string logged = log_.Text().substr(logged_before);
    // Steps are announced in the order they were added, although they run as one command.
    EXPECT_LT(logged.find("setting archive_mode to off on all segments"),
              logged.find("adding archive_command with value '' to all segments"));
    for (const std::string& line : c.per_instance) EXPECT_THAT(logged, HasSubstr(line + " with error exit status 1"));
    EXPECT_THAT(logged, HasSubstr("[ERROR]:-" + c.summary + "\n"));
  }
}

// A follow-up runs in the edits' round, only where they succeeded, and is
// reported only when no edit failed anywhere.
TEST_F(GucEditTest, AFollowUpIsReportedAfterTheEdits) {
  // The markers separate the two kinds of failure here as well: with a single edit in the round,
  // one marker means the edit is done and the follow-up failed.
  struct Case {
    std::map<int, testing::FakeExecutor::Answer> answers;  // the others succeed
    std::string returned;
    std::string summary;
  };
  const std::string done = "savr-step-done\n";
  // The second case fails in the reload alone, so the reload's error is returned. In the third,
  // content 0 prints no marker and so failed in its edit, while content 1 failed in the reload;
  // the edit's error wins.
  const Case cases[] = {
      {{}, "", ""},
      {{{1, {done, Error::New("exit status 1"), done + "pg_ctl: no server running"}}},
       "pg_ctl reload command failed on one or several segments",
       "Could not reload postgresql.conf"},
      {{{0, {"", Error::New("exit status 1"), "denied"}}, {1, {done, Error::New("exit status 1"), done}}},
       "unable to modify GUC in configuration file",
       "Unable to modify GUC archive_mode with value off in file postgresql.conf on segments"},
  };
  for (const Case& c : cases) {
    executor_->Runs.clear();
    size_t logged_before = log_.Text().size();
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
      auto answer = c.answers.find(command.Content);
      return answer == c.answers.end() ? testing::FakeExecutor::Answer{} : answer->second;
    };
    Error err = GUCEditRound()
                    .Add(GUCEdits{EditGUC(GUCEditKind::kModify, "postgresql.conf", "archive_mode", "off", "c")})
                    .Then(ReloadFollowUp())
                    .Apply();
    // A round that succeeds returns an error with an empty message, which matches the first case.
    EXPECT_EQ(err.Message(), c.returned);
    ASSERT_EQ(executor_->Runs.size(), 1u);
    // The reload is part of the same command as the edit, so no second connection to each host is
    // needed.
    EXPECT_THAT(executor_->Runs[0][0].CommandString, AllOf(HasSubstr("perl -p -i"), HasSubstr(" reload; }")));
    std::string logged = log_.Text().substr(logged_before);
    EXPECT_LT(logged.find("setting archive_mode to off on all segments"),
              logged.find("Reload postgresql.conf using pg_ctl"));
    // The successful case has no summary to look for.
    if (!c.summary.empty()) {
      EXPECT_THAT(logged, HasSubstr(c.summary));
    }
  }
  // The follow-up runs even when no edit is left to make.
  executor_->Runs.clear();
  // The last handler refers to the loop's variables, which no longer exist; with it removed,
  // commands succeed without output.
  executor_->OnCommand = nullptr;
  // An empty edit list alone runs nothing, but the follow-up still needs its one run on the
  // instances.
  EXPECT_FALSE(GUCEditRound().Add(GUCEdits{}).Then(ReloadFollowUp()).Apply());
  ASSERT_EQ(executor_->Runs.size(), 1u);
  EXPECT_THAT(executor_->Runs[0][0].CommandString, HasSubstr("pg_ctl -w --pgdata"));
}

// A round gathers its steps first and remembers the first planning error, so a step that cannot be
// planned also holds back the valid ones added before it. No instance is left with half of the
// changes.
TEST_F(GucEditTest, ARoundThatCannotBePlannedRunsNothing) {
  GUCEditRound round;
  round.Add(GUCEdits{EditGUC(GUCEditKind::kAdd, "postgresql.conf", "hot_standby", "'on'", "c")});
  // This error is the one returned, with the step's name before it; the error added after it is
  // dropped.
  round.Add(Error::New("invalid VTDB version"), "could not enable hot_standby for read replica");
  round.Add(Error::New("a later step"));
  EXPECT_EQ(round.Apply().Message(), "could not enable hot_standby for read replica: invalid VTDB version");
  EXPECT_TRUE(executor_->Runs.empty());
  // Nothing to change: no round at all.
  EXPECT_FALSE(GUCEditRound().Add(GUCEdits{}).Apply());
  EXPECT_TRUE(executor_->Runs.empty());
}

TEST_F(GucEditTest, PerInstanceValuesMustCoverEveryInstance) {
  // The map has no entry for content 1. This is noticed while planning, before contents 0 and -1
  // could be changed.
  EXPECT_EQ(Apply(EditSegmentSpecificGUC(GUCEditKind::kAdd, "postgresql.auto.conf", "recovery_target_timeline",
                                         {{"-1", "1"}, {"0", "1"}}, "c"))
                .Message(),
            "no value of recovery_target_timeline given for segment 1");
  EXPECT_TRUE(executor_->Runs.empty());
}

// An update reads the current value from the coordinator's file and chooses one of three ways:
// leave the files alone, append a line or rewrite the existing one.
TEST_F(GucEditTest, UpdateDecidesOnTheCoordinatorsFile) {
  enum Edit { kNothing, kAppend, kRewrite };
  struct Case {
    // The text itself does not matter, only whether the file exists: the value comes from the
    // answer in read.
    std::string coordinator_file;  // "" when missing
    testing::FakeExecutor::Answer read;
    std::string value;
    Edit expected;
  };
  // Values are compared without their quotes, so 'off' in the file equals off and nothing is done.
  // An empty answer means that the setting is absent and leads to an append, even if perl printed
  // a warning. A failed read and a missing file are treated the same way. Note that '' is a value
  // that is present, unlike an empty answer.
  const Case cases[] = {
      {"x", {"'cp %p /a/%f'"}, "''", kRewrite},
      {"x", {"''"}, "''", kNothing},
      {"x", {"'off'"}, "off", kNothing},
      {"x", {""}, "''", kAppend},
      {"x", {"", {}, "perl: warning: Setting locale failed.\n"}, "''", kAppend},
      {"x", {"", Error::New("exit status 2"), "perl: cannot open"}, "''", kAppend},
      {"", {}, "''", kAppend},
  };
  for (const Case& c : cases) {
    executor_->Runs.clear();
    // Removed first, since the last case needs the file to be missing and the case before it wrote
    // one.
    DefaultSystem().RemoveAll(Path("coordinator/postgresql.conf"));
    if (!c.coordinator_file.empty()) Write(Path("coordinator/postgresql.conf"), c.coordinator_file);
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
      // The reading command is recognised by perl -ne; the edits that follow get a plain success.
      return command.CommandString.find("perl -ne") != std::string::npos ? c.read : testing::FakeExecutor::Answer{};
    };

    EXPECT_FALSE(ApplyGUCEdits(UpdateGUC("archive_command", c.value, "Disabled by savr", false)));
    // The coordinator's file is read on this host, and the same edit then runs everywhere.
    size_t reads = c.coordinator_file.empty() ? 0 : 1;
    // One run for the read, if there is a file, plus one for the edit, if there is a change: a
    // rewrite makes 2 runs, an unchanged value 1 and a missing file 1.
    ASSERT_EQ(executor_->Runs.size(), reads + (c.expected == kNothing ? 0 : 1));
    if (reads == 1) {
      // Only the coordinator is asked, so the read is a list of one command.
      ASSERT_EQ(executor_->Runs[0].size(), 1u);
      EXPECT_EQ(executor_->Runs[0][0].Command.argv[0], "bash");
    }
    // Has to come before the loop: without an edit the last run is the read, which matches neither
    // pattern.
    if (c.expected == kNothing) continue;
    for (const cluster::ShellCommand& command : executor_->Runs.back()) {
      EXPECT_THAT(command.CommandString, HasSubstr(c.expected == kAppend ? ">> \"$file\"" : "perl -p -i"));
    }
  }
}

// Version 6 keeps recovery settings in recovery.conf and version 7 in postgresql.auto.conf.
// Another major version is refused while planning.
TEST_F(GucEditTest, RecoverySettingsFileFollowsTheVersion) {
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  EXPECT_EQ(*GetPGRecoveryConfigFilename(), "recovery.conf");
  setup::VTDBVersion() = testing::Version(7, 3);
  EXPECT_EQ(*GetPGRecoveryConfigFilename(), "postgresql.auto.conf");

  setup::VTDBVersion() = testing::Version(5, 28);
  EXPECT_EQ(GetPGRecoveryConfigFilename().error().Message(), "invalid VTDB version");
  EXPECT_EQ(SetRecoveryTargetName("n", "c").error().Message(), "invalid VTDB version");
  EXPECT_EQ(SetRecoveryTargetParameters("n", {}, "c").error().Message(), "invalid VTDB version");
  // This setter words its refusal differently from the others and includes the version.
  EXPECT_EQ(SetRecoveryTargetActionPromote("c").error().Message(), "Invalid VTDB version 5.28.0 build dev");
  // None of the refused setters may have touched an instance.
  EXPECT_TRUE(executor_->Runs.empty());
}

TEST_F(GucEditTest, PromoteActionOnVersion6OnlyRewritesAnExistingLine) {
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  EXPECT_FALSE(ApplyGUCEdits(SetRecoveryTargetActionPromote("promoted")));
  // A single run shows that the coordinator's file is not read first: the line is rewritten where
  // it exists and not appended elsewhere.
  ASSERT_EQ(executor_->Runs.size(), 1u);
  EXPECT_THAT(executor_->Runs[0][0].CommandString,
              AllOf(HasSubstr("perl -p -i"), HasSubstr("/coordinator/recovery.conf")));
}

// The same edits with real bash and perl on real files.
class GucFileTest : public testing::RecoveryFixture {
 protected:
  // The switch to real execution follows the base setup, so the fixture's directories are there
  // when the first test writes to them.
  void SetUp() override {
    RecoveryFixture::SetUp();
    RunForReal();
  }
  // Gives contents -1, 0 and 1 the same starting text, one data directory each.
  void WriteEverywhere(const std::string& file, const std::string& text) {
    for (const char* dir : {"coordinator", "primary0", "primary1"}) Write(Path(dir) + "/" + file, text);
  }
  std::string ReadOn(const char* dir, const std::string& file) { return Read(Path(dir) + "/" + file); }
};

// The match is on the beginning of the line, so archive_mode_x is replaced as well, while the
// commented and the indented line stay. A matching line is replaced whole, including its old
// comment, and two matches leave two equal lines.
TEST_F(GucFileTest, RewriteReplacesEveryLineBeginningWithTheName) {
  WriteEverywhere("postgresql.conf",
                  "archive_mode = on # was on\narchive_mode_x = 1\n#archive_mode = on\n  archive_mode = on\n"
                  "port = 5432\n");
  ASSERT_FALSE(Apply(EditGUC(GUCEditKind::kModify, "postgresql.conf", "archive_mode", "off", "Disabled by savr")));
  for (const char* dir : {"coordinator", "primary0", "primary1"}) {
    EXPECT_EQ(ReadOn(dir, "postgresql.conf"),
              "archive_mode = off # Disabled by savr\narchive_mode = off # Disabled by savr\n#archive_mode = on\n"
              "  archive_mode = on\nport = 5432\n");
  }

  WriteEverywhere("postgresql.auto.conf", "port = 5432\n");
  // A rewrite that finds no matching line is a success and leaves the file as it was; it does not
  // add the setting.
  ASSERT_FALSE(ApplyGUCEdits(DisableSyncReplication()));
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), "port = 5432\n");
}

// Archiving is switched off in each instance's own file: a segment whose
// file still archives is set even when the coordinator's is off already.
TEST_F(GucFileTest, ArchivingIsSwitchedOffInEveryInstancesOwnFile) {
  // The coordinator starts without archive_command and with archiving off, the segments with both
  // set. The coordinator's file alone would suggest that archive_mode needs no edit.
  WriteEverywhere("postgresql.conf", "port = 5432\narchive_mode = on\narchive_command = 'push'\n");
  Write(Path("coordinator") + "/postgresql.conf", "port = 5432\narchive_mode = off # Disabled by savr\n");

  ASSERT_FALSE(ApplyGUCEdits(DisableWalArchiving()));

  for (const char* dir : {"coordinator", "primary0", "primary1"}) {
    std::string conf = ReadOn(dir, "postgresql.conf");
    EXPECT_THAT(conf, HasSubstr("archive_mode = off # Disabled by savr\n")) << dir;
    EXPECT_THAT(conf, HasSubstr("archive_command = '' # Disabled by savr\n")) << dir;
    // The old command must be gone, not just followed by a later line that overrides it.
    EXPECT_THAT(conf, Not(HasSubstr("'push'"))) << dir;
  }
}

// A file whose last line lacks its line break gets one first; otherwise the result would read
// "port = 5432archive_command = ''". An empty file gets no blank line at its top.
TEST_F(GucFileTest, AppendPutsTheLineOnALineOfItsOwn) {
  Write(Path("coordinator/postgresql.conf"), "port = 5432");  // no final line break
  Write(Path("primary0/postgresql.conf"), "");
  Write(Path("primary1/postgresql.conf"), "");
  ASSERT_FALSE(Apply(EditGUC(GUCEditKind::kAdd, "postgresql.conf", "archive_command", "''", "Disabled by savr")));
  EXPECT_EQ(ReadOn("coordinator", "postgresql.conf"), "port = 5432\narchive_command = '' # Disabled by savr\n");
  EXPECT_EQ(ReadOn("primary0", "postgresql.conf"), "archive_command = '' # Disabled by savr\n");
  EXPECT_EQ(ReadOn("primary1", "postgresql.conf"), "archive_command = '' # Disabled by savr\n");
}

// perl -i only warns about a file it cannot open: the edit must fail and
// name the instance, and never create the file.
TEST_F(GucFileTest, EditsOfAMissingFileFailNamingTheInstance) {
  // Covers rewrite, append, a named setting and the port update, since each of them must notice
  // the missing file.
  struct Case {
    std::string file;
    std::function<Error()> edit;
    std::string per_instance;
  };
  const Case cases[] = {
      {"postgresql.conf",
       [] { return Apply(EditGUC(GUCEditKind::kModify, "postgresql.conf", "archive_mode", "off", "c")); },
       "Unable to modify GUC archive_mode with value off in file postgresql.conf on segment 1"},
      {"postgresql.conf",
       [] { return Apply(EditGUC(GUCEditKind::kAdd, "postgresql.conf", "archive_mode", "off", "c")); },
       "Unable to add GUC archive_mode with value off in file postgresql.conf on segment 1"},
      {"postgresql.auto.conf", [] { return ApplyGUCEdits(DisableSyncReplication()); },
       "Unable to modify GUC synchronous_standby_names with value '' in file postgresql.auto.conf on segment 1"},
      {"postgresql.conf", [] { return ApplyGUCEdits(ReplacePortsInPGConfig()); },
       "Could not update postgresql.conf for content 1"},
  };
  for (const Case& c : cases) {
    // Contents -1 and 0 get a valid file again for each case, so that content 1 is the only one to
    // fail.
    for (const char* dir : {"coordinator", "primary0"}) Write(Path(dir) + "/" + c.file, "port = 1\n");
    std::filesystem::remove(Path("primary1") + "/" + c.file);
    // The error converts to true when the edit failed.
    EXPECT_TRUE(c.edit()) << c.per_instance;
    EXPECT_THAT(log_.Text(),
                HasSubstr(c.per_instance + " on segment 1 on host localhost with error exit status 1: no such file: "))
        << c.per_instance;
    // Appending with >> would create the file, so the edit has to check that it exists before it
    // writes.
    EXPECT_FALSE(std::filesystem::exists(Path("primary1") + "/" + c.file)) << c.per_instance;
  }
}

// Later edits of a file win, and an instance stops at its first failed edit.
TEST_F(GucFileTest, ARoundAppliesItsEditsInOrderAndStopsAtAFailure) {
  // The two edits of archive_mode show the order: the second finds the line left by the first and
  // replaces it, so "always" with its comment remains.
  WriteEverywhere("postgresql.conf", "archive_mode = on\n");
  WriteEverywhere("postgresql.auto.conf", "");
  // Makes content 1 fail at the third of four edits, after its postgresql.conf has been changed
  // twice.
  std::filesystem::remove(Path("primary1") + "/postgresql.auto.conf");
  Error err =
      GUCEditRound()
          .Add(GUCEdits{EditGUC(GUCEditKind::kSet, "postgresql.conf", "archive_mode", "off", "first"),
                        EditGUC(GUCEditKind::kSet, "postgresql.conf", "archive_mode", "always", "second")})
          .Add(GUCEdits{EditGUC(GUCEditKind::kAdd, "postgresql.auto.conf", "recovery_target_action", "shutdown", "c")})
          .Add(GUCEdits{EditGUC(GUCEditKind::kAdd, "postgresql.conf", "hot_standby", "on", "c")})
          .Apply();
  // These steps were added without a name, so the error comes back without a prefix.
  EXPECT_EQ(err.Message(), "unable to add GUC in configuration file");
  EXPECT_EQ(ReadOn("coordinator", "postgresql.conf"), "archive_mode = always # second\nhot_standby = on # c\n");
  EXPECT_EQ(ReadOn("coordinator", "postgresql.auto.conf"), "recovery_target_action = shutdown # c\n");
  // The first two edits stay in place and hot_standby is missing: a failed round stops on that
  // instance but does not undo what it has done. The coordinator, checked above, completed all
  // four edits.
  EXPECT_EQ(ReadOn("primary1", "postgresql.conf"), "archive_mode = always # second\n");
  EXPECT_THAT(log_.Text(),
              HasSubstr("Unable to add GUC recovery_target_action with value shutdown in file "
                        "postgresql.auto.conf on segment 1 on segment 1 on host localhost with error exit status 1: "
                        "no such file: "));
  EXPECT_THAT(log_.Text(), HasSubstr("[ERROR]:-Unable to add GUC recovery_target_action with value shutdown in file "
                                     "postgresql.auto.conf on segments\n"));
}

// Raw is the value as written in the file and Unquoted the value it stands for. Raw also tells a
// setting that is absent, where it is empty, from one set to the empty string, where it is ''.
TEST_F(GucFileTest, ReaderFindsTheValueAsTheServerWouldRead) {
  struct Case {
    std::string file;
    std::string raw;
    std::string unquoted;
  };
  // A quote inside a trailing comment must not be taken for part of the value. Within quotes, two
  // quotes stand for one and two backslashes for one, so 'a''b\\c' in the file becomes a'b\c.
  // Commented lines, indented lines and longer names such as archive_command_x yield no value.
  const Case cases[] = {
      {"archive_command = 'cp %p /a/%f'\n", "'cp %p /a/%f'", "cp %p /a/%f"},
      {"port = 1\narchive_command=off # it's off\n", "off", "off"},
      {"archive_command = 'a''b\\\\c' # it's set\n", "'a''b\\\\c'", "a'b\\c"},
      {"#archive_command = 'x'\n  archive_command = 'y'\narchive_command_x = 'z'\n", "", ""},
      {"archive_command = ''\n", "''", ""},
  };
  for (const Case& c : cases) {
    Write(Path("coordinator/postgresql.conf"), c.file);
    Result<GUCValue> value = GetGUCFromFile("postgresql.conf", "archive_command");
    ASSERT_TRUE(value.ok()) << value.error().Message();
    EXPECT_EQ(value->Raw, c.raw) << c.file;
    EXPECT_EQ(value->Unquoted, c.unquoted) << c.file;
  }
  // A missing file is an error, whereas a missing setting in an existing file is a success with
  // empty values.
  EXPECT_EQ(GetGUCFromFile("postgresql.auto.conf", "archive_command").error().Message(),
            "unable to find file postgresql.auto.conf");
}

// Sends each name through planning, the shell, perl and the file, and reads it back. Quotes,
// dollar signs, at signs or backslashes that one of these layers took for its own syntax would
// show up as a difference.
TEST_F(GucFileTest, RestorePointNamesArriveUnchanged) {
  // An older target is in place, so the first name is written by a rewrite and not by an append.
  WriteEverywhere("postgresql.auto.conf", "recovery_target_name = 'older'\n");
  for (const std::string& name : testing::kAwkwardRestorePointNames) {
    std::string comment = Sprintf("recovery_target_name set as %s by savr restore command", name);
    ASSERT_FALSE(ApplyGUCEdits(SetRecoveryTargetName(name, comment))) << name;
    Result<GUCValue> value = GetGUCFromFile("postgresql.auto.conf", "recovery_target_name");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->Unquoted, name);
    // The name appears twice in the line: quoted as the value and plain in the comment. Both have
    // to arrive intact.
    std::string line = GUCLine("recovery_target_name", QuoteGUCValue(name), comment) + "\n";
    EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), line);
    // Asked again for the same name, nothing changes.
    ASSERT_FALSE(ApplyGUCEdits(SetRecoveryTargetName(name, "again")));
    // The new comment "again" is not in the file, because the decision depends on the value alone.
    EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), line);
  }
  // Appended where no target was set yet.
  WriteEverywhere("postgresql.auto.conf", "");
  // The pause setting goes to postgresql.conf, not to the file used above, so this one is emptied
  // too.
  WriteEverywhere("postgresql.conf", "");
  ASSERT_FALSE(ApplyGUCEdits(SetRestorePointToPauseOn(testing::kAwkwardRestorePointNames[1])));
  // The dollar and at signs are unchanged and the single backslash of the name is doubled in the
  // file; the C++ literal doubles each of them once more.
  EXPECT_EQ(ReadOn("primary0", "postgresql.conf"),
            "vt_pause_on_restore_point_replay = '20261216-101010R_a$b@c\\\\d' # Enabled by savr; read replica mode "
            "requested\n");
}

// A raw line break would end the setting and turn the rest into a line of its own. In a value it
// therefore becomes \n inside the quotes, and in a comment, where there are no escapes, a space.
TEST_F(GucFileTest, QuotedValuesEscapeQuotesBackslashesAndLineBreaks) {
  EXPECT_EQ(QuoteGUCValue("probe two'x"), "'probe two''x'");
  EXPECT_EQ(QuoteGUCValue("a$b@c\\d"), "'a$b@c\\\\d'");
  EXPECT_EQ(QuoteGUCValue("a\nb"), "'a\\nb'");
  EXPECT_EQ(GUCLine("n", "'v'", "set as a\nb"), "n = 'v' # set as a b");
}

TEST_F(GucFileTest, RecoveryTargetGetsEachInstancesTimeline) {
  WriteEverywhere("postgresql.auto.conf", "restore_command = 'x'\n");
  // The timelines differ, so each file must receive the entry of its own content: 2 for content 1
  // and 1 for the others.
  const ValuesByContent timelines = {{"-1", "1"}, {"0", "1"}, {"1", "2"}};
  ASSERT_FALSE(ApplyGUCEdits(SetRecoveryTargetParameters("20261216-101010R", timelines, "c")));
  // None of the three settings existed, so they are appended in order below restore_command, which
  // stays untouched. With the action shutdown, PostgreSQL stops the server once the target is
  // reached.
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"),
            "restore_command = 'x'\nrecovery_target_name = '20261216-101010R' # c\n"
            "recovery_target_timeline = 2 # c\nrecovery_target_action = shutdown # c\n");
  EXPECT_THAT(ReadOn("primary0", "postgresql.auto.conf"), HasSubstr("recovery_target_timeline = 1 # c\n"));

  // A later target rewrites the lines in place.
  ASSERT_FALSE(
      ApplyGUCEdits(SetRecoveryTargetParameters("20261217-101010R", {{"-1", "3"}, {"0", "3"}, {"1", "4"}}, "d")));
  // Still four lines: had the second target been appended, each setting would now appear twice.
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"),
            "restore_command = 'x'\nrecovery_target_name = '20261217-101010R' # d\n"
            "recovery_target_timeline = 4 # d\nrecovery_target_action = shutdown # c\n");
}

TEST_F(GucFileTest, PortsAndPathsAreRewrittenPerInstance) {
  // The port 6000 belongs to none of the two instances checked below, as after copying a file from
  // elsewhere, and port_x is there to show that only the exact name is matched.
  WriteEverywhere("postgresql.conf",
                  "port = 6000 # comment\nport_x = 6000\nvt_segment_configuration_file = '/old/path' # old\n");
  // Set before the round is built, so that the path carries this home. Its space tests the quoting
  // of the value.
  home_.Env["SAVR_HOME"] = "/opt/savr home";
  ASSERT_FALSE(GUCEditRound().Add(ReplacePortsInPGConfig()).Add(SetVtSegmentConfigurationFileGuc()).Apply());
  // The port edit swaps only the number and keeps the trailing comment, while the path edit
  // replaces its whole line and comment. Content 1 gets 6001 from the cluster's description, and
  // the coordinator gets 5432.
  EXPECT_EQ(ReadOn("primary1", "postgresql.conf"),
            "port=6001 # comment\nport_x = 6000\n"
            "vt_segment_configuration_file = '/opt/savr home/savr_vt_segment_configuration' # Enabled by savr; read "
            "replica mode requested\n");
  EXPECT_THAT(ReadOn("coordinator", "postgresql.conf"), HasSubstr("port=5432 # comment\n"));
  // Two edits of the same file in one command must both go through without an error being logged.
  EXPECT_THAT(log_.Text(), Not(HasSubstr("[ERROR]")));
}

}  // namespace
}  // namespace savr::recovery
