#include "cluster/cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "cluster/current.h"
#include "cluster/test_log.h"
#include "common/system.h"
#include "support/fake_executor.h"
#include "support/test_cluster.h"

namespace savr::cleanup {
namespace {

using ::testing::HasSubstr;

cluster::SegConfig Row(int content, const std::string& host) {
  return testing::Primary(content, host, 6000 + content, "/data");
}

// Every instance on this host, so the clean-up runs with local bash.
TEST(CleanUpTest, KillsMatchingProcessesAndSucceedsWhenNoneMatch) {
  testing::TestLog log;
  std::string host = *Sys().Hostname();
  setup::ScopedCurrentCluster current(cluster::NewCluster({Row(-1, host), Row(0, host), Row(1, host)}));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("bash", "bash", "-c", "exec -a savrcleanuptest-sleeper sleep 60", nullptr);
    ::_exit(127);
  }
  ::usleep(300000);  // until the exec has renamed it
  EXPECT_TRUE(CleanUpSegmentProcesses("savrcleanuptest-sleep.*").ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_THAT(log.Text(), HasSubstr("cleaning up savrcleanuptest-sleep.* processes on all segments"));
  EXPECT_THAT(log.Text(), HasSubstr("successfully cleaned up processes: savrcleanuptest-sleep.* on all segments"));

  EXPECT_TRUE(CleanUpSegmentProcesses("savrcleanuptest-nothing.*").ok());
  EXPECT_TRUE(CleanUpLocalProcess("savrcleanuptest-nothing.*").ok());
  EXPECT_THAT(log.Text(), HasSubstr("successfully cleaned up local processes: savrcleanuptest-nothing.*"));
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

// Another instance on the same host, or the process itself, may have ended
// it between the listing and the kill: that is no failure.
TEST(CleanUpTest, AProcessGoneBeforeItsKillIsNoFailure) {
  testing::TestLog log;
  std::string host = *Sys().Hostname();
  setup::ScopedCurrentCluster current(cluster::NewCluster({Row(-1, host)}));
  char dir[] = "/tmp/savr-cleanup-ps-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // A ps that lists a process that no longer exists.
  ASSERT_FALSE(DefaultSystem().WriteFileAtomic(std::string(dir) + "/ps",
                                               "#!/bin/sh\necho 'vtadmin 999999 0.0 0.0 1 1 ? S 00:00 0:00 "
                                               "savrcleanuptest-gone'\n",
                                               0755));
  std::string path = std::getenv("PATH");
  ::setenv("PATH", (std::string(dir) + ":" + path).c_str(), 1);
  Error err = CleanUpSegmentProcesses("savrcleanuptest-gone");
  ::setenv("PATH", path.c_str(), 1);
  DefaultSystem().RemoveAll(dir);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

// A process of this user named NAME (its whole command line), running until
// killed; with WORKER, it runs a child of its own named WORKER, as an engine
// runs its workers.
pid_t StartNamed(const std::string& name, const std::string& worker = "") {
  std::string script = worker.empty() ? "exec -a '" + name + "' sleep 60" : "exec -a '" + worker + "' sleep 60 & wait";
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("bash", name.c_str(), "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  return child;
}

// Only the processes holding every word of their instance, each standing
// alone, go: those of another label (an incremental's included), or of
// another cluster's configuration file, stay.
TEST(CleanUpTest, StopsOnlyProcessesHoldingEveryWord) {
  testing::TestLog log;
  std::string host = *Sys().Hostname();
  setup::ScopedCurrentCluster current(cluster::NewCluster({Row(-1, host), Row(0, host)}));
  struct Case {
    std::string name;
    bool stopped;
    pid_t pid = 0;
  };
  std::vector<Case> cases = {
      {"pgbackrest --config /h/seg-1.conf backup --backup-label L1 --type full", true},
      {"pgbackrest --config=/h/seg0.conf backup --annotation=savr-label=L1", true},
      {"pgbackrest --config /h/seg0.conf backup --backup-label L2", false},
      {"pgbackrest --config /h/seg0.conf backup --backup-label L1_L2I", false},
      {"pgbackrest --config /other/h/seg0.conf backup --backup-label L1", false},
  };
  for (Case& c : cases) c.pid = StartNamed(c.name);
  ::usleep(300000);  // until the execs have renamed them
  EXPECT_TRUE(StopSegmentProcesses("backup L1", [](int content) {
                return std::vector<std::string>{"/h/seg" + std::to_string(content) + ".conf", "L1"};
              }).ok());
  for (const Case& c : cases) {
    if (c.stopped) {
      int status = 0;
      ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name;
    } else {
      EXPECT_EQ(::waitpid(c.pid, nullptr, WNOHANG), 0) << c.name << " was stopped";
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
    }
  }
  EXPECT_THAT(log.Text(), HasSubstr("stopping backup L1 processes on all segments"));
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

// The running processes of this user whose first argument is NAME.
std::vector<pid_t> PidsNamed(const std::string& name) {
  std::vector<pid_t> pids;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline"), stat(entry.path() / "stat");
    std::string first, stat_line;
    std::getline(cmdline, first, '\0');
    std::getline(stat, stat_line);
    bool zombie = stat_line.find(") Z ") != std::string::npos;
    if (first == name && !zombie) pids.push_back(std::stoi(pid));
  }
  return pids;
}

// A stopped engine's workers hold neither word and would outlive it, writing
// on into the repository: the processes a matching one started go too, and
// the clean-up ends once they have; another run's workers stay.
TEST(CleanUpTest, StopsTheProcessesAMatchingOneStarted) {
  testing::TestLog log;
  std::string host = *Sys().Hostname();
  setup::ScopedCurrentCluster current(cluster::NewCluster({Row(-1, host)}));
  struct Case {
    std::string engine;
    std::string worker;
    bool stopped;
    pid_t pid = 0;
  };
  std::vector<Case> cases = {
      {"pgbackrest --config /h/seg0.conf backup --backup-label L1", "savrcleanuptest-worker-of-L1", true},
      {"pgbackrest --config /h/seg0.conf backup --backup-label L2", "savrcleanuptest-worker-of-L2", false},
  };
  for (Case& c : cases) {
    c.pid = StartNamed(c.engine, c.worker);
    ASSERT_GE(c.pid, 0);
  }
  ::usleep(300000);  // until the workers have started
  for (const Case& c : cases) ASSERT_EQ(PidsNamed(c.worker).size(), 1u) << c.worker;
  EXPECT_TRUE(StopSegmentProcesses("backup L1", [](int) {
                return std::vector<std::string>{"/h/seg0.conf", "L1"};
              }).ok());
  for (const Case& c : cases) {
    if (c.stopped) {
      EXPECT_TRUE(PidsNamed(c.worker).empty()) << c.worker << " is still running after the clean-up";
      ::waitpid(c.pid, nullptr, 0);
    } else {
      EXPECT_EQ(::waitpid(c.pid, nullptr, WNOHANG), 0) << c.engine << " was stopped";
      EXPECT_EQ(PidsNamed(c.worker).size(), 1u) << c.worker << " was stopped";
      std::vector<pid_t> workers = PidsNamed(c.worker);
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
      for (pid_t worker : workers) ::kill(worker, SIGKILL);
    }
  }
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

TEST(CleanUpTest, FailuresAreReported) {
  testing::TestLog log;
  auto executor = std::make_shared<testing::FakeExecutor>();
  executor->OnCommand = [](const cluster::ShellCommand& c, size_t) {
    return testing::FakeExecutor::Answer{"", c.Content == 0 ? Error::New("exit status 1") : Error()};
  };
  executor->OnLocal = [](const std::string&) { return cluster::LocalOutput{"", Error::New("exit status 1")}; };
  cluster::Cluster current = cluster::NewCluster({Row(-1, "cdw"), Row(0, "sdw1")});
  setup::ScopedCurrentCluster scoped(current);
  EXPECT_EQ(CleanUpSegmentProcesses("pgbackrest.*backup.*").Message(),
            "unable to clean up pgbackrest.*backup.* processes on segments");
  EXPECT_THAT(log.Text(), HasSubstr("unable to clean up pgbackrest.*backup.* process on segment 0 on host sdw1"));
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR]:-unable to clean up pgbackrest.*backup.* processes on segments"));
  EXPECT_EQ(CleanUpLocalProcess("pgbackrest.*info.*").Message(), "unable to clean up pgbackrest.*info.* process");
  ASSERT_EQ(executor->Runs.size(), 1u);
  EXPECT_EQ(executor->Runs[0].size(), 2u);  // the coordinator too
  EXPECT_EQ(executor->LocalCommands.size(), 1u);
}

}  // namespace
}  // namespace savr::cleanup
