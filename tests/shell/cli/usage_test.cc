/*
 * Checks the help text built from command definitions, from a single option up to a whole page.
 * getFlagString renders one option and writeFlagToBuffer joins rendered options under a title.
 * GenerateCommandUsageTemplate and HelpText are checked on a small command tree, whose hidden
 * entries, inherited options and subcommands decide which parts appear. The expected texts are
 * exact, so spacing and order are part of what is checked.
 */
#include "shell/cli/usage.h"

#include <gtest/gtest.h>

#include "shell/cli/execute.h"

namespace savr::cli {
namespace {

// A shorthand of 0 means that the option has none, and the rendered line then starts with the long
// name.
struct FlagCase {
  OptionKind kind;
  char shorthand;
  std::string help;
  std::string expected;
};

// The expected text identifies a case in the test output better than the raw bytes of the struct.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.expected; }

class FlagStringTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagStringTest, RendersTwoLinesWithThePlaceholder) {
  const FlagCase& c = GetParam();
  Option option("name", c.kind, c.help);
  if (c.shorthand != 0) option.Shorthand(c.shorthand);
  // An enum takes its placeholder from the name given with its choices, here <mode>, not from its
  // kind.
  if (c.kind == OptionKind::kEnum) option.Choices("mode", {{"a"}});
  EXPECT_EQ(getFlagString(option), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlagStringTest,
    ::testing::Values(FlagCase{OptionKind::kString, 0, "Some text", "  --name <string>\n    Some text\n"},
                      FlagCase{OptionKind::kString, 0, "Path to `file` to read",
                               "  --name <file>\n    Path to file to read\n"},
                      FlagCase{OptionKind::kBool, 0, "A switch", "  --name\n    A switch\n"},
                      FlagCase{OptionKind::kBool, 'n', "A switch", "  -n, --name\n    A switch\n"},
                      FlagCase{OptionKind::kInt, 0, "Count", "  --name <int>\n    Count\n"},
                      FlagCase{OptionKind::kDuration, 0, "Wait", "  --name <duration>\n    Wait\n"},
                      FlagCase{OptionKind::kEnum, 't', "Pick one", "  -t, --name <mode>\n    Pick one\n"}));

TEST(WriteFlagToBufferTest, SeparatesOptionsByAnEmptyLineAndSkipsEmptySections) {
  std::string buffer;
  // An empty list must not even write the title, or a page would show a heading with nothing below
  // it.
  writeFlagToBuffer({}, buffer, "Required Options:");
  EXPECT_EQ(buffer, "");
  writeFlagToBuffer({"  --a\n    A\n", "  --b\n    B\n"}, buffer, "Optional Options:");
  EXPECT_EQ(buffer, "Optional Options:\n  --a\n    A\n\n  --b\n    B\n\n");
}

// A root with global options, a group whose only subcommand is hidden, and a
// group with a long subcommand name.
class UsageTest : public ::testing::Test {
 protected:
  UsageTest() : root_("tool", "A tool") {
    root_.AddBool("quiet", "Be quiet.").Persistent();
    // Not persistent, unlike quiet and help, so it shows up on the root's page and not on those of
    // the subcommands.
    root_.AddBool("version", "Show version.").Shorthand('v');
    root_.AddBool("help", "Show help.").Shorthand('h').Persistent();
    // Subcommands inherit this option, yet none of the expected pages may mention it.
    root_.AddString("secret", "Hidden.").Persistent().Hidden();
    Command& only_hidden = root_.AddCommand("stage", "Runs a stage");
    // Having a handler makes a command runnable, which gives its page the "[options]" line. The
    // root has no handler, so its page shows only "tool [command]".
    only_hidden.run = [](Invocation&) -> Result<int> { return 0; };
    only_hidden.AddString("input", "The `path` to read.").Required();
    only_hidden.AddInt("count", "How many.");
    Command& hidden_child = only_hidden.AddCommand("inner-step-that-is-long", "Hidden step");
    hidden_child.hidden = true;
    hidden_child.run = only_hidden.run;
    Command& group = root_.AddCommand("group", "Holds things");
    group.run = only_hidden.run;
    group.AddBool("own", "Own option of a group.");
    Command& leaf = group.AddCommand("a-very-long-leaf", "Leaf");
    leaf.run = only_hidden.run;
    // Added after the other subcommands, and lists keep the order of addition, so "help" comes
    // last on the root's page.
    AddHelpCommand(root_);
  }
  Command root_;
};

// Hidden subcommands count as none, so there is no command list and no "[command]" line. The
// required option comes first, then the command's own count, then the inherited quiet, with help
// at the end.
TEST_F(UsageTest, CommandWithOnlyHiddenSubcommandsListsAllItsOptions) {
  EXPECT_EQ(GenerateCommandUsageTemplate(*root_.FindSubcommand("stage")),
            "Usage:\n"
            "  tool stage [options]\n"
            "\n"
            "Required Options:\n"
            "  --input <path>\n"
            "    The path to read.\n"
            "\n"
            "Optional Options:\n"
            "  --count <int>\n"
            "    How many.\n"
            "\n"
            "  --quiet\n"
            "    Be quiet.\n"
            "\n"
            "  -h, --help\n"
            "    Show help.\n");
}

// With a visible subcommand the page leaves out both the group's own option and the inherited
// quiet. The subcommand's name has 16 characters and is followed by a single space.
TEST_F(UsageTest, GroupListsSubcommandsPaddedAndOnlyHelp) {
  EXPECT_EQ(GenerateCommandUsageTemplate(*root_.FindSubcommand("group")),
            "Usage:\n"
            "  tool group [options]\n"
            "  tool group [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-very-long-leaf Leaf\n"
            "\n"
            "Optional Options:\n"
            "  -h, --help\n"
            "    Show help.\n"
            "\n"
            "Use \"tool group [command] --help\" for more information about a command.\n");
}

// Names are filled up to at least 11 characters before the separating space: "stage" has 5
// characters and 7 spaces after it, "help" has 4 and 8. Counting the hidden name of 23 characters
// would push the descriptions much further right.
TEST_F(UsageTest, RootPadsToItsLongestSubcommandAndListsHelpLast) {
  // The hidden grandchild's long name counts only in its own parent's list.
  EXPECT_EQ(GenerateCommandUsageTemplate(root_),
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  stage       Runs a stage\n"
            "  group       Holds things\n"
            "  help        Help about any command\n"
            "\n"
            "Optional Options:\n"
            "  -v, --version\n"
            "    Show version.\n"
            "\n"
            "  -h, --help\n"
            "    Show help.\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

TEST_F(UsageTest, HelpTrimsTheDescriptionAndAddsTheExamples) {
  Command& stage = *root_.FindSubcommand("stage");
  stage.long_text = "\nRuns one stage.  \n\n";
  stage.example = "  tool stage --input x";
  std::string help = HelpText(stage);
  // The leading line break of the description is kept and its trailing blanks and line breaks are
  // cut. The expected start is 1 + 15 + 2 + 7 = 25 characters long, counting the line breaks.
  EXPECT_EQ(help.substr(0, 25), "\nRuns one stage.\n\nUsage:\n");
  std::string tail = "\n\nExamples:\n  tool stage --input x\n";
  // Comparing from the end shows that nothing follows the examples.
  EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
}

}  // namespace
}  // namespace savr::cli
