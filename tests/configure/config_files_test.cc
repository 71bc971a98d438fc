/*
 * Runs GenerateConfigFiles for a small cluster with a fake executor, so no rsync is started. The
 * function writes each host's files to a temporary directory and removes it after the copy, so the
 * fixture's command hook lists that directory while the copy is being "run" and keeps the listing
 * in copied_ by host. The tests then compare the commands, the listings, the returned error and
 * what is left in the temporary directories.
 */
#include "configure/config_files.h"

#include <sys/stat.h>

#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "common/system.h"
#include "log/vtlog.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr {
namespace {

// Content -1 gives 5999 and /data/p/vtseg-1, content 1 gives 6001 and /data/p/vtseg1 for a
// primary.
cluster::SegConfig Row(int content, const char* role, const char* host) {
  return testing::Row(0, content, role, host, 6000 + content, Sprintf("/data/%s/vtseg%d", role, content));
}

// Coordinator on c1, standby coordinator alone on c2, two primaries on s1
// mirrored on s2. TMPDIR points to a directory of its own, which must stay
// empty; the copies are recorded with what each host's directory held at
// that moment.
class GenerateConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Sys().MakeDirectories(home_.Path("shared-tmp"), 0755));
    ASSERT_FALSE(Sys().MakeDirectories(home_.Path("configs"), 0755));
    // An unset TMPDIR is kept as an empty text, which TearDown turns back into an unset variable.
    saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", home_.Path("shared-tmp").c_str(), 1);
    vtlog::ResetForTesting();
    vtlog::InitializeLogging("savr", home_.Path("logs"));

    // The hook must look at the files now: when GenerateConfigFiles returns, the directory is
    // gone.
    executor_->OnCommand = [this](const cluster::ShellCommand& command, size_t) {
      // The last word names the temporary directory: "rsync -e ssh DIR/* HOST:CONFIGDIR".
      std::string text = command.Command.argv.back();
      std::string dir = text.substr(13, text.find("/* ") - 13);
      std::string listing;
      Result<std::vector<std::string>> names = Sys().ListDirectory(dir);
      for (const std::string& name : *names) {
        struct stat st;
        ::stat((dir + "/" + name).c_str(), &st);
        unsigned mode = st.st_mode & 0777;
        // A file with mode 0600 is listed as "name:600 ". Any other mode is printed in decimal, so
        // 0644 would show as "mode 420" and fail the comparison with the expected listing.
        listing += Sprintf("%s:%s ", name, mode == 0600 ? "600" : Sprintf("mode %d", mode));
      }
      copied_[command.Host] = listing;
      // failing_host_ starts empty and matches no host of this cluster, so copies succeed unless a
      // test names one. The listing is recorded before a failure is answered.
      return testing::FakeExecutor::Answer{"", command.Host == failing_host_ ? Error::New("exit status 23") : Error()};
    };
  }

  void TearDown() override {
    if (saved_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    vtlog::ResetForTesting();
  }

  std::string WriteRepoConfig(const std::string& yaml) {
    std::string path = home_.Path("repo.yml");
    EXPECT_FALSE(Sys().WriteFileAtomic(path, yaml, 0644));
    return path;
  }

  bool TempDirsRemain() {
    for (const char* dir : {"tmp", "shared-tmp"}) {
      Result<std::vector<std::string>> names = Sys().ListDirectory(home_.Path(dir));
      // A directory that cannot be listed, such as one that was never created, counts as having
      // nothing left in it.
      if (names.ok() && !names->empty()) return true;
    }
    return false;
  }

  testing::TempHome home_;
  setup::ScopedCurrentCluster current_{cluster::NewCluster({Row(-1, "p", "c1"), Row(-1, "m", "c2"), Row(0, "p", "s1"),
                                                            Row(1, "p", "s1"), Row(0, "m", "s2"), Row(1, "m", "s2")}),
                                       {"7.3.0", {7, 3, 0}}};
  std::shared_ptr<testing::FakeExecutor> executor_ = std::make_shared<testing::FakeExecutor>();
  std::map<std::string, std::string> copied_;
  std::string failing_host_;

 private:
  std::string saved_tmpdir_;
};

TEST_F(GenerateConfigFilesTest, WritesPrivateFilesPerHostAndCopiesThemFromTheCoordinator) {
  // The last two arguments say whether this is a reconfiguration and whether the configuration
  // directory is empty; the stored repository is checked only for true and false.
  Error err = GenerateConfigFiles("vtadmin", WriteRepoConfig("type: posix\npath: /repo\n"), false, true);
  ASSERT_TRUE(err.ok()) << err.Message();

  // The standby coordinator's host takes no part; every copy runs locally.
  ASSERT_EQ(executor_->ClusterCommands().size(), 3u);
  std::vector<std::string> hosts;
  for (const cluster::ShellCommand& command : executor_->ClusterCommands()) {
    hosts.push_back(command.Host);
    EXPECT_EQ(command.Command.argv.at(0), "bash");
    std::string text = command.Command.argv.back();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
    // directory is named after the host, then a dot and a suffix.
    EXPECT_EQ(text.rfind("rsync -e ssh " + home_.Path("tmp") + "/" + command.Host + ".", 0), 0u) << text;
    EXPECT_NE(text.find("/* " + command.Host + ":" + home_.Path("configs")), std::string::npos) << text;
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"c1", "s1", "s2"}));
  // Each host gets the files of its own segments only: the coordinator's for c1, and those of
  // contents 0 and 1 for s1 and s2, as primaries and as mirrors.
  EXPECT_EQ(copied_["c1"], "pgbackrest-seg-1.conf:600 ");
  EXPECT_EQ(copied_["s1"], "pgbackrest-seg0.conf:600 pgbackrest-seg1.conf:600 ");
  EXPECT_EQ(copied_["s2"], "pgbackrest-seg0.conf:600 pgbackrest-seg1.conf:600 ");
  EXPECT_FALSE(TempDirsRemain());
}

