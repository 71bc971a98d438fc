/*
 * Runs real processes to check how an executor carries out a list of commands at once and hands
 * each its own output and error. Local commands go through bash; remote ones meet a small ssh
 * script, placed first in PATH, that runs them on this machine and logs each session. Results land
 * in the caller's list while a round is still running, so several tests watch Completed() from a
 * second thread, which must be told to stop and joined after the round. The interrupt flag, PATH,
 * TMPDIR and the per-host bound are shared by the process and are put back afterwards.
 */
#include "cluster/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "cluster/shell_command.h"
#include "common/interrupt.h"
#include "common/quote.h"
#include "common/system.h"

namespace savr::cluster {
namespace {

// The empty host and the bash argument list make this a local process.
ShellCommand Bash(int content, const std::string& script) {
  return NewShellCommand(ScopeIncludeCoordinator, content, "", {"bash", "-c", script});
}

TEST(VTDBExecutorTest, FailuresInGenerationOrder) {
  // The fourth and ninth fail; the ninth ends first, the fourth last.
  std::vector<ShellCommand> commands;
  for (int i = 0; i < 10; ++i) {
    // Index 8 exits at once, index 3 after half a second and the others after 0.2 seconds.
    // Completion order is thus the reverse of list order for the two failures, yet FailedCommands
    // must read {3, 8}.
    std::string script = i == 3   ? "sleep 0.5; echo four >&2; exit 4"
                         : i == 8 ? "exit 9"
                                  : "sleep 0.2; echo " + std::to_string(i);
    commands.push_back(Bash(i, script));
  }
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeIncludeCoordinator, commands);
  EXPECT_EQ(output.Scope, ScopeIncludeCoordinator);
  EXPECT_EQ(output.NumErrors, 2);
  EXPECT_EQ(output.FailedCommands, (std::vector<size_t>{3, 8}));
  // FailedCommand takes a position among the failures, not in the command list: FailedCommand(1)
  // is the command at index 8.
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
  // A program that cannot be found must not end the round. It is marked complete with an error and
  // no output, and the command after it still runs.
  std::vector<ShellCommand> commands = {NewShellCommand(ScopeOnSegments, 0, "", {"no-such-program-savr", "x"}),
                                        Bash(1, "true")};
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
    // Three million bytes on standard output, then two million on standard error, far beyond what
    // a pipe holds. Reading one stream to its end before the other would hang: the child would
    // block writing standard error while its standard output stayed open.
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
    // Size, text and status all follow from i. For i = 5 the command sleeps 0.5 seconds, prints
    // 600000 bytes, writes "e5" to standard error and exits with 1, so the poller can recompute
    // what a finished entry must hold.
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
        // Nothing else in an entry may be read until Completed() is true, because the executor's
        // threads may still be filling it. `seen` makes each entry count once, at its first
        // sighting.
        if (seen[i] || !commands[i].Completed()) continue;
        seen[i] = true;
        bool ok = commands[i].Stdout.size() == static_cast<size_t>(100000 * (i + 1)) &&
                  commands[i].Stderr == "e" + std::to_string(i) + "\n" && bool(commands[i].Error) == (i % 2 == 1);
        (ok ? whole : broken)++;
      }
    }
  });
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  // Cleared after the round so the poller's loop ends; the join comes before the counters are
  // judged.
  running = false;
  poller.join();
  EXPECT_EQ(broken.load(), 0);
  // Not compared with 24, because the poller may stop before it has looked at the last entries to
  // finish.
  EXPECT_GT(whole.load(), 0);
  // The odd half of the 24 indices exits with 1, so 12 failures are expected.
  EXPECT_EQ(output.NumErrors, count / 2);
}

