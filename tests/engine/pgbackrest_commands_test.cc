/*
 * Pins the shell text that the command builders produce, first by comparing strings and then by
 * running them. CommandsTest works in the fixture's fixed environment and compares whole commands,
 * the parts that depend on the database version, and the log entries the builders leave.
 * ShellWordsTest hands the text to a real bash and gets back the words the engine would receive,
 * so quoting is judged by its effect and not by its spelling.
 */
#include "engine/pgbackrest_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "common/process.h"
#include "common/quote.h"
#include "engine/engine_fixture.h"

namespace savr::pgbackrest {
namespace {

using testing::EngineFixture;

class CommandsTest : public EngineFixture {};

const std::string kV7Prefix =
    "source /opt/vt/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pgbackrest --log-level-console warn";
// The two blanks after && are deliberate: the PGOPTIONS assignment would stand between them, and
// the comparison is exact.
const std::string kNoVersionPrefix = "source /opt/vt/vantari_path.sh &&  pgbackrest --log-level-console warn";
const std::string kConfigs = "/usr/local/savr/configs";

TEST_F(CommandsTest, PrefixCarriesEnvironmentStanzaAndInstance) {
  PgbackrestCommand command{0, 6000, "/data/primary/vtseg0", "warn", Version(7, 3, 1)};
  EXPECT_EQ(command.ToString(), kV7Prefix + " --stanza vtdb-seg0 --config " + kConfigs +
                                    "/pgbackrest-seg0.conf --pg1-path /data/primary/vtseg0 --pg1-port 6000");

  // Port 0 and an empty directory mean "not given": both --pg1-path and --pg1-port disappear
  // instead of being rendered with empty values.
  command = {-1, 0, "", "info", Version(6, 27, 1)};
  EXPECT_EQ(command.ToString(),
            "source /opt/vt/vantari_path.sh && PGOPTIONS=\"-c vt_session_role=utility\" pgbackrest "
            "--log-level-console info --stanza vtdb-seg-1 --config " +
                kConfigs + "/pgbackrest-seg-1.conf");

  // With VTHOME unset the sourced path shrinks to /vantari_path.sh, and SAVR_HOME replaces
  // /usr/local/savr as the parent of configs.
  environment_.erase("VTHOME");
  environment_["SAVR_HOME"] = "/home/vtadmin/savr";
  EXPECT_EQ(StatusCommand(3),
            "source /vantari_path.sh &&  pgbackrest --log-level-console warn --stanza vtdb-seg3 "
            "--config /home/vtadmin/savr/configs/pgbackrest-seg3.conf info");
}

TEST_F(CommandsTest, UtilityModeByVersion) {
  EXPECT_EQ(GetPGOptions(Version(7, 3, 0)), "PGOPTIONS=\"-c vt_role=utility\"");
  EXPECT_EQ(GetPGOptions(Version(8, 0, 1)), "PGOPTIONS=\"-c vt_role=utility\"");
  // Minor 99 shows that the major number decides: 6.99.0 still gets the older setting name, while
  // 7.3.0 gets the newer one.
  EXPECT_EQ(GetPGOptions(Version(6, 99, 0)), "PGOPTIONS=\"-c vt_session_role=utility\"");
  // Major versions 0 and 5 yield an empty string, not an assignment with an empty value.
  EXPECT_EQ(GetPGOptions(Version(0, 0, 0)), "");
  EXPECT_EQ(GetPGOptions(Version(5, 28, 0)), "");
}

TEST_F(CommandsTest, ExcludeListByVersion) {
  const std::string common =
      "--exclude pg_stat_tmp/ --exclude pg_replslot/ --exclude pg_dynshmem/ --exclude pg_notify/ --exclude pg_serial/ "
      "--exclude pg_snapshots/ --exclude pg_subtrans/ --exclude backups --exclude postgresql.auto.conf.tmp "
      "--exclude postmaster.pid --exclude postmaster.opts";
  // The version changes only the tail of the list: major 6 adds pg_log/, major 7 adds log/ and two
  // more entries.
  EXPECT_EQ(ConstructBackupExcludeString(Version(6, 27, 1)), common + " --exclude pg_log/");
  EXPECT_EQ(ConstructBackupExcludeString(Version(7, 3, 1)),
            common + " --exclude log/ --exclude current_logfiles.tmp --exclude pg_internal.init");
}

TEST_F(CommandsTest, EveryBuilder) {
  const dbconn::VTDBVersion v7 = Version(7, 3, 1);
  const dbconn::VTDBVersion v6 = Version(6, 27, 1);
  const std::string seg2 = " --stanza vtdb-seg2 --config " + kConfigs + "/pgbackrest-seg2.conf";
  const std::string coordinator = " --stanza vtdb-seg-1 --config " + kConfigs + "/pgbackrest-seg-1.conf";
  // Taken from the builder itself, so the table below checks only that the list comes last in a
  // command; ExcludeListByVersion pins its content.
  const std::string v7_excludes = ConstructBackupExcludeString(v7);
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Details worth knowing before changing a builder: options come out in key order, so process-max
  // and compress-type given in that order are expected as compress-type, then process-max. An
  // option with an empty value becomes a bare switch, as --repo1-bundle does. The label command
  // logs at info, because the label is read from an INFO line of its output. Restore carries a
  // data directory but no port. A bare repo-ls keeps the blanks of its two empty arguments, and
  // the archive directory is 12-1 for major 7 but 9.4-1 for major 6.
  const Case cases[] = {
      {"label", GenerateBackupLabelCommand("incr", v7),
       "source /opt/vt/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pgbackrest --log-level-console info" +
           coordinator +
           " --pg1-path /data/coordinator/vtseg-1 --pg1-port 5432 backup --type incr "
           "--generate-backup-label-only --no-expire-auto " +
           v7_excludes},
      {"backup",
       BackupSegmentCommand("full", "20240131-101500F", 6000, "/data/primary/vtseg2", 2,
                            {{"process-max", "4"}, {"compress-type", "zst"}}, v7),
       kV7Prefix + seg2 +
           " --pg1-path /data/primary/vtseg2 --pg1-port 6000 backup --type full --backup-label "
           "20240131-101500F --no-expire-auto --start-fast --no-resume --no-checksum-page --archive-timeout 14400 "
           "--compress-type zst --process-max 4 " +
           v7_excludes},
      {"backup with a switch",
       BackupSegmentCommand("full", "20240131-101500F", 6000, "/data/primary/vtseg2", 2,
                            {{"repo1-bundle", ""}, {"repo1-bundle-size", "20MiB"}}, v7),
       kV7Prefix + seg2 +
           " --pg1-path /data/primary/vtseg2 --pg1-port 6000 backup --type full --backup-label "
           "20240131-101500F --no-expire-auto --start-fast --no-resume --no-checksum-page --archive-timeout 14400 "
           "--repo1-bundle --repo1-bundle-size 20MiB " +
           v7_excludes},
      {"backup without port and directory", BackupSegmentCommand("full", "20240131-101500F", 0, "", 2, {}, v7),
       kV7Prefix + seg2 +
           " backup --type full --backup-label 20240131-101500F --no-expire-auto --start-fast "
           "--no-resume --no-checksum-page --archive-timeout 14400 " +
           v7_excludes},
      {"restore",
       RestoreSegmentCommand(2, "/data/primary/vtseg2", "20240131-101500F", "20240131-101800R", "3", v7,
                             {{"process-max", "2"}}),
       kV7Prefix + seg2 +
           " --pg1-path /data/primary/vtseg2 restore --set 20240131-101500F --type name --target "
           "20240131-101800R --target-action shutdown --recovery-option recovery_target_timeline=3 --process-max 2"},
      {"check", ValidateCommand(2, 6000, "/data/primary/vtseg2", v7),
       kV7Prefix + seg2 + " --pg1-path /data/primary/vtseg2 --pg1-port 6000 check"},
      {"stanza-create", StanzaCommand(2, 6000, "/data/primary/vtseg2", v7),
       kV7Prefix + seg2 + " --pg1-path /data/primary/vtseg2 --pg1-port 6000 stanza-create"},
      {"expire", ExpireCommand(2, "20240131-101500F", v7), kV7Prefix + seg2 + " expire --set 20240131-101500F"},
      {"info json", InfoCommandSegment(2), kNoVersionPrefix + seg2 + " info --output=json"},
      {"status", StatusCommand(2), kNoVersionPrefix + seg2 + " info"},
      {"repo-ls", RepoLsCommand(2, "backup/vtdb-seg2", "--sort desc"),
       kNoVersionPrefix + seg2 + " repo-ls backup/vtdb-seg2 --sort desc"},
      {"repo-ls bare", RepoLsCommand(2, "", ""), kNoVersionPrefix + seg2 + " repo-ls  "},
      {"repo-get", RepoGetCommand(2), kNoVersionPrefix + seg2 + " repo-get"},
      {"repo-rm", RepoRmCommand(2, "--recurse backup/vtdb-seg2/backup.history"),
       kNoVersionPrefix + seg2 + " repo-rm --recurse backup/vtdb-seg2/backup.history"},
      {"repo-put", ArchiveRestorePointMetadataFileCommand("20240131-101500F", "20240131-101800R_savr_full_backup"),
       "source /opt/vt/vantari_path.sh &&  pgbackrest --log-level-console info" + coordinator +
           " repo-put savr/restore-points/20240131-101500F/20240131-101800R_savr_full_backup --raw"},
      {"archive v7", ListArchiveFilesCommand(2, v7),
       kNoVersionPrefix + seg2 + " repo-ls archive/vtdb-seg2/12-1 --recurse --sort desc"},
      {"archive v6", ListArchiveFilesCommand(2, v6),
       kNoVersionPrefix + seg2 + " repo-ls archive/vtdb-seg2/9.4-1 --recurse --sort desc"},
  };
  // The case name is printed on a mismatch, as the loop would otherwise not tell which builder
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST_F(CommandsTest, FanOutLogsOnlyTheCoordinatorsCommand) {
  // Five calls, contents -1 to 3, must leave one entry. Logging each would repeat nearly the same
  // command for every instance of a large cluster.
  for (int content = -1; content <= 3; ++content) {
    BackupSegmentCommand("full", "20240131-101500F", 6000, "/d", content, {}, Version(7, 3, 1));
  }
  EXPECT_EQ(CountLogEntries("DEBUG", "backup --type full"), 1);
  // Shows that the single entry is the one for content -1 and not merely one of the five.
  EXPECT_EQ(CountLogEntries("DEBUG", "--stanza vtdb-seg-1"), 1);
  StatusCommand(-1);
  // A status command leaves no entry even for the coordinator, whose backup command was logged
  // above.
  EXPECT_EQ(CountLogEntries("DEBUG", " info"), 0);
}

// Runs the rendered text with real bash against a stand-in pgbackrest that
// prints each argument it receives on a line of its own.
class ShellWordsTest : public EngineFixture {
 protected:
  void SetUp() override {
    // The base must run first: it assigns the whole environment map and would wipe out the two
    // values set below.
    EngineFixture::SetUp();
    // The blank and the apostrophe in the path make the source command itself part of the quoting
    // test.
    vthome_ = dir_ + "/vt home's";
    ASSERT_EQ(mkdir(vthome_.c_str(), 0755), 0);
    // Every command sources this file first, so the function defined here takes the place of a
    // pgbackrest program on the PATH.
    std::ofstream(vthome_ + "/vantari_path.sh") << "pgbackrest() { printf '%s\\n' \"$@\"; }\n";
    environment_["VTHOME"] = vthome_;
    // This directory is not created, because only its name has to arrive in the --config argument.
    environment_["SAVR_HOME"] = dir_ + "/savr home";
  }
  std::vector<std::string> Arguments(const std::string& text) {
    PosixProcessRunner real;
    ProcessOutcome outcome = real.Run({{"bash", "-c", text}, std::nullopt});
    EXPECT_TRUE(outcome.error.ok()) << outcome.stderr_text;
    std::vector<std::string> words;
    std::istringstream lines(outcome.stdout_text);
    // One line is one argument only while no value contains a line break; a test value with one
    // would be split in two here.
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    return words;
  }
  // The value that follows the option in the arguments.
  std::string After(const std::vector<std::string>& words, const std::string& option) {
    // The bound i + 1 < size() covers an empty list and an option that stands last without a
    // value. The first occurrence wins.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == option) return words[i + 1];
    }
    // Returning a text rather than failing here lets the caller's comparison print which option
    // was absent.
    return "<" + option + " missing>";
  }
  std::string vthome_;
};

TEST_F(ShellWordsTest, ValuesWithBlanksAndQuotesArriveAsOneWord) {
  const std::string data_dir = "/data/it's a \"dir\"";
  // The command substitution would run if the label reached bash bare or within double quotes; the
  // last check of this test looks for the file it would create.
  const std::string label = "20240131-101500F $(touch /tmp/savr-injected)";
  const std::string point = "20240131-101800R_it's `mine`";
  std::vector<std::string> restore = Arguments(
      RestoreSegmentCommand(2, data_dir, label, point, "3", Version(7, 3, 1), {{"repo1-path", "/repo with blank"}}));
  EXPECT_EQ(After(restore, "--config"), dir_ + "/savr home/configs/pgbackrest-seg2.conf");
  EXPECT_EQ(After(restore, "--pg1-path"), data_dir);
  EXPECT_EQ(After(restore, "--set"), label);
  EXPECT_EQ(After(restore, "--target"), point);
  EXPECT_EQ(After(restore, "--repo1-path"), "/repo with blank");
  EXPECT_EQ(After(restore, "--recovery-option"), "recovery_target_timeline=3");

  // The same label goes through the backup builder in its major 6 form, with an option value that
  // contains a blank.
  std::vector<std::string> backup =
      Arguments(BackupSegmentCommand("full", label, 6000, data_dir, 2, {{"buffer-size", "1 MiB"}}, Version(6, 27, 1)));
  EXPECT_EQ(After(backup, "--backup-label"), label);
  EXPECT_EQ(After(backup, "--buffer-size"), "1 MiB");
  EXPECT_EQ(After(Arguments(ExpireCommand(0, label, Version(7, 3, 1))), "--set"), label);
  // The path is joined from a fixed part, the label and the point name, and all of it has to
  // arrive as a single word after repo-put.
  EXPECT_EQ(After(Arguments(ArchiveRestorePointMetadataFileCommand(label, point)), "repo-put"),
            "savr/restore-points/" + label + "/" + point);
  EXPECT_EQ(After(Arguments(RepoLsCommand(-1, "savr/restore-points/" + point, "")), "repo-ls"),
            "savr/restore-points/" + point);
  // A file of this name left in /tmp by something else would also fail this check.
  EXPECT_NE(access("/tmp/savr-injected", F_OK), 0);
}

TEST_F(ShellWordsTest, NameFilterIsOneExactAnchoredPattern) {
  std::vector<std::string> words = Arguments(
      RepoLsCommand(-1, "savr/restore-points", "--recurse " + ExactNameFilterOption("20240131-101800R_a.b (x)$")));
  const std::string pattern = After(words, "--filter");
  // The slash in front and the $ behind tie the pattern to a whole last path component; the dot,
  // the parentheses and the name's own $ are escaped to stand for themselves.
  EXPECT_EQ(pattern, "(/20240131-101800R_a\\.b \\(x\\)\\$)$");
  // The engine reads it as a POSIX extended expression, as grep -E does.
  std::vector<std::string> matched = Arguments(
      "printf '%s\\n' L/20240131-101800R_a.b L/20240131-101800R_a.b' (x)$' L/20240131-101800R_a.b' (x)$x' "
      "L/x20240131-101800R_a.b' (x)$' L/20240131-101800R_aXb' (x)$' | grep -E -- " +
      ShellWord(pattern));
  // Only the second of the five names may pass. The first lacks the ending, the third has an extra
  // x at the end, the fourth an x after the slash, and the fifth an X where the dot belongs.
  EXPECT_EQ(matched, std::vector<std::string>{"L/20240131-101800R_a.b (x)$"});
}

}  // namespace
}  // namespace savr::pgbackrest