// A killed run leaves its copies in the owner's private directory, and the
// next run removes them; a running run's copies stay.
TEST_F(GenerateConfigFilesTest, CopiesOfAKilledRunAreRemovedByTheNextRun) {
  std::string killed = home_.Path("tmp/s1.999999");
  // The suffix is the pid of the run that made the directory. The parent's pid stands for another
  // run that is still going.
  std::string running = home_.Path(Sprintf("tmp/s1.%d", ::getppid()));
  for (const std::string& dir : {killed, running}) {
    ASSERT_FALSE(Sys().MakeDirectories(dir, 0700));
    ASSERT_FALSE(Sys().WriteFileAtomic(dir + "/pgbackrest-seg0.conf", "repo1-s3-key-secret=x\n", 0600));
  }
  // Opened up on purpose, so that the check for 0700 at the end shows that the run itself makes
  // the directory private again.
  ASSERT_FALSE(Sys().Chmod(home_.Path("tmp"), 0755));
  // Only 999999 counts as ended, whatever processes the machine has at the moment.
  Sys().ProcessRunning = [](int pid) { return pid != 999999; };
  ASSERT_TRUE(GenerateConfigFiles("vtadmin", WriteRepoConfig("type: posix\npath: /repo\n"), false, true).ok());
  EXPECT_FALSE(Sys().PathExists(killed));
  EXPECT_TRUE(Sys().PathExists(running));
  struct stat st;
  ASSERT_EQ(::stat(home_.Path("tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Sys().ListDirectory(home_.Path("shared-tmp"))->empty());
}

TEST_F(GenerateConfigFilesTest, InvalidOptionsCopyNothingAndLeaveNoTemporaryFiles) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  const Case cases[] = {
      {"type: posix\npath: repo\n",
       "unable to generate config files: unable to construct pgbackrest config for segment: unable to add options to "
       "the config file for content -1: option 'repo1-path' is not an absolute path: repo/vtseg-1"},
      {"path: /repo\n",
       "unable to generate config files: unable to construct pgbackrest config for segment: unable to add options to "
       "the config file for content -1: missing config option: repo1-type"},
      {"type: posix\npath: /repo\nprocess-max: many\n", "unable to generate config files: yaml: line 3:"},
  };
  for (const Case& c : cases) {
    Error err = GenerateConfigFiles("vtadmin", WriteRepoConfig(c.yaml), false, true);
    EXPECT_EQ(err.Message().substr(0, c.message.size()), c.message);
  }
  Error missing = GenerateConfigFiles("vtadmin", home_.Path("none.yml"), false, true);
  EXPECT_EQ(missing.Message().rfind("unable to generate config files: open ", 0), 0u) << missing.Message();
  // No command was issued in any of these cases, so a bad option is found before the first host is
  // contacted, not after some hosts already have new files.
  EXPECT_TRUE(executor_->ClusterCommands().empty());
  EXPECT_FALSE(TempDirsRemain());
}

TEST_F(GenerateConfigFilesTest, FailedCopyFailsTheRunAfterEveryHostWasTriedWithoutLoggingSecrets) {
  failing_host_ = "s1";
  vtlog::SetShellVerbosity(vtlog::kDebug);
  Error err =
      GenerateConfigFiles("vtadmin",
                          WriteRepoConfig("type: s3\npath: /repo\ns3_region: eu\ns3_endpoint: e\n"
                                          "s3_bucket: b\ns3_key: key-id\ns3_key_secret: s3-secret-value\n"
                                          "repo-cipher-type: aes-256-cbc\nrepo-cipher-pass: cipher-pass-value\n"),
                          false, true);
  EXPECT_EQ(err.Message(), "unable to generate config files: Failed to rsync config file");
  // s1 is neither the only host nor the last in order, so three commands show that its failure did
  // not keep the others from being tried.
  EXPECT_EQ(executor_->ClusterCommands().size(), 3u);
  EXPECT_FALSE(TempDirsRemain());
  EXPECT_EQ(vtlog::GetErrorCode(), 1);
  Result<std::string> log = Sys().ReadFile(vtlog::GetLogFileName());
  ASSERT_TRUE(log.ok());
  // The returned error does not name the host; the log does, and it must do so without the two
  // secrets from the YAML text.
  EXPECT_NE(log->find("Failed to run rsync on host s1"), std::string::npos) << *log;
  EXPECT_EQ(log->find("s3-secret-value"), std::string::npos) << *log;
  EXPECT_EQ(log->find("cipher-pass-value"), std::string::npos) << *log;
}

TEST_F(GenerateConfigFilesTest, ReconfiguringAConfiguredClusterChecksTheStoredRepository) {
  std::string path = WriteRepoConfig("type: posix\npath: /repo\n");
  // Nothing stored yet: only a reconfiguration of a non-empty directory checks.
  EXPECT_TRUE(GenerateConfigFiles("vtadmin", path, true, true).ok());
  // The same file and options fail once the directory is said to hold files, because there is no
  // stored SAVR configuration to compare with.
  EXPECT_EQ(GenerateConfigFiles("vtadmin", path, true, false).Message(),
            "unable to generate config files: error occurred while validating configuration file: Cluster's SAVR "
            "configuration file(s) do not exist");
}

}  // namespace
}  // namespace savr