// An `ssh` first in PATH that runs the remote command locally, as sshd would
// with the login shell, and records each session: "DESTINATION COMMAND".
// Hosts named "unreachable..." refuse the connection as ssh reports it; a
// host named "mute" ends every session at once without running anything; on
// a host named "notmp" the temporary directory is missing.
class RemoteSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "savr-sessions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream ssh(dir_ / "ssh");
    // The script drops each -o with its value, which leaves the destination in $1 and the command
    // in $2. "ssh -o StrictHostKeyChecking=no me@alpha cat" is logged as "me@alpha cat". The final
    // exec keeps standard input attached, so "bash -s" can read its script from there.
    ssh << "#!/bin/bash\n"
           "while [ \"$1\" = -o ]; do shift 2; done\n"
           "echo \"$1 $2\" >>"
        << ShellWord(SessionLog())
        << "\n"
           "case $1 in\n"
           "  *@unreachable*) echo \"ssh: connect to host ${1#*@} port 22: Connection refused\" >&2; exit 255;;\n"
           "  *@mute) exit 0;;\n"
           "  *@notmp) export TMPDIR=/nonexistent-savr-tmp;;\n"
           "esac\n"
           "exec bash -c \"$2\"\n";
    // Must be closed before it is used: the text has to be on disk, and Linux refuses to execute a
    // file that is still open for writing.
    ssh.close();
    std::filesystem::permissions(dir_ / "ssh", std::filesystem::perms::owner_all);
    // Copied into a string before PATH is changed, because the pointer from getenv may not survive
    // setenv. TearDown restores this value before the directory goes.
    path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  std::string SessionLog() const { return (dir_ / "sessions").string(); }
  // The sessions opened, each "DESTINATION COMMAND", in no particular order.
  std::multiset<std::string> Sessions() const {
    // Sessions log in whatever order they start, so order is given up, but duplicates are kept: a
    // second session with the same text would show.
    std::multiset<std::string> sessions;
    std::ifstream log(SessionLog());
    for (std::string line; std::getline(log, line);) sessions.insert(line);
    return sessions;
  }

  static ShellCommand Remote(int content, const std::string& host, const std::string& text) {
    ShellCommand command =
        NewShellCommand(ScopeIncludeCoordinator, content, "", ConstructSSHCommand(false, host, text));
    // NewShellCommand is given no host here, so the field is set by hand, as Cluster's own
    // generators also fill it.
    command.Command.host = host;
    return command;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(RemoteSessionsTest, OneSessionPerHostEachCommandItsOwnResult) {
  std::vector<ShellCommand> commands = {
      Remote(-1, "alpha", "echo coordinator"),
      Remote(0, "alpha", "echo zero; echo warn >&2"),
      Remote(1, "beta", "echo one"),
      Remote(2, "alpha", "echo two >&2; exit 4"),
      Remote(3, "alpha", "cat"),
      Bash(4, "echo local"),
  };
  // In a shared session standard input carries the script for "bash -s", so a command with input
  // of its own cannot join it. It gets a separate session, logged as "cat".
  commands[4].Command.input = "fed\n";
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeIncludeCoordinator, commands);
  std::string user = Sys().CurrentUser()->name;
  // Five remote commands need three sessions: one for the three plain ones on alpha, one for beta
  // and one for the command with input. The local command opens none.
  EXPECT_EQ(Sessions(),
            (std::multiset<std::string>{user + "@alpha bash -s", user + "@beta bash -s", user + "@alpha cat"}));
  struct Want {
    std::string out, err, error;
  };
  const Want want[] = {{"coordinator\n", "", ""},      {"zero\n", "warn\n", ""}, {"one\n", "", ""},
                       {"", "two\n", "exit status 4"}, {"fed\n", "", ""},        {"local\n", "", ""}};
  ASSERT_EQ(output.Commands.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(commands[i].Completed()) << i;
    EXPECT_EQ(output.Commands[i].Stdout, want[i].out) << i;
    EXPECT_EQ(output.Commands[i].Stderr, want[i].err) << i;
    EXPECT_EQ(output.Commands[i].Error.Message(), want[i].error) << i;
    // Messages and callers still see each command as it was generated.
    EXPECT_EQ(output.Commands[i].Command.argv.front(), i == 5 ? "bash" : "ssh") << i;
  }
  EXPECT_EQ(output.FailedCommands, std::vector<size_t>{3});
}

