/*
 * Checks the path from command-line words to an exit status on a small command tree.
 * ParseCommandLine finds the subcommand, reads its own and inherited options, checks the option
 * groups and returns an Invocation or an error. Execute does the same and then calls the command's
 * pre_run and run, printing errors to the second stream. Tests may still add groups or hooks to
 * the tree before parsing, since each one gets its own fixture.
 */
#include "shell/cli/execute.h"
#include "support/read_stream.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace savr::cli {
namespace {

using std::chrono::seconds;

// A root with a persistent switch and one leaf with every kind of option.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() : root_("tool", "A tool") {
    // Persistent options are inherited by subcommands, which is why "run" accepts --quiet and -h
    // without declaring them.
    root_.AddBool("quiet", "Be quiet.").Persistent();
    root_.AddBool("help", "Show help.").Shorthand('h').Persistent();
    Command& leaf = root_.AddCommand("run", "Runs");
    // Each inner list is one choice, its main name first and its aliases after it. An alias is
    // read back as the main name, so "incr" gives "incremental", and an omitted option gives the
    // first choice, "full".
    leaf.AddEnum("type", "type", {{"full"}, {"incremental", "incr"}}, "Type.").Shorthand('t');
    leaf.AddString("name", "Name.");
    leaf.AddInt("count", "Count.");
    leaf.AddDuration("wait", "Wait.", seconds(30));
    leaf.AddBool("force", "Force.").Shorthand('f');
    // The handler records what it was given, so a test can tell whether it ran and with which
    // arguments. Its status 7 differs from the 2 that a pre-run error gives, so a passed-through
    // status can be recognised.
    leaf.run = [this](Invocation& invocation) -> Result<int> {
      positional_ = invocation.args;
      ran_ = true;
      return 7;
    };
  }

  Command root_;
  bool ran_ = false;
  std::vector<std::string> positional_;
};

// The words to parse and the values expected from them; type holds the main name of the choice
// even where the words use an alias.
struct ParseCase {
  std::vector<std::string> args;
  std::string type, name;
  int64_t count;
  Duration wait;
  bool force;
  std::vector<std::string> positional;
};

// GoogleTest finds this by argument-dependent lookup and prints the words in place of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

// ExecuteTest derives from the plain Test class, so the parameter support has to be mixed in
// through WithParamInterface.
class ParseTest : public ExecuteTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, ReadsEveryOptionForm) {
  const ParseCase& c = GetParam();
  Result<Invocation> parsed = ParseCommandLine(root_, c.args);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  const ParsedOptions& options = parsed->options;
  EXPECT_EQ(options.CommandPath(), "tool run");
  EXPECT_EQ(options.GetString("type"), c.type);
  EXPECT_EQ(options.GetString("name"), c.name);
  EXPECT_EQ(options.GetInt("count"), c.count);
  EXPECT_EQ(options.GetDuration("wait"), c.wait);
  EXPECT_EQ(options.GetBool("force"), c.force);
  EXPECT_EQ(parsed->args, c.positional);
}

// A value may follow as the next word, even one with a leading dash such as -3 or -dash, after an
// equals sign, or straight after a shorthand as in -tincremental. In "-ft=full" the switch f is
// set and t takes "full"; the later --force=false then wins, so force ends as false. After "--"
// the words are positional, so "--count 5" leaves count at 0. The wait of 1m30s is 60 + 30 = 90
// seconds.
INSTANTIATE_TEST_SUITE_P(Forms, ParseTest,
                         ::testing::Values(ParseCase{{"run"}, "full", "", 0, seconds(30), false, {}},
                                           ParseCase{{"run", "--type", "incr", "--name=a b", "--count", "-3", "--wait",
                                                      "1m30s", "--force"},
                                                     "incremental",
                                                     "a b",
                                                     -3,
                                                     seconds(90),
                                                     true,
                                                     {}},
                                           ParseCase{{"--quiet", "run", "-tincremental", "-f", "x", "--name", "-dash"},
                                                     "incremental",
                                                     "-dash",
                                                     0,
                                                     seconds(30),
                                                     true,
                                                     {"x"}},
                                           ParseCase{{"run", "-ft=full", "--force=false", "--", "--count", "5"},
                                                     "full",
                                                     "",
                                                     0,
                                                     seconds(30),
                                                     false,
                                                     {"--count", "5"}}));

TEST_F(ExecuteTest, ChangedTellsGivenFromDefault) {
  // The value given equals the default, so only Changed can show that the user wrote it.
  Result<Invocation> parsed = ParseCommandLine(root_, {"run", "--force=false"});
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->options.Changed("force"));
  EXPECT_FALSE(parsed->options.Changed("name"));
  EXPECT_FALSE(parsed->options.Changed("quiet"));
}

TEST_F(ExecuteTest, AskingForAnUndeclaredOptionOrTheWrongKindThrows) {
  Result<Invocation> parsed = ParseCommandLine(root_, {"run"});
  ASSERT_TRUE(parsed.ok());
  // Asking for an undeclared name or the wrong kind is a mistake in the program, not in the user's
  // input, so it throws where bad input returns an error.
  EXPECT_THROW(parsed->options.GetString("nope"), std::logic_error);
  EXPECT_THROW(parsed->options.GetBool("count"), std::logic_error);
}

struct RejectCase {
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

class RejectTest : public ExecuteTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, ExplainsTheFault) {
  Result<Invocation> parsed = ParseCommandLine(root_, GetParam().args);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(), GetParam().message);
}

