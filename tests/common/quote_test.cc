/*
 * Checks the quoting helpers by exact output, and ShellWord also by sending its result through a
 * real bash, where any quoting mistake changes what the program receives.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

#include "common/process.h"

namespace savr {
namespace {

TEST(ShellWordTest, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(ShellWord("/data/primary/vtseg0"), "/data/primary/vtseg0");
  EXPECT_EQ(ShellWord("20240131-101010F_20240131-111111I"), "20240131-101010F_20240131-111111I");
  EXPECT_EQ(ShellWord("a=b:%c"), "a=b:%c");
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ShellWord("two words"), "'two words'");
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
}

// The quoted word must reach a program as exactly one argument, unchanged.
TEST(ShellWordTest, ArrivesAsOneWordThroughBash) {
  const std::string values[] = {"two words", "it's", "\"dq\" and 'sq'", "$(touch /tmp/x) `id` ;|&", "*", ""};
  for (const std::string& value : values) {
    // The format is reused for each argument, so an unquoted "two words" would print "two|words|"
    // rather than "two words|". $# is 0 because nothing follows the -c text.
    ProcessOutcome out =
        PosixProcessRunner().Run({{"bash", "-c", "printf '%s|' " + ShellWord(value) + "; echo $#"}, {}});
    ASSERT_TRUE(out.error.ok()) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, value + "|0\n");
  }
}

TEST(SqlLiteralTest, DoublesQuotes) {
  EXPECT_EQ(SqlLiteral("plain"), "'plain'");
  EXPECT_EQ(SqlLiteral("O'Brien"), "'O''Brien'");
  EXPECT_EQ(SqlLiteral("''"), "''''''");
}

}  // namespace
}  // namespace savr
