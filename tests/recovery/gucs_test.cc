#include "recovery/gucs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/format.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class GucEditTest : public testing::RecoveryFixture {};

TEST_F(GucEditTest, PrimitivesReportFailedInstancesAndReturnOneError) {
  struct Case {
    std::function<Error()> edit;
    std::string announcement;
    std::string per_instance;
    std::string summary;
    std::string returned;
  };
  const ValuesByContent timelines = {{"-1", "1"}, {"0", "1"}, {"1", "2"}};
  const Case cases[] = {
      {[] { return ModifyGUCInFile("postgresql.conf", "vt_segment_configuration_file", "'/a/b'", "c"); },
       "setting vt_segment_configuration_file to '/a/b' on all segments",
       "Unable to modify GUC vt_segment_configuration_file with value '/a/b' in file postgresql.conf on segment 1",
       "Unable to modify GUC vt_segment_configuration_file with value '/a/b' in file postgresql.conf on segments",
       "unable to modify GUC in configuration file"},
      {[] { return AddGUCToFile("postgresql.conf", "archive_mode", "off", "c"); },
       "adding archive_mode with value off to all segments",
       "Unable to add GUC archive_mode with value off in file postgresql.conf on segment 1",
       "Unable to add GUC archive_mode with value off in file postgresql.conf on segments",
       "unable to add GUC in configuration file"},
      {[&] { return AddSegmentSpecificGUC("postgresql.auto.conf", "recovery_target_timeline", timelines, "c"); },
       "setting recovery_target_timeline on segments",
       "Unable to add GUC recovery_target_timeline with value 2 in file postgresql.auto.conf on segment 1",
       "Unable to add GUC recovery_target_timeline in file postgresql.auto.conf on segments",
       "unable to add GUC in configuration file"},
      {[&] { return ModifySegmentSpecificGUC("postgresql.auto.conf", "recovery_target_timeline", timelines, "c"); },
       "setting recovery_target_timeline on all segments",
       "Unable to modify GUC recovery_target_timeline with value 2 in file postgresql.auto.conf on segment 1",
       "Unable to modify GUC recovery_target_timeline in file postgresql.auto.conf on segments",
       "unable to modify GUC in configuration file"},
      {ReplacePortsInPGConfig, "update postgresql.conf ports on all segments",
       "Could not update postgresql.conf for content 1", "Error updating postgresql.conf ports on all segments",
       "error updating postgresql.conf ports on all segments"},
  };
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer{"", command.Content == 1 ? Error::New("exit status 1") : Error(), "denied"};
  };
  for (const Case& c : cases) {
    executor_->Runs.clear();
    EXPECT_EQ(c.edit().Message(), c.returned);
    ASSERT_EQ(executor_->Runs.size(), 1u);
    const std::vector<cluster::ShellCommand>& run = executor_->Runs[0];
    ASSERT_EQ(run.size(), 3u);
    // Every instance edits the file in its own data directory, on its own host.
    EXPECT_EQ(run[0].Command.argv[0], "bash");
    EXPECT_THAT(run[1].Command.argv, ElementsAre("ssh", "-o", "StrictHostKeyChecking=no", HasSubstr("@sdw1"),
                                                 HasSubstr("/primary0/")));
    EXPECT_THAT(run[2].CommandString, HasSubstr("/primary1/"));
    std::string logged = log_.Text();
    EXPECT_THAT(logged, HasSubstr(c.announcement));
    EXPECT_THAT(logged, HasSubstr(c.per_instance + " on segment 1 on host sdw2 with error exit status 1: denied"));
    EXPECT_THAT(logged, HasSubstr("[ERROR]:-" + c.summary));
  }
}

TEST_F(GucEditTest, PerInstanceValuesMustCoverEveryInstance) {
  EXPECT_EQ(AddSegmentSpecificGUC("postgresql.auto.conf", "recovery_target_timeline", {{"-1", "1"}, {"0", "1"}}, "c")
                .Message(),
            "no value of recovery_target_timeline given for segment 1");
  EXPECT_TRUE(executor_->Runs.empty());
}