TEST_F(RemoteSessionsTest, SessionThatFailsFailsEveryCommandOfItsHost) {
  struct Case {
    std::string host, error, stderr_text;
  };
  // An unreachable host passes ssh's own status and message on to each of its commands. The mute
  // host's session ends with status 0 but delivers no results, and that has to count as failure,
  // not as empty success.
  const Case cases[] = {
      {"unreachable-1", "exit status 255", "ssh: connect to host unreachable-1 port 22: Connection refused\n"},
      {"mute", "the ssh session ended without the command's result", ""},
  };
  for (const Case& c : cases) {
    // The failing host's commands alternate with alpha's, so results assigned by the wrong index
    // would show up in the checks of 1 and 3.
    std::vector<ShellCommand> commands = {Remote(0, c.host, "echo a"), Remote(1, "alpha", "echo b"),
                                          Remote(2, c.host, "echo c"), Remote(3, "alpha", "echo d")};
    RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
    EXPECT_EQ(output.FailedCommands, (std::vector<size_t>{0, 2})) << c.host;
    for (size_t i : {0, 2}) {
      EXPECT_EQ(output.Commands[i].Error.Message(), c.error) << c.host;
      EXPECT_EQ(output.Commands[i].Stderr, c.stderr_text) << c.host;
      EXPECT_EQ(output.Commands[i].Stdout, "") << c.host;
    }
    EXPECT_EQ(output.Commands[1].Stdout, "b\n");
    EXPECT_EQ(output.Commands[3].Stdout, "d\n");
  }
}

// A host whose session cannot start its commands fails them with that cause,
// not with a status a command could have given.
TEST_F(RemoteSessionsTest, SessionThatCannotStartNamesHostAndCause) {
  std::vector<ShellCommand> commands = {Remote(0, "notmp", "echo a"), Remote(1, "alpha", "echo b"),
                                        Remote(2, "notmp", "echo c")};
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  EXPECT_EQ(output.FailedCommands, (std::vector<size_t>{0, 2}));
  for (size_t i : {0, 2}) {
    const Error& error = output.Commands[i].Error;
    // The error kind lets a caller tell a session that could not begin from a command that ran and
    // failed.
    EXPECT_TRUE(error.Is(ErrorKind::kHostSession)) << error.Message();
    EXPECT_EQ(error.Message().rfind("unable to start the commands on host notmp: mktemp: ", 0), 0u) << error.Message();
    // The rest of mktemp's message may vary between systems, so just the prefix and the path it
    // tried are checked.
    EXPECT_NE(error.Message().find("/nonexistent-savr-tmp/savr-batch."), std::string::npos) << error.Message();
  }
  EXPECT_EQ(output.Commands[1].Stdout, "b\n");
}

