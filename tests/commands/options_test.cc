// The option values the commands' operations read, as the command line
// gives them.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/attach.h"
#include "commands/backup/backup_options.h"
#include "commands/output_option.h"
#include "shell/cli/execute.h"

namespace savr::commands {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Holds a root command with the real subcommands attached, so arguments go through the same
// definitions, defaults and aliases that the commands declare.
class CommandOptionsTest : public ::testing::Test {
 protected:
  CommandOptionsTest() : root_("savr", "Vantari Disaster Recovery") {
    AttachConfigureCommand(root_);
    AttachBackupCommand(root_);
    AttachRestoreCommand(root_);
    AttachReadReplicaCommand(root_);
    AttachPromoteCommand(root_);
    AttachCreateRestorePointCommand(root_);
    AttachInfoCommand(root_);
    AttachExpireCommand(root_);
    AttachMonitorCommand(root_);
    AttachVerifyCommand(root_);
  }
  // Takes the arguments without the program name. A parse failure is recorded as a test failure,
  // and an empty option set is returned so that the failed result is never dereferenced.
  cli::ParsedOptions Parse(const std::vector<std::string>& args) {
    Result<cli::Invocation> parsed = cli::ParseCommandLine(root_, args);
    EXPECT_TRUE(parsed.ok()) << parsed.error().Message();
    return parsed.ok() ? parsed->options : cli::ParsedOptions("", {});
  }
  cli::Command root_;
};

// Short forms are turned into the full name during parsing, so code that reads the option only has
// to know "incremental" and not "incr". The last line shows the same for an argument without a
// dash: "backup" is read back as the format "backups".
TEST_F(CommandOptionsTest, TypeOptionsGiveTheTypesOwnName) {
  EXPECT_EQ(Parse({"backup", "-t", "incr"}).GetString("type"), "incremental");
  EXPECT_EQ(Parse({"backup", "--type", "full"}).GetString("type"), "full");
  EXPECT_EQ(Parse({"restore", "-t", "incr", "--restore-point", "latest"}).GetString("type"), "incremental");
  EXPECT_EQ(Parse({"restore", "-t", "continuous", "--restore-point", "latest"}).GetString("type"), "continuous");
  EXPECT_EQ(Parse({"info", "backup"}).GetString("format"), "backups");
}

TEST_F(CommandOptionsTest, DurationDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
    Duration expected;
  };
  // All rows but the last leave the option out and so read its default. One name can have
  // different defaults: check-state-frequency is 30 seconds for backup and 10 for restore. The
  // last row gives a value, and 4m59s is 4 * 60 + 59 = 299 seconds.
  const Case cases[] = {
      {{"backup", "-t", "full"}, "create-restore-point-timeout", seconds(2147483647)},
      {{"backup", "-t", "full"}, "check-state-frequency", seconds(30)},
      {{"backup", "-t", "full"}, "create-restore-point-lockfile-frequency", seconds(15)},
      {{"restore", "-t", "full", "--restore-point", "R"}, "check-state-frequency", seconds(10)},
      {{"restore", "-t", "full", "--restore-point", "R"}, "cluster-wal-replay-poll-frequency", seconds(30)},
      {{"promote"}, "cluster-start-stop-poll-frequency", seconds(5)},
      {{"create-restore-point"}, "timeout", minutes(30)},
      {{"monitor", "backup"}, "refresh-frequency", seconds(10)},
      {{"create-restore-point", "--timeout", "4m59s"}, "timeout", seconds(299)},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).GetDuration(c.option), c.expected) << c.option;
}

TEST_F(CommandOptionsTest, PresenceIsReadFromTheOptionSet) {
  cli::ParsedOptions reconfigure = Parse({"configure", "backup", "--reconfigure", "c.yml"});
  EXPECT_TRUE(reconfigure.Changed("reconfigure"));
  EXPECT_EQ(reconfigure.GetString("reconfigure"), "c.yml");
  // An option that was not typed does not count as changed, which is how callers tell the two ways
  // of configuring apart.
  EXPECT_FALSE(reconfigure.Changed("config-file"));
  cli::ParsedOptions existing =
      Parse({"configure", "restore", "--config-file", "c.yml", "--use-existing-cluster=false"});
  // Typing =false still counts as giving the option. Presence has to be asked with Changed and the
  // value with GetBool; the value alone cannot tell false from absent.
  EXPECT_TRUE(existing.Changed("use-existing-cluster"));
  EXPECT_FALSE(existing.GetBool("use-existing-cluster"));
}