TEST_F(GucEditTest, UpdateDecidesOnTheCoordinatorsFile) {
  enum Edit { kNothing, kAppend, kRewrite };
  struct Case {
    std::string coordinator_file;  // "" when missing
    testing::FakeExecutor::Answer read;
    std::string value;
    Edit expected;
  };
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
    DefaultSystem().RemoveAll(Path("coordinator/postgresql.conf"));
    if (!c.coordinator_file.empty()) Write(Path("coordinator/postgresql.conf"), c.coordinator_file);
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
      return command.CommandString.find("perl -ne") != std::string::npos ? c.read : testing::FakeExecutor::Answer{};
    };

    EXPECT_TRUE(UpdateGUC("archive_command", c.value, "Disabled by savr", false).ok());
    // The coordinator's file is read on this host, and the same edit then runs everywhere.
    size_t reads = c.coordinator_file.empty() ? 0 : 1;
    ASSERT_EQ(executor_->Runs.size(), reads + (c.expected == kNothing ? 0 : 1));
    if (reads == 1) {
      ASSERT_EQ(executor_->Runs[0].size(), 1u);
      EXPECT_EQ(executor_->Runs[0][0].Command.argv[0], "bash");
    }
    if (c.expected == kNothing) continue;
    for (const cluster::ShellCommand& command : executor_->Runs.back()) {
      EXPECT_THAT(command.CommandString, HasSubstr(c.expected == kAppend ? ">> \"$file\"" : "perl -p -i"));
    }
  }
}

TEST_F(GucEditTest, RecoverySettingsFileFollowsTheVersion) {
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  EXPECT_EQ(*GetPGRecoveryConfigFilename(), "recovery.conf");
  setup::VTDBVersion() = testing::Version(7, 3);
  EXPECT_EQ(*GetPGRecoveryConfigFilename(), "postgresql.auto.conf");

  setup::VTDBVersion() = testing::Version(5, 28);
  EXPECT_EQ(GetPGRecoveryConfigFilename().error().Message(), "invalid VTDB version");
  EXPECT_EQ(SetRecoveryTargetName("n", "c").Message(), "invalid VTDB version");
  EXPECT_EQ(SetRecoveryTargetParameters("n", {}, "c").Message(), "invalid VTDB version");
  EXPECT_EQ(SetRecoveryTargetActionPromote("c").Message(), "Invalid VTDB version 5.28.0 build dev");
  EXPECT_TRUE(executor_->Runs.empty());
}

TEST_F(GucEditTest, PromoteActionOnVersion6OnlyRewritesAnExistingLine) {
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  EXPECT_TRUE(SetRecoveryTargetActionPromote("promoted").ok());
  ASSERT_EQ(executor_->Runs.size(), 1u);
  EXPECT_THAT(executor_->Runs[0][0].CommandString,
              AllOf(HasSubstr("perl -p -i"), HasSubstr("/coordinator/recovery.conf")));
}

// The same edits with real bash and perl on real files.
class GucFileTest : public testing::RecoveryFixture {
 protected:
  void SetUp() override {
    RecoveryFixture::SetUp();
    RunForReal();
  }
  void WriteEverywhere(const std::string& file, const std::string& text) {
    for (const char* dir : {"coordinator", "primary0", "primary1"}) Write(Path(dir) + "/" + file, text);
  }
  std::string ReadOn(const char* dir, const std::string& file) { return Read(Path(dir) + "/" + file); }
};

TEST_F(GucFileTest, RewriteReplacesEveryLineBeginningWithTheName) {
  WriteEverywhere("postgresql.conf",
                  "archive_mode = on # was on\narchive_mode_x = 1\n#archive_mode = on\n  archive_mode = on\n"
                  "port = 5432\n");
  ASSERT_TRUE(ModifyGUCInFile("postgresql.conf", "archive_mode", "off", "Disabled by savr").ok());
  for (const char* dir : {"coordinator", "primary0", "primary1"}) {
    EXPECT_EQ(ReadOn(dir, "postgresql.conf"),
              "archive_mode = off # Disabled by savr\narchive_mode = off # Disabled by savr\n#archive_mode = on\n"
              "  archive_mode = on\nport = 5432\n");
  }

  WriteEverywhere("postgresql.auto.conf", "port = 5432\n");
  ASSERT_TRUE(DisableSyncReplication().ok());
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), "port = 5432\n");
}

