// Every command's help, byte for byte, against the expected texts in help/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/help_text.h"

namespace savr {
namespace {

using testing::ExpectedHelp;
using testing::RunSavr;

struct HelpCase {
  std::vector<std::string> args;
  std::string expected_file;
};

void PrintTo(const HelpCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsTheExpectedTextOnStandardOutput) {
  const HelpCase& c = GetParam();
  std::string expected = ExpectedHelp(c.expected_file);
  // Stops with the file's name when there is no text to compare, before the command is run.
  ASSERT_FALSE(expected.empty()) << c.expected_file;
  testing::SavrRun run = RunSavr(c.args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

// Joins two parts: lines written by hand for the different ways to ask for help, then a --help
// line for each command path in the list.
std::vector<HelpCase> Cases() {
  std::vector<HelpCase> cases = {
      {{}, "savr.txt"},
      {{"--help"}, "savr.txt"},
      {{"-h"}, "savr.txt"},
      {{"help"}, "savr.txt"},
      {{"configure"}, "configure.txt"},
      {{"help", "restore"}, "restore.txt"},
      {{"expire", "backup", "-h"}, "expire_backup.txt"},
      // Help wins over everything else on the line.
      {{"backup", "extra", "--quiet", "--debug", "--help"}, "backup.txt"},
  };
  // A new command is covered by adding its path here and a help file named after it.
  const std::vector<std::vector<std::string>> commands = {
      {"configure"},
      {"configure", "backup"},
      {"configure", "backup", "pgbackrest"},
      {"configure", "backup", "pgbackrest-stanza"},
      {"configure", "backup", "vtdb-gucs"},
      {"configure", "restore"},
      {"configure", "validate"},
      {"backup"},
      {"restore"},
      {"read-replica"},
      {"read-replica", "enable"},
      {"read-replica", "disable"},
      {"promote"},
      {"create-restore-point"},
      {"info"},
      {"info", "backup"},
      {"info", "restore"},
      {"verify"},
      {"expire"},
      {"expire", "backup"},
      {"expire", "restore-points"},
      {"monitor"},
      {"monitor", "backup"},
  };
  for (const auto& words : commands) {
    std::string file;
    // Words are joined with underscores and hyphens then become underscores, so configure, backup,
    // vtdb-gucs gives configure_backup_vtdb_gucs.txt.
    for (const std::string& word : words) file += (file.empty() ? "" : "_") + word;
    for (char& c : file) c = c == '-' ? '_' : c;
    std::vector<std::string> args = words;
    args.push_back("--help");
    cases.push_back({args, file + ".txt"});
  }
  return cases;
}

// Test names must be unique and not empty. The leading index ensures both: the case without
// arguments is named 0, and --help at index 1 becomes 1__help_.
std::string CaseName(const ::testing::TestParamInfo<HelpCase>& info) {
  std::string name = std::to_string(info.index);
  for (const std::string& arg : info.param.args) {
    // The cast is needed because isalnum is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllCommands, HelpTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace savr