// An interrupt that comes while a round runs ends its commands, remote and
// local, with what they started, and leaves no temporaries; a round that
// starts after it runs to its end (the clean-up that follows an interrupt).
TEST_F(RemoteSessionsTest, InterruptStopsTheRoundThatRuns) {
  // A private temporary directory, inherited by local commands and by the fake sessions alike,
  // makes leftovers of the interrupted round visible at the end.
  std::filesystem::create_directory(dir_ / "tmp");
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  auto started = [&](int k) { return dir_ / ("started" + std::to_string(k)); };
  // The sleep is a child of the command's shell and its process id goes to a file. Ending the
  // shell alone would leave the sleep running, and the check through /proc would find it.
  auto slow = [&](int k) { return "sleep 20 & echo $! >" + ShellWord(started(k).string()) + "; wait; echo late"; };
  std::vector<ShellCommand> commands = {Remote(0, "alpha", slow(0)), Remote(1, "alpha", "echo quick"),
                                        Remote(2, "beta", slow(2)), Bash(3, slow(3))};
  std::atomic<bool> running{true};
  std::thread interrupter([&] {
    // The interrupt waits until the three sleeps exist and the quick command has finished, so
    // which commands are cut short does not depend on timing. The `running` test ends the wait if
    // the round returns early.
    while (running.load() && !(std::filesystem::exists(started(0)) && std::filesystem::exists(started(2)) &&
                               std::filesystem::exists(started(3)) && commands[1].Completed())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ShutdownRequested().store(true);
  });
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  running = false;
  interrupter.join();
  EXPECT_EQ(output.Commands[1].Stdout, "quick\n");
  EXPECT_TRUE(output.Commands[1].Error.ok());
  EXPECT_EQ(output.FailedCommands, (std::vector<size_t>{0, 2, 3}));
  for (size_t i : {0, 2, 3}) {
    EXPECT_TRUE(output.Commands[i].Error.Is(ErrorKind::kUserInterrupt))
        << i << ": " << output.Commands[i].Error.Message();
    std::ifstream pid_file(started(static_cast<int>(i)));
    int pid = 0;
    pid_file >> pid;
    // The first fields of this file are the process id, the name in parentheses and the state. A
    // missing file means the process is gone; Z means it has ended and is waiting to be reaped,
    // which counts as stopped too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, name, state;
    EXPECT_TRUE(pid > 0 && (!(stat >> field >> name >> state) || state == "Z")) << i << ": its sleep runs on";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
  // The interrupt flag is still set here. A round must react to an interrupt that arrives while it
  // runs, not to one already pending at its start; the short sleeps give a wrong reaction time to
  // show.
  std::vector<ShellCommand> after = {Remote(0, "alpha", "sleep 0.2; echo a"), Bash(1, "sleep 0.2; echo b")};
  output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, after);
  // Cleared once the second round is done, so that tests which follow in this process do not see
  // an interrupt.
  ShutdownRequested().store(false);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(output.NumErrors, 0);
  EXPECT_EQ(output.Commands[0].Stdout, "a\n");
  EXPECT_EQ(output.Commands[1].Stdout, "b\n");
}

// A progress poller sees a command of a host complete while another of the
// same session still runs: here the slow one waits for the poller's sign.
TEST_F(RemoteSessionsTest, CommandsCompleteWhileTheirSessionRuns) {
  std::string sign = ShellWord((dir_ / "sign").string());
  // The second command looks for the sign 600 times, 0.05 seconds apart, about 30 seconds in all.
  // If results came through just at the session's end, the sign would never be written and the
  // command would exit with 1.
  std::vector<ShellCommand> commands = {
      Remote(0, "alpha", "echo quick"),
      Remote(1, "alpha", "for i in $(seq 600); do [ -e " + sign + " ] && exit 0; sleep 0.05; done; exit 1")};
  std::atomic<bool> running{true};
  std::thread poller([&] {
    while (running.load() && !commands[0].Completed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Writing from the temporary stream creates the file, and its existence is what the waiting
    // command tests for.
    if (commands[0].Completed() && !commands[1].Completed()) std::ofstream(dir_ / "sign").put('x');
  });
  RemoteOutput output = VTDBExecutor().ExecuteClusterCommand(ScopeOnSegments, commands);
  running = false;
  poller.join();
  EXPECT_EQ(output.Commands[0].Stdout, "quick\n");
  EXPECT_TRUE(output.Commands[1].Error.ok()) << "the quick command's result came only with the session's end";
}

// The program's bound holds for the commands of one host however they run:
// in that host's session, or as local processes of the coordinator's host.
// Each command marks itself running and, until the first of them has seen
// the bound reached, waits for that (so a bound below the one set fails);
// it records how many run with it, which must never pass the bound.
TEST_F(RemoteSessionsTest, ProgramBoundHoldsForEveryHost) {
  // Builds a script that marks itself with a file, waits until as many marks as $BOUND exist,
  // pauses 0.3 seconds and prints the number of marks. With a bound of 3, marks 0, 1 and 2 release
  // the group and each prints at most 3. The pause gives a command started beyond the bound time
  // to be counted. If the bound is never reached, the wait runs out after about 20 seconds and the
  // script exits with 1.
  auto counting = [&](const std::string& host, int i) {
    std::string running = ShellWord((dir_ / host).string());
    std::string released = ShellWord((dir_ / (host + ".released")).string());
    return "mkdir -p " + running + "; touch " + running + "/" + std::to_string(i) +
           "; for t in $(seq 400); do n=$(ls " + running + " | wc -l); [ -e " + released +
           " ] && break; [ \"$n\" -ge " + "$BOUND ] && { touch " + released + "; break; }; sleep 0.05; done; [ -e " +
           released + " ] || exit 1; sleep 0.3; ls " + running + " | wc -l; rm " + running + "/" + std::to_string(i);
  };
  for (size_t bound : {1, 3, 10}) {
    SetMaxProcessesPerHost(bound);
    // Marks and release files from the previous bound must go, or the new commands would be
    // released at once without reaching their own bound.
    std::filesystem::remove_all(dir_ / "alpha");
    std::filesystem::remove_all(dir_ / "coordinator");
    std::filesystem::remove(dir_ / "alpha.released");
    std::filesystem::remove(dir_ / "coordinator.released");
    std::vector<ShellCommand> commands;
    const std::string set_bound = "BOUND=" + std::to_string(bound) + "; ";
    // Two commands more than the bound for each host, so some have to wait for a place. Even
    // contents are remote and odd ones local, which keeps them distinct within one list.
    for (int i = 0; i < static_cast<int>(bound) + 2; ++i) {
      commands.push_back(Remote(2 * i, "alpha", set_bound + counting("alpha", i)));
      commands.push_back(Bash(2 * i + 1, set_bound + counting("coordinator", i)));
      // Gives the local processes a host name, so they are counted together and apart from
      // alpha's.
      commands.back().Command.host = "coordinator";
    }
    RemoteOutput output = Exec().ExecuteClusterCommand(ScopeIncludeCoordinator, commands);
    std::map<std::string, size_t> most;
    for (const ShellCommand& command : output.Commands) {
      ASSERT_TRUE(command.Error.ok()) << bound << ": " << command.Error.Message() << command.Stderr;
      // The first argument tells the two groups apart, and the largest count printed in each is
      // kept. stoul stops at the line break after the number.
      size_t& seen = most[command.Command.argv.front() == "ssh" ? "alpha" : "coordinator"];
      seen = std::max(seen, static_cast<size_t>(std::stoul(command.Stdout)));
    }
    // Equality checks both sides: a larger count means the bound was passed, a smaller one that it
    // was never used in full.
    EXPECT_EQ(most["alpha"], bound) << "in the host's session";
    EXPECT_EQ(most["coordinator"], bound) << "as local processes";
  }
  // The bound applies to the whole process, so the default is put back for later tests.
  SetMaxProcessesPerHost(kMaxProcessesPerHost);
}

TEST(VTDBExecutorTest, LocalCommandCombinesStreams) {
  LocalOutput got = VTDBExecutor().ExecuteLocalCommand("echo one; echo two >&2; echo three; exit 2");
  // The lines keep the order in which they were written although they come from two streams.
  EXPECT_EQ(got.Output, "one\ntwo\nthree\n");
  EXPECT_EQ(got.Error.Message(), "exit status 2");
  got = VTDBExecutor().ExecuteLocalCommand("echo fine");
  EXPECT_EQ(got.Output, "fine\n");
  EXPECT_TRUE(got.Error.ok());
}

TEST(VTDBExecutorTest, LocalCommandTakesInputAndCanKeepOutputAlone) {
  // The three values are the script, its standard input and whether the output is kept apart from
  // standard error. With the flag true the warning stays out of Output; with false it follows the
  // data.
  LocalOutput got = VTDBExecutor().ExecuteLocal({"cat; echo warning >&2", "data\n", true});
  EXPECT_EQ(got.Output, "data\n") << "standard error must not reach data output";
  EXPECT_TRUE(got.Error.ok());
  got = VTDBExecutor().ExecuteLocal({"cat; echo warning >&2", "data\n", false});
  EXPECT_EQ(got.Output, "data\nwarning\n");
}

}  // namespace
}  // namespace savr::cluster