// Archiving is switched off in each instance's own file: a segment whose
// file still archives is set even when the coordinator's is off already.
TEST_F(GucFileTest, ArchivingIsSwitchedOffInEveryInstancesOwnFile) {
  WriteEverywhere("postgresql.conf", "port = 5432\narchive_mode = on\narchive_command = 'push'\n");
  Write(Path("coordinator") + "/postgresql.conf", "port = 5432\narchive_mode = off # Disabled by savr\n");

  ASSERT_FALSE(DisableWalArchiving());

  for (const char* dir : {"coordinator", "primary0", "primary1"}) {
    std::string conf = ReadOn(dir, "postgresql.conf");
    EXPECT_THAT(conf, HasSubstr("archive_mode = off # Disabled by savr\n")) << dir;
    EXPECT_THAT(conf, HasSubstr("archive_command = '' # Disabled by savr\n")) << dir;
    EXPECT_THAT(conf, Not(HasSubstr("'push'"))) << dir;
  }
}

TEST_F(GucFileTest, AppendPutsTheLineOnALineOfItsOwn) {
  Write(Path("coordinator/postgresql.conf"), "port = 5432");  // no final line break
  Write(Path("primary0/postgresql.conf"), "");
  Write(Path("primary1/postgresql.conf"), "");
  ASSERT_TRUE(AddGUCToFile("postgresql.conf", "archive_command", "''", "Disabled by savr").ok());
  EXPECT_EQ(ReadOn("coordinator", "postgresql.conf"), "port = 5432\narchive_command = '' # Disabled by savr\n");
  EXPECT_EQ(ReadOn("primary0", "postgresql.conf"), "archive_command = '' # Disabled by savr\n");
  EXPECT_EQ(ReadOn("primary1", "postgresql.conf"), "archive_command = '' # Disabled by savr\n");
}

// perl -i only warns about a file it cannot open: the edit must fail and
// name the instance, and never create the file.
TEST_F(GucFileTest, EditsOfAMissingFileFailNamingTheInstance) {
  struct Case {
    std::string file;
    std::function<Error()> edit;
    std::string per_instance;
  };
  const Case cases[] = {
      {"postgresql.conf", [] { return ModifyGUCInFile("postgresql.conf", "archive_mode", "off", "c"); },
       "Unable to modify GUC archive_mode with value off in file postgresql.conf on segment 1"},
      {"postgresql.conf", [] { return AddGUCToFile("postgresql.conf", "archive_mode", "off", "c"); },
       "Unable to add GUC archive_mode with value off in file postgresql.conf on segment 1"},
      {"postgresql.auto.conf", DisableSyncReplication,
       "Unable to modify GUC synchronous_standby_names with value '' in file postgresql.auto.conf on segment 1"},
      {"postgresql.conf", ReplacePortsInPGConfig, "Could not update postgresql.conf for content 1"},
  };
  for (const Case& c : cases) {
    for (const char* dir : {"coordinator", "primary0"}) Write(Path(dir) + "/" + c.file, "port = 1\n");
    std::filesystem::remove(Path("primary1") + "/" + c.file);
    EXPECT_TRUE(c.edit()) << c.per_instance;
    EXPECT_THAT(log_.Text(),
                HasSubstr(c.per_instance + " on segment 1 on host localhost with error exit status 1: no such file: "))
        << c.per_instance;
    EXPECT_FALSE(std::filesystem::exists(Path("primary1") + "/" + c.file)) << c.per_instance;
  }
}

TEST_F(GucFileTest, ReaderFindsTheValueAsTheServerWouldRead) {
  struct Case {
    std::string file;
    std::string raw;
    std::string unquoted;
  };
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
  EXPECT_EQ(GetGUCFromFile("postgresql.auto.conf", "archive_command").error().Message(),
            "unable to find file postgresql.auto.conf");
}