// The messages are compared in full. In "-fz" the f is accepted and the z is reported with its
// whole word. 1.5 is no integer at all, whereas the twenty nines are well formed but exceed the
// 64-bit maximum, which has 19 digits. Choices are case-sensitive, so "Full" is refused, and the
// message lists the aliases next to their main names.
INSTANTIATE_TEST_SUITE_P(
    Faults, RejectTest,
    ::testing::Values(
        RejectCase{{"runn"}, "unknown command \"runn\" for \"tool\"\n\nDid you mean this?\n\trun\n"},
        RejectCase{{"run", "--colour"}, "unknown flag: --colour"},
        RejectCase{{"run", "-fz"}, "unknown shorthand flag: 'z' in -fz"},
        RejectCase{{"run", "--name"}, "flag needs an argument: --name"},
        RejectCase{{"run", "-t"}, "flag needs an argument: 't' in -t"},
        RejectCase{{"run", "---name"}, "bad flag syntax: ---name"},
        RejectCase{{"run", "--count", "1.5"},
                   "invalid argument \"1.5\" for \"--count\" flag: parsing \"1.5\": invalid syntax"},
        RejectCase{{"run", "--count", "99999999999999999999"},
                   "invalid argument \"99999999999999999999\" for \"--count\" flag: parsing \"99999999999999999999\": "
                   "value out of range"},
        RejectCase{{"run", "-t", "Full"},
                   "invalid argument \"Full\" for \"-t, --type\" flag: must be 'full', "
                   "'incremental'/'incr'"}));

TEST_F(ExecuteTest, GroupsAreCheckedInTheOrderOfTheirNames) {
  Command& leaf = *root_.FindSubcommand("run");
  leaf.MarkOneRequired({"name", "count"});
  leaf.MarkMutuallyExclusive({"name", "count"});
  root_.MarkMutuallyExclusive({"quiet", "help"});
  EXPECT_EQ(ParseCommandLine(root_, {"run"}).error().Message(),
            "at least one of the flags in the group [name count] is required");
  // This line breaks both exclusive groups, and "name count" is reported because it sorts before
  // "quiet help". A group is shown in the order it was declared, but the options that were set are
  // listed alphabetically.
  EXPECT_EQ(ParseCommandLine(root_, {"run", "--quiet", "--count=1", "--name=x", "-h"}).error().Message(),
            "if any flags in the group [name count] are set none of the others can be; [count name] were all set");
  // Without --name the first group is satisfied, so the fault in the second one comes to light; -h
  // counts as help.
  EXPECT_EQ(ParseCommandLine(root_, {"run", "--quiet", "--count=1", "-h"}).error().Message(),
            "if any flags in the group [quiet help] are set none of the others can be; [help quiet] were all set");
}

TEST_F(ExecuteTest, GroupsOfOptionsASubcommandDoesNotInheritDoNotApplyToIt) {
  Command& leaf = *root_.FindSubcommand("run");
  leaf.MarkOneRequired({"name", "count"});
  Command& stage = leaf.AddCommand("stage", "A stage below the leaf");
  // This option shares a name with one in the parent's group but is a separate option. The
  // parent's name and count are not persistent, so the requirement to give one of them must not
  // reach "stage".
  stage.AddString("name", "Its own name.");
  EXPECT_TRUE(ParseCommandLine(root_, {"run", "stage"}).ok());
}

TEST_F(ExecuteTest, RunsTheStepsAndReturnsTheRunStatus) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // The words after "run" that are no options reach the handler in order, and its status comes
  // back unchanged.
  EXPECT_EQ(Execute(root_, {"run", "a", "b"}, out, err), 7);
  EXPECT_TRUE(ran_);
  EXPECT_EQ(positional_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(savr::testing::ReadStream(err), "");
  std::fclose(out);
  std::fclose(err);
}

TEST_F(ExecuteTest, PreRunErrorStopsBeforeTheRunAndSilencedUsageIsLeftOut) {
  Command& leaf = *root_.FindSubcommand("run");
  leaf.usage = "Usage:\n  tool run [options]\n";
  leaf.pre_run = [](Invocation& invocation) -> Error {
    // The hook can set silence_usage on the command before it fails: one argument leaves it false
    // and two make it true. An Error without content means success.
    invocation.command.silence_usage = invocation.args.size() > 1;
    return invocation.args.empty() ? Error() : Error::New("no arguments please");
  };
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // A pre-run error gives status 2, and the handler with its 7 is not reached. The usage text
  // follows the error message, with one more line break after it.
  EXPECT_EQ(Execute(root_, {"run", "x"}, out, err), 2);
  EXPECT_EQ(savr::testing::ReadStream(err), "Error: no arguments please\nUsage:\n  tool run [options]\n\n");
  // A second stream keeps the text of this run apart from that of the first, which would otherwise
  // precede it.
  std::FILE* err2 = std::tmpfile();
  EXPECT_EQ(Execute(root_, {"run", "x", "y"}, out, err2), 2);
  EXPECT_EQ(savr::testing::ReadStream(err2), "Error: no arguments please\n");
  EXPECT_FALSE(ran_);
  // Neither run writes to the output stream; the error and the usage text both go to the error
  // stream.
  EXPECT_EQ(savr::testing::ReadStream(out), "");
  for (std::FILE* f : {out, err, err2}) std::fclose(f);
}

}  // namespace
}  // namespace savr::cli
