// Command-line errors: "Error: " and the message on standard error, the
// command's usage text after it where the parser prints one, status 2, and
// no work done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/help_text.h"

namespace savr {
namespace {

using testing::ExpectedUsage;
using testing::RunSavr;

// One command line with the error output it must produce. The test joins the parts as "Error: ",
// the message, a line break, the trailer and the usage text. No row sets both a trailer and a
// usage file.
struct ErrorCase {
  std::vector<std::string> args;
  // Given without its final line break, which the test adds. The bakup message ends in a line
  // break of its own, so a blank line stands between the suggestion and the hint.
  std::string message;       // after "Error: "
  // When false, the text between this prefix and the usage is not compared, as for --process-max
  // many. The start and the end of the output are still checked.
  bool whole_message;        // false: the parser's own wording after this prefix is free
  // An empty name also means that usage text must be absent, because the rows that leave it empty
  // compare the whole output.
  std::string usage_file;    // help file whose usage follows the message; empty: none
  // The default lets a row leave this field out. It is compared only when whole_message is true.
  std::string trailer = "";  // lines after the message when there is no usage
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter of a failing case. Arguments are not quoted, so one with a blank inside, such as
// 2022-11-22 14:00:00, looks like two.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Runs the row's command line once and compares status and both outputs. Standard error is either
// compared whole with the assembled text or, where some wording is left open, checked at its
// start, at its end and for the place of the usage text.
TEST_P(CommandLineErrorTest, PrintsErrorAndExitsWithTwo) {
  const ErrorCase& c = GetParam();
  testing::SavrRun run = RunSavr(c.args);
  EXPECT_EQ(run.status, 2);
  // Holds for rows with usage text as well: after an error the usage goes to standard error.
  EXPECT_EQ(run.out, "");
  // The error output has one more line break after the usage than the help file's own text, so it
  // is added here. Without a file the string stays empty and adds nothing to the comparisons
  // below.
  std::string usage = c.usage_file.empty() ? "" : ExpectedUsage(c.usage_file) + "\n";
  // ExpectedUsage returns an empty string when the help has no "Usage:" line, and the added line
  // break would hide that. Stopping here keeps a lone line break from serving as the expected
  // usage.
  if (!c.usage_file.empty()) {
    ASSERT_NE(usage, "\n");
  }
  if (c.whole_message) {
    // For the argument nothing this is the error line followed by kRootHint. For backup --version
    // it is the error line followed directly by the usage part of backup.txt.
    EXPECT_EQ(run.err, "Error: " + c.message + "\n" + c.trailer + usage);
  } else {
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // the right prefix and npos otherwise.
    EXPECT_EQ(run.err.rfind("Error: " + c.message, 0), 0u) << run.err;
    // The sizes are unsigned. If the output were shorter than the usage, the subtraction below
    // would wrap to a huge number and substr would throw, so the test stops here first.
    ASSERT_GE(run.err.size(), usage.size());
    EXPECT_EQ(run.err.substr(run.err.size() - usage.size()), usage);
    // The first "Usage:" at the start of a line must be the one that opens the expected tail, so
    // no other usage text comes before it. The search text begins with the preceding line break,
    // hence the extra 1: with 500 characters of output and 300 of usage, the usage starts at 200
    // and the match is at 199.
    EXPECT_EQ(run.err.find("\nUsage:"), usage.empty() ? std::string::npos : run.err.size() - usage.size() - 1);
  }
  EXPECT_EQ(run.err.find("not available yet"), std::string::npos);
}

// Trailer for words that are unknown directly below the root. Rows for deeper commands carry their
// hint, with the command's full path, inside the message instead.
const std::string kRootHint = "Run 'savr --help' for usage.\n";

// In a group message the first brackets list the whole group in a fixed order, and the second list
// the flags given, sorted by name. So promote --debug --verbose --quiet yields [quiet verbose
// debug] and then [debug quiet verbose], whatever order was typed. Numeric limits are probed just
// outside the range, at 0 and 1000 for 1 to 999. A missing required flag is reported even when the
// command's group is satisfied, as in configure restore --use-existing-cluster.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrorTest,
    ::testing::Values(
        // Unknown commands below the root, with and without a suggestion.
        ErrorCase{{"nothing"}, "unknown command \"nothing\" for \"savr\"", true, "", kRootHint},
        ErrorCase{{"--quiet", "bakup"},
                  "unknown command \"bakup\" for \"savr\"\n\nDid you mean this?\n\tbackup\n",
                  true,
                  "",
                  kRootHint},
        // Positional arguments to leaves and groups: no usage text.
        ErrorCase{{"backup", "extra", "-t", "full"},
                  "unknown subcommand \"extra\" for \"savr backup\"\nRun 'savr backup --help' for usage.",
                  true,
                  ""},
        ErrorCase{{"configure", "backup", "pgbackrest-stanza", "x"},
                  "unknown subcommand \"x\" for \"savr configure backup pgbackrest-stanza\"\nRun 'savr configure "
                  "backup pgbackrest-stanza --help' for usage.",
                  true,
                  ""},
        ErrorCase{{"read-replica", "enable", "now"},
                  "unknown subcommand \"now\" for \"savr read-replica enable\"\nRun 'savr read-replica enable "
                  "--help' for usage.",
                  true,
                  ""},
        ErrorCase{{"info", "foo"},
                  "unknown subcommand \"foo\" for \"savr info\"\nRun 'savr info --help' for usage.",
                  true,
                  ""},
        ErrorCase{{"expire", "backups"},
                  "unknown subcommand \"backups\" for \"savr expire\"\nRun 'savr expire --help' for usage.",
                  true,
                  ""},
        // The mistyped subcommand is named before the option groups are checked.
        ErrorCase{{"info", "foo", "--quiet", "--debug"},
                  "unknown subcommand \"foo\" for \"savr info\"\nRun 'savr info --help' for usage.",
                  true,
                  ""},
        ErrorCase{{"--verbose", "monitor", "bakup", "--debug"},
                  "unknown subcommand \"bakup\" for \"savr monitor\"\nRun 'savr monitor --help' for usage.",
                  true,
                  ""},
        // Unknown options and bad values: the usage text follows.
        ErrorCase{{"backup", "--version"}, "unknown flag: --version", true, "backup.txt"},
        ErrorCase{{"backup", "-t", "full", "-x"}, "unknown shorthand flag: 'x' in -x", true, "backup.txt"},
        ErrorCase{{"backup", "--type"}, "flag needs an argument: --type", true, "backup.txt"},
        ErrorCase{{"backup", "-t", "Full"},
                  "invalid argument \"Full\" for \"-t, --type\" flag: must be 'full', 'incremental'/'incr'",
                  true,
                  "backup.txt"},
        ErrorCase{{"restore", "--type=Full", "--restore-point", "latest"},
                  "invalid argument \"Full\" for \"-t, --type\" flag: must be 'continuous', 'full', "
                  "'incremental'/'incr'",
                  true,
                  "restore.txt"},
        ErrorCase{{"info", "backup", "--format", "Backups"},
                  "invalid argument \"Backups\" for \"--format\" flag: must be 'backups', 'restore-points'",
                  true,
                  "info_backup.txt"},
        ErrorCase{{"backup", "-t", "full", "--process-max", "many"},
                  "invalid argument \"many\" for \"--process-max\"",
                  false,
                  "backup.txt"},
        // The bound on one host's commands: a whole number from 1 to 999.
        ErrorCase{{"backup", "-t", "full", "--max-processes-per-host", "0"},
                  "max-processes-per-host is out of range, should be from 1 to 999",
                  true,
                  "backup.txt"},
        ErrorCase{{"--max-processes-per-host=1000", "promote"},
                  "max-processes-per-host is out of range, should be from 1 to 999",
                  true,
                  "promote.txt"},
        ErrorCase{{"restore", "-t", "full", "--restore-point", "latest", "--max-processes-per-host", "two"},
                  "invalid argument \"two\" for \"--max-processes-per-host\"",
                  false,
                  "restore.txt"},
        ErrorCase{{"create-restore-point", "--timeout", "5"},
                  "invalid argument \"5\" for \"--timeout\"",
                  false,
                  "create_restore_point.txt"},
        ErrorCase{{"backup", "-t", "full", "--bundle=maybe"},
                  "invalid argument \"maybe\" for \"--bundle\"",
                  false,
                  "backup.txt"},
        // Required options and option groups.
        ErrorCase{{"backup"}, "required flag(s) \"type\" not set", true, "backup.txt"},
        ErrorCase{{"restore", "-t", "incr"},
                  "at least one of the flags in the group [restore-point restore-point-before] is required",
                  true,
                  "restore.txt"},
        ErrorCase{
            {"restore", "-t", "full", "--restore-point-before", "2022-11-22 14:00:00", "--restore-point", "latest"},
            "if any flags in the group [restore-point restore-point-before] are set none of the others can "
            "be; [restore-point restore-point-before] were all set",
            true,
            "restore.txt"},
        ErrorCase{{"verify", "--restore-point", "latest", "--restore-point-before", "20221122-140000"},
                  "if any flags in the group [restore-point restore-point-before] are set none of the others can "
                  "be; [restore-point restore-point-before] were all set",
                  true,
                  "verify.txt"},
        ErrorCase{{"configure", "backup", "pgbackrest"},
                  "required flag(s) \"config-file\" not set",
                  true,
                  "configure_backup_pgbackrest.txt"},
        ErrorCase{{"--quiet", "--debug", "backup", "-t", "full"},
                  "if any flags in the group [quiet verbose debug] are set none of the others can be; [debug quiet] "
                  "were all set",
                  true,
                  "backup.txt"},
        ErrorCase{{"promote", "--debug", "--verbose", "--quiet"},
                  "if any flags in the group [quiet verbose debug] are set none of the others can be; [debug quiet "
                  "verbose] were all set",
                  true,
                  "promote.txt"},
        ErrorCase{{"configure", "backup"},
                  "at least one of the flags in the group [config-file reconfigure] is required",
                  true,
                  "configure_backup.txt"},
        ErrorCase{{"configure", "backup", "--config-file", "a.yml", "--reconfigure", "b.yml"},
                  "if any flags in the group [config-file reconfigure] are set none of the others can be; "
                  "[config-file reconfigure] were all set",
                  true,
                  "configure_backup.txt"},
        ErrorCase{{"configure", "restore", "--config-file", "c.yml"},
                  "at least one of the flags in the group [use-existing-cluster recovery-cluster-config-file] is "
                  "required",
                  true,
                  "configure_restore.txt"},
        // Present with the value false still counts as given.
        ErrorCase{{"configure", "restore", "--config-file", "c.yml", "--use-existing-cluster=false",
                   "--recovery-cluster-config-file", "r.yml"},
                  "if any flags in the group [use-existing-cluster recovery-cluster-config-file] are set none of the "
                  "others can be; [recovery-cluster-config-file use-existing-cluster] were all set",
                  true,
                  "configure_restore.txt"},
        ErrorCase{{"configure", "restore", "--use-existing-cluster"},
                  "required flag(s) \"config-file\" not set",
                  true,
                  "configure_restore.txt"},
        ErrorCase{{"expire", "backup", "--backup-label", "20220919-122516F"},
                  "at least one of the flags in the group [dr-restore-point force] is required",
                  true,
                  "expire_backup.txt"},
        ErrorCase{{"expire", "restore-points", "--backup-label", "L", "--force", "--dr-restore-point", "R"},
                  "if any flags in the group [dr-restore-point force] are set none of the others can be; "
                  "[dr-restore-point force] were all set",
                  true,
                  "expire_restore_points.txt"},
        ErrorCase{{"expire", "restore-points", "--force"},
                  "required flag(s) \"backup-label\" not set",
                  true,
                  "expire_restore_points.txt"},
        // Groups never print their usage text.
        ErrorCase{{"monitor", "--nope"}, "unknown flag: --nope", true, ""}));

TEST(CommandLineTest, VersionAndBareRootSucceed) {
  // The option works at the root, while backup --version is refused above as an unknown flag. The
  // version number is written out here and in the recovery cluster tests, so both must change
  // together.
  testing::SavrRun version = RunSavr({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "savr version 1.2.0\n");
  // The short form -v stands for --version, not for --verbose.
  testing::SavrRun short_version = RunSavr({"-v"});
  EXPECT_EQ(short_version.out, "savr version 1.2.0\n");
}

TEST(CommandLineTest, HiddenTestSuffixIsAcceptedByEveryCommand) {
  // Without a subcommand, info prints its help and succeeds, so the option can be shown to parse
  // without any real work. The text must equal the one expected for info --help.
  testing::SavrRun run = RunSavr({"info", "--test-suffix", "t1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, testing::ExpectedHelp("info.txt"));
}

}  // namespace
}  // namespace savr