TEST_F(GucFileTest, RestorePointNamesArriveUnchanged) {
  WriteEverywhere("postgresql.auto.conf", "recovery_target_name = 'older'\n");
  for (const std::string& name : testing::kAwkwardRestorePointNames) {
    std::string comment = Sprintf("recovery_target_name set as %s by savr restore command", name);
    ASSERT_TRUE(SetRecoveryTargetName(name, comment).ok()) << name;
    Result<GUCValue> value = GetGUCFromFile("postgresql.auto.conf", "recovery_target_name");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->Unquoted, name);
    std::string line = GUCLine("recovery_target_name", QuoteGUCValue(name), comment) + "\n";
    EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), line);
    // Asked again for the same name, nothing changes.
    ASSERT_TRUE(SetRecoveryTargetName(name, "again").ok());
    EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"), line);
  }
  // Appended where no target was set yet.
  WriteEverywhere("postgresql.auto.conf", "");
  WriteEverywhere("postgresql.conf", "");
  ASSERT_TRUE(SetRestorePointToPauseOn(testing::kAwkwardRestorePointNames[1]).ok());
  EXPECT_EQ(ReadOn("primary0", "postgresql.conf"),
            "vt_pause_on_restore_point_replay = '20261216-101010R_a$b@c\\\\d' # Enabled by savr; read replica mode "
            "requested\n");
}

TEST_F(GucFileTest, QuotedValuesEscapeQuotesBackslashesAndLineBreaks) {
  EXPECT_EQ(QuoteGUCValue("probe two'x"), "'probe two''x'");
  EXPECT_EQ(QuoteGUCValue("a$b@c\\d"), "'a$b@c\\\\d'");
  EXPECT_EQ(QuoteGUCValue("a\nb"), "'a\\nb'");
  EXPECT_EQ(GUCLine("n", "'v'", "set as a\nb"), "n = 'v' # set as a b");
}

TEST_F(GucFileTest, RecoveryTargetGetsEachInstancesTimeline) {
  WriteEverywhere("postgresql.auto.conf", "restore_command = 'x'\n");
  const ValuesByContent timelines = {{"-1", "1"}, {"0", "1"}, {"1", "2"}};
  ASSERT_TRUE(SetRecoveryTargetParameters("20261216-101010R", timelines, "c").ok());
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"),
            "restore_command = 'x'\nrecovery_target_name = '20261216-101010R' # c\n"
            "recovery_target_timeline = 2 # c\nrecovery_target_action = shutdown # c\n");
  EXPECT_THAT(ReadOn("primary0", "postgresql.auto.conf"), HasSubstr("recovery_target_timeline = 1 # c\n"));

  // A later target rewrites the lines in place.
  ASSERT_TRUE(SetRecoveryTargetParameters("20261217-101010R", {{"-1", "3"}, {"0", "3"}, {"1", "4"}}, "d").ok());
  EXPECT_EQ(ReadOn("primary1", "postgresql.auto.conf"),
            "restore_command = 'x'\nrecovery_target_name = '20261217-101010R' # d\n"
            "recovery_target_timeline = 4 # d\nrecovery_target_action = shutdown # c\n");
}

TEST_F(GucFileTest, PortsAndPathsAreRewrittenPerInstance) {
  WriteEverywhere("postgresql.conf",
                  "port = 6000 # comment\nport_x = 6000\nvt_segment_configuration_file = '/old/path' # old\n");
  home_.Env["SAVR_HOME"] = "/opt/savr home";
  ASSERT_TRUE(ReplacePortsInPGConfig().ok());
  ASSERT_TRUE(SetVtSegmentConfigurationFileGuc().ok());
  EXPECT_EQ(ReadOn("primary1", "postgresql.conf"),
            "port=6001 # comment\nport_x = 6000\n"
            "vt_segment_configuration_file = '/opt/savr home/savr_vt_segment_configuration' # Enabled by savr; read "
            "replica mode requested\n");
  EXPECT_THAT(ReadOn("coordinator", "postgresql.conf"), HasSubstr("port=5432 # comment\n"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("[ERROR]")));
}

}  // namespace
}  // namespace savr::recovery
