#include "cluster/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cluster/shell_command.h"

namespace savr::cluster {
namespace {

ShellCommand Bash(int content, const std::string& script) {
  return NewShellCommand(ScopeIncludeCoordinator, content, "", {"bash", "-c", script});
}

TEST(VTDBExecutorTest, FailuresInGenerationOrder) {
  // The fourth and ninth fail; the ninth ends first, the fourth last.
  std::vector<ShellCommand> commands;
  for (int i = 0; i < 10; ++i) {
    std::string script = i == 3   ? "sleep 0.5; echo four >&2; exit 4"
                         : i == 8 ? "exit 9"
                                  : "sleep 0.2; echo " + std::to_string(i);
    commands.push_back(Bash(i, script));
  }
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeIncludeCoordinator, commands);
  EXPECT_EQ(output.Scope, ScopeIncludeCoordinator);
  EXPECT_EQ(output.NumErrors, 2);
  EXPECT_EQ(output.FailedCommands, (std::vector<size_t>{3, 8}));
  EXPECT_EQ(output.FailedCommand(0).Error.Message(), "exit status 4");
  EXPECT_EQ(output.FailedCommand(0).Stderr, "four\n");
  EXPECT_EQ(output.FailedCommand(1).Error.Message(), "exit status 9");
  ASSERT_EQ(output.Commands.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(output.Commands[i].Completed());
    EXPECT_TRUE(commands[i].Completed());  // the caller's list holds the results too
    if (i != 3 && i != 8) {
      EXPECT_EQ(output.Commands[i].Stdout, std::to_string(i) + "\n");
    }
  }
}

TEST(VTDBExecutorTest, CommandThatCannotStartIsAFailedCommand) {
  std::vector<ShellCommand> commands = {
      NewShellCommand(ScopeOnSegments, 0, "", {"no-such-program-savr", "x"}), Bash(1, "true")};
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  EXPECT_EQ(output.NumErrors, 1);
  EXPECT_EQ(output.FailedCommands, std::vector<size_t>{0});
  EXPECT_TRUE(output.Commands[0].Completed());
  EXPECT_EQ(output.Commands[0].Stdout, "");
  EXPECT_FALSE(output.Commands[0].Error.Message().empty());
}

TEST(VTDBExecutorTest, LargeOutputsOnBothStreamsOfManyCommands) {
  std::vector<ShellCommand> commands;
  for (int i = 0; i < 8; ++i) {
    commands.push_back(Bash(i, "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2"));
  }
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  EXPECT_EQ(output.NumErrors, 0);
  for (const ShellCommand& c : output.Commands) {
    EXPECT_EQ(c.Stdout, std::string(3000000, 'o'));
    EXPECT_EQ(c.Stderr, std::string(2000000, 'e'));
  }
}

TEST(VTDBExecutorTest, PollerSeesEveryEntryWhole) {
  // Entries end at different times with large outputs; a poller on another
  // thread checks each entry as soon as it reports completion.
  const int count = 24;
  std::vector<ShellCommand> commands;
  for (int i = 0; i < count; ++i) {
    commands.push_back(Bash(i, "sleep 0." + std::to_string(i % 6) + "; head -c " + std::to_string(100000 * (i + 1)) +
                                   " /dev/zero | tr '\\0' x; echo e" + std::to_string(i) + " >&2; exit " +
                                   std::to_string(i % 2)));
  }
  std::atomic<bool> running{true};
  std::atomic<int> whole{0};
  std::atomic<int> broken{0};
  std::thread poller([&] {
    std::vector<bool> seen(count, false);
    while (running.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < count; ++i) {
        if (seen[i] || !commands[i].Completed()) continue;
        seen[i] = true;
        bool ok = commands[i].Stdout.size() == static_cast<size_t>(100000 * (i + 1)) &&
                  commands[i].Stderr == "e" + std::to_string(i) + "\n" && bool(commands[i].Error) == (i % 2 == 1);
        (ok ? whole : broken)++;
      }
    }
  });
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  running = false;
  poller.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(whole.load(), 0);
  EXPECT_EQ(output.NumErrors, count / 2);
}

TEST(VTDBExecutorTest, LocalCommandCombinesStreams) {
  LocalOutput got = VTDBExecutor().ExecuteLocalCommand("echo one; echo two >&2; echo three; exit 2");
  EXPECT_EQ(got.Output, "one\ntwo\nthree\n");
  EXPECT_EQ(got.Error.Message(), "exit status 2");
  got = VTDBExecutor().ExecuteLocalCommand("echo fine");
  EXPECT_EQ(got.Output, "fine\n");
  EXPECT_TRUE(got.Error.ok());
}

TEST(VTDBExecutorTest, LocalCommandTakesInputAndCanKeepOutputAlone) {
  LocalOutput got = VTDBExecutor().ExecuteLocal({"cat; echo warning >&2", "data\n", true});
  EXPECT_EQ(got.Output, "data\n") << "standard error must not reach data output";
  EXPECT_TRUE(got.Error.ok());
  got = VTDBExecutor().ExecuteLocal({"cat; echo warning >&2", "data\n", false});
  EXPECT_EQ(got.Output, "data\nwarning\n");
}

}  // namespace
}  // namespace savr::cluster
