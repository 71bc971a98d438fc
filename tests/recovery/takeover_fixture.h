#pragma once
// A recovery cluster as read-replica, promote and info restore find it: a
// temporary home with the stored configuration copy, the state and stash
// directories, and the data directories of a coordinator and two segments,
// all on this host, with a blank and a quote in their paths. The commands
// run either through the fake executor or for real with bash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cluster/current.h"
#include "cluster/executor.h"
#include "cluster/test_log.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "recovery/recovery_records.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"

namespace savr::testing {

// Restore point names whose characters would change a shell or perl program,
// or the setting line, if they were pasted into them.
inline const std::vector<std::string> kAwkwardNames = {"20261216-101010R", "20261216-101010R_probe two'x",
                                                       "20261216-101010R_a$b@c\\d", "20261216-101010R_line\nbreak"};

inline std::string VersionOutput(const std::string& version) {
  return "postgres (Vantari Database) " + version + " build dev\n";
}

// Runs every command with bash on this host, except that it answers the
// version question as the installed server would.
class LocalServerExecutor : public cluster::VTDBExecutor {
 public:
  std::string Version = VersionOutput("7.3.0");
  cluster::LocalOutput ExecuteLocal(const cluster::LocalCommand& command) override {
    if (command.Text == "postgres --vt-version") return {Version, {}};
    return VTDBExecutor::ExecuteLocal(command);
  }
};

class TakeoverTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* dir : {"state", "stash"}) ASSERT_FALSE(Sys().MakeDirectories(home_.Path(dir), 0755));
    for (int content : {-1, 0, 1}) {
      ASSERT_FALSE(Sys().MakeDirectories(Dir(content), 0700));
      Write(Dir(content) + "/internal.auto.conf", Sprintf("vt_dbid=%d\n", content + 2));
    }
    Layout();
    fake_->OnLocal = [this](const std::string& text) {
      return text == "postgres --vt-version" ? cluster::LocalOutput{version_, {}} : cluster::LocalOutput{};
    };
  }
  void TearDown() override { ShutdownRequested() = false; }

  // A restored cluster in recovery, configured from the stored copy.
  void Layout() const {
    Write(Dir(-1) + "/recovery.signal", "");
    Write(home_.Path("current-restore-config.yml"),
          Sprintf("pguser: vtadmin\nnum_segments: 2\nprefix: vtseg\nsegment_hosts: [localhost]\n"
                  "segment_port_base: 6000\ndata_directories: [\"%s\", \"%s\"]\ncoordinator_host: localhost\n"
                  "coordinator_port: 5432\ncoordinator_data_directory: \"%s\"\n",
                  home_.Path("data_'one'"), home_.Path("data_'two'"), home_.Path("coordinator")));
  }

  // The data directory the stored configuration gives the content.
  std::string Dir(int content) const {
    if (content == -1) return home_.Path("coordinator/vtseg-1");
    return home_.Path(content == 0 ? "data_'one'/vtseg0" : "data_'two'/vtseg1");
  }
  std::string Path(const std::string& name) const { return home_.Path(name); }
  std::string Read(const std::string& path) const {
    Result<std::string> text = Sys().ReadFile(path);
    return text.ok() ? *text : "<missing>";
  }
  void Write(const std::string& path, const std::string& text) const {
    ASSERT_FALSE(Sys().WriteFileAtomic(path, text, 0644));
  }
  // The same file in every data directory.
  void WriteEverywhere(const std::string& name, const std::string& text) const {
    for (int content : {-1, 0, 1}) Write(Dir(content) + "/" + name, text);
  }
  // A postmaster.pid naming this (live) process: the server "runs".
  void ServerRuns() const { Write(Dir(-1) + "/postmaster.pid", Sprintf("%d\n", ::getpid())); }
  void RunForReal() { cluster::SetExecutor(local_.get()); }
  bool MarkerExists() const { return Sys().PathExists(Path("state/read_replica")); }
  // Another command holds the recovery cluster's lock until ReleaseLock.
  void HoldLock() {
    Result<std::unique_ptr<recovery::RecoveryLock>> lock = recovery::RecoveryLock::Acquire();
    ASSERT_TRUE(lock.ok()) << lock.error().Message();
    held_lock_ = std::move(*lock);
  }
  void ReleaseLock() { held_lock_.reset(); }
  // A full restore that was killed before it finished.
  void RestoreUnfinished() const {
    ASSERT_FALSE(
        recovery::RecordRestoreInProgress({0, "full", "20261216-100000F", "20261216-101010R", "2026-12-16 10:20:00"}));
  }

  TempHome home_;
  TestLog log_;
  setup::ScopedCurrentCluster current_;
  std::string version_ = VersionOutput("7.3.0");
  // Made before the fake, which puts the operating system's executor back when it ends.
  std::shared_ptr<LocalServerExecutor> local_ = std::make_shared<LocalServerExecutor>();
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  std::unique_ptr<recovery::RecoveryLock> held_lock_;
};

}  // namespace savr::testing
