#pragma once
// A current cluster of a coordinator and two segments whose commands the
// fake repository answers, and a catalog of three backups: the full backup
// F1 (restore points R1 < R2 < R3), its incremental backup I1 (R4 < R5) and
// the newer full backup F2 (R6). Every restore point lies in a WAL log
// directory of its own, each backup in the one before its first restore
// point (F1 in 0, I1 in 6, F2 in 11); the archive holds log directories 0 to 12 of
// timeline 1, one of timeline 2 and timeline 2's history file.

#include <string>
#include <vector>

#include "cluster/current.h"
#include "engine/engine_fixture.h"
#include "retention/expire_flags.h"
#include "support/fake_repository.h"

namespace savr::testing {

class RetentionFixture : public EngineFixture {
 protected:
  static constexpr const char* F1 = "20240101-100000F";
  static constexpr const char* I1 = "20240101-100000F_20240101-120000I";
  static constexpr const char* F2 = "20240102-100000F";
  static constexpr const char* R1 = "20240101-100500R_savr_full_backup";
  static constexpr const char* R2 = "20240101-103000R_it's $HOME `id` x";
  static constexpr const char* R3 = "20240101-110000R";
  static constexpr const char* R4 = "20240101-120500R_savr_incr_backup";
  static constexpr const char* R5 = "20240101-130000R";
  static constexpr const char* R6 = "20240102-100500R_savr_full_backup";

  void SetUp() override {
    EngineFixture::SetUp();
    environment_["SAVR_HOME"] = dir_ + "/home";
    setup::VTDBCluster() = cluster::NewCluster({
        Primary(-1, "cdw", 5432, "/data/coordinator/vtseg-1"),
        Primary(0, "sdw1", 6000, "/data/primary/vtseg0"),
        Primary(1, "sdw2", 6000, "/data/primary/vtseg1"),
    });
    repo_.AddRestorePoint(F1, R1, 1);
    repo_.AddRestorePoint(F1, R2, 3);
    repo_.AddRestorePoint(F1, R3, 5);
    repo_.AddRestorePoint(I1, R4, 7);
    repo_.AddRestorePoint(I1, R5, 9);
    repo_.AddRestorePoint(F2, R6, 12);
    repo_.BackupLogs = {{F1, {0, 0}}, {I1, {6, 6}}, {F2, {11, 11}}};
    for (int content : {-1, 0, 1}) {
      repo_.Backups[content] = {F1, I1, F2};
      repo_.BackupHistory.insert(content);
      for (unsigned log = 0; log <= 12; ++log) repo_.Archive[content].insert(LogDir(log));
      repo_.Archive[content].insert({"0000000200000000", "00000002.history"});
    }
  }

  // --force when no DR restore point is given.
  static retention::ExpireOptions Options(const std::string& label, const std::string& dr, bool no_recurse = false) {
    retention::ExpireOptions options;
    options.BackupLabel = label;
    options.DRRestorePoint = dr;
    options.Force = dr.empty();
    options.NoRecurse = no_recurse;
    return options;
  }

  static std::string LogDir(unsigned log, unsigned timeline = 1) { return Sprintf("%08X%08X", timeline, log); }
  static std::string WalPath(int content, unsigned log) {
    return Sprintf("seg%d archive/vtdb-seg%d/12-1/%s", content, content, LogDir(log));
  }
  // The WAL removals on every content for the log numbers, in content order.
  static std::vector<std::string> WalRemovals(const std::vector<unsigned>& logs) {
    std::vector<std::string> removals;
    for (int content : {-1, 0, 1}) {
      for (unsigned log : logs) removals.push_back(WalPath(content, log));
    }
    return removals;
  }
  static std::string CatalogPath(const std::string& label, const std::string& name = "") {
    return "seg-1 savr/restore-points/" + label + (name.empty() ? "" : "/" + name);
  }

  FakeRepository repo_;
};

}  // namespace savr::testing