// Values beyond 32 bits must reach the range checks as typed, not wrapped
// into a valid number (4294967297 would otherwise become 1, 4294967296 no
// option at all).
TEST_F(CommandOptionsTest, BackupIntegerOptionsAreCheckedAsTyped) {
  struct Case {
    std::string option;
    std::string value;
    std::string error;
  };
  const std::string process_max = "process-max is out of range, should be from 1 to 999";
  const std::string level = "compress-level is out of range, should be from 1 to 9";
  const std::string network = "compress-level-network is out of range, should be from 1 to 9";
  // The negative values test the same wrapping from below: -4294967295 cut to 32 bits would be 1,
  // a valid number. The largest 64-bit value would become -1 and the smallest 0.
  const Case cases[] = {
      {"process-max", "4294967297", process_max},        {"process-max", "4294967296", process_max},
      {"process-max", "-4294967295", process_max},       {"process-max", "9223372036854775807", process_max},
      {"compress-level", "4294967297", level},           {"compress-level", "4294967296", level},
      {"compress-level-network", "4294967297", network}, {"compress-level-network", "-9223372036854775808", network},
  };
  for (const Case& c : cases) {
    // The value is an argument of its own, so the parser must take -4294967295 as the value of the
    // option before it and not as another option.
    backup::BackupOptions options = ReadBackupOptions(Parse({"backup", "-t", "full", "--" + c.option, c.value}));
    // The callback returns a fixed answer without an error, so a failure can only come from the
    // options.
    Result<backup::EngineOptions> engine =
        backup::ValidateAndMapFlags(options, []() -> Result<std::string> { return std::string("posix"); });
    // Stops at the first value that is let through, as there would be no error to read below.
    ASSERT_FALSE(engine.ok()) << c.option << " " << c.value;
    EXPECT_EQ(engine.error().Message(), c.error) << c.option << " " << c.value;
  }
  // In range, the value goes to the engine in decimal.
  Result<backup::EngineOptions> engine = backup::ValidateAndMapFlags(
      ReadBackupOptions(Parse({"backup", "-t", "full", "--process-max", "999", "--compress-level", "9"})),
      []() -> Result<std::string> { return std::string("posix"); });
  ASSERT_TRUE(engine.ok()) << engine.error().Message();
  // 999 and 9 are the upper ends of their ranges, so this also shows that the limits themselves
  // are allowed.
  EXPECT_EQ(engine->at("process-max"), "999");
  EXPECT_EQ(engine->at("compress-level"), "9");
}

// The reporting commands' output; a metrics file only goes with the metrics.
TEST_F(CommandOptionsTest, OutputAndMetricsFile) {
  using reporting::OutputKind;
  struct Case {
    std::vector<std::string> args;
    // For rows with an error the kind is only a filler, as the loop moves on before comparing it.
    OutputKind kind;
    std::string metrics_file;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"info", "backup"}, OutputKind::kText, "", ""},
      {{"info", "restore", "--output", "json"}, OutputKind::kJson, "", ""},
      {{"verify", "--output", "prometheus"}, OutputKind::kPrometheus, "", ""},
      {{"info", "backup", "--output", "prometheus", "--metrics-file", "/m/savr.prom"},
       OutputKind::kPrometheus,
       "/m/savr.prom",
       ""},
      {{"info", "restore", "--metrics-file", "/m/savr.prom"},
       OutputKind::kText,
       "",
       "metrics-file flag can only be "
       "used with output prometheus"},
      {{"verify", "--output", "json", "--metrics-file", "/m/savr.prom"},
       OutputKind::kText,
       "",
       "metrics-file flag can only be used with output prometheus"},
  };
  // Without --output the kind is text. That is why the info restore row with only a metrics file
  // is refused just like the one that asks for json.
  for (const Case& c : cases) {
    Result<reporting::ReportOutput> output = ReadOutputOption(Parse(c.args));
    // Rejected rows end with the message check, because a failed result has no output to look at.
    if (!c.error.empty()) {
      ASSERT_FALSE(output.ok()) << c.args.back();
      EXPECT_EQ(output.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(output.ok()) << output.error().Message();
    EXPECT_EQ(output->Kind, c.kind) << c.args.back();
    EXPECT_EQ(output->MetricsFile, c.metrics_file);
  }
}

}  // namespace
}  // namespace savr::commands
