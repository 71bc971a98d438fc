#include "retention/expire_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/format.h"
#include "common/system.h"
#include "recovery/recovery_records.h"
#include "retention/retention_fixture.h"

namespace savr::retention {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExpireBackupTest : public testing::RetentionFixture {
 protected:
  Error Expire(const std::string& label, const std::string& dr) {
    return ExpireBackupOnCurrentCluster(Options(label, dr));
  }
  std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(ExpireBackupTest, FullBackupWithItsIncrementalAfterTheDRRestorePoint) {
  ASSERT_TRUE(Expire(F1, R6).ok());
  // The engine first, then per label its WAL between its first and last
  // restore point and its catalog directory.
  std::vector<std::string> expected = {"expire 20240101-100000F"};
  expected = Concat(expected, WalRemovals({2, 3, 4}));
  expected.push_back(CatalogPath(F1));
  expected = Concat(expected, WalRemovals({8}));
  expected.push_back(CatalogPath(I1));
  EXPECT_EQ(repo_.Removals, expected);
  EXPECT_EQ(repo_.Backups[0], std::set<std::string>{F2});
  EXPECT_EQ(repo_.Names(F2), std::vector<std::string>{R6});
  EXPECT_EQ(repo_.Catalog.size(), 1u);
  EXPECT_EQ(repo_.BackupHistory.size(), 3u);
  EXPECT_EQ(repo_.Archive[1].size(), 11u);
  EXPECT_TRUE(repo_.Archive[1].contains(LogDir(1)) && repo_.Archive[1].contains(LogDir(5)));
}

TEST_F(ExpireBackupTest, RefusalsRemoveNothing) {
  struct Case {
    std::string label, dr, message;
  };
  for (const Case& c : std::vector<Case>{
           {F1, R5, "The specified DR restore point precedes the last restore point that needs to be expired"},
           {F1, "20240103-000000R", "DR restore point 20240103-000000R doesn't exist."},
           {"20240101-000000F", R6, "backup label 20240101-000000F not found"},
       }) {
    EXPECT_THAT(Expire(c.label, c.dr).Message(), HasSubstr(c.message)) << c.label << " " << c.dr;
  }
  // A restore point that lacks a segment of the cluster cannot bound the
  // WAL to remove: the run stops before the engine's expire.
  repo_.Catalog[I1][R5].Metadata.erase("1");
  EXPECT_EQ(Expire(F1, R6).Message(),
            "cannot bound the WAL to remove between 20240101-120500R_savr_incr_backup and 20240101-130000R: restore "
            "point 20240101-130000R records no WAL file for content 1");
  repo_.Catalog[I1][R5].Metadata["1"] = {"0/0", "0/0", "0000000100000009", 1};
  EXPECT_THAT(Expire(F1, R6).Message(), HasSubstr("invalid WAL file name \"0000000100000009\" for content 1"));
  EXPECT_THAT(repo_.Removals, IsEmpty());
  EXPECT_EQ(repo_.Backups[-1].size(), 3u);
}

// A restore running here reads its backup: expiring that backup (or the
// full backup it depends on) is refused; other backups may go.
TEST_F(ExpireBackupTest, ABackupARunningRestoreReadsIsKept) {
  ASSERT_FALSE(recovery::RecordRestoreInProgress({0, "incremental", I1, R5, "2024-01-02 00:00:00"}));
  EXPECT_EQ(Expire(F1, R6).Message(),
            Sprintf("backup %s is being restored by a running incremental restore (process %d, restore point %s): "
                    "wait until the restore ends",
                    I1, ::getpid(), R5));
  EXPECT_THAT(repo_.Removals, IsEmpty());

  // A restore that was killed reads nothing.
  Sys().ProcessRunning = [](int) { return false; };
  EXPECT_TRUE(Expire(I1, R6).ok());
}

TEST_F(ExpireBackupTest, IncrementalBackupLeavesItsFullBackup) {
  ASSERT_TRUE(Expire(I1, R6).ok());
  EXPECT_EQ(repo_.Removals, Concat({"expire " + std::string(I1)}, Concat(WalRemovals({8}), {CatalogPath(I1)})));
  EXPECT_EQ(repo_.Backups[1], (std::set<std::string>{F1, F2}));
}

TEST_F(ExpireBackupTest, TheOnlyBackupSetTakesTheArchiveAlong) {
  repo_.Catalog.erase(F2);
  for (int content : {-1, 0, 1}) repo_.Backups[content].erase(F2);
  ASSERT_TRUE(Expire(F1, "").ok());
  // The newest set keeps the WAL between its restore points until the
  // catalog is empty; then every log directory goes, history files stay.
  EXPECT_EQ(repo_.Removals[1], CatalogPath(F1));
  EXPECT_EQ(repo_.Removals[2], CatalogPath(I1));
  EXPECT_EQ(repo_.Removals[3], "seg-1 backup/vtdb-seg-1/backup.history");
  EXPECT_TRUE(repo_.Catalog.empty());
  EXPECT_TRUE(repo_.BackupHistory.empty());
  for (int content : {-1, 0, 1}) EXPECT_THAT(repo_.Archive[content], ElementsAre("00000002.history"));
}

TEST_F(ExpireBackupTest, AnEmptyCatalogKeepsTheArchiveWhileTheEngineHoldsBackups) {
  repo_.Catalog.erase(F2);
  ASSERT_TRUE(Expire(F1, "").ok());
  EXPECT_TRUE(repo_.Catalog.empty());
  EXPECT_EQ(repo_.Removals.size(), 3u);
  EXPECT_EQ(repo_.Archive[0].size(), 15u);
  EXPECT_EQ(repo_.BackupHistory.size(), 3u);
}

TEST_F(ExpireBackupTest, FailuresStopTheRun) {
  repo_.FailOn = " expire --set ";
  EXPECT_EQ(
      Expire(F1, R6).Message(),
      "unable to remove backup artifacts (backup label: 20240101-100000F): content -1: exit status 1: ERROR: [999]: "
      "failed");
  EXPECT_THAT(repo_.Removals, IsEmpty());

  repo_.FailOn = "repo-rm --recurse savr/restore-points/";
  EXPECT_THAT(
      Expire(F1, R6).Message(),
      HasSubstr(
          "unable to remove backup metadata (backup label: 20240101-100000F): exit status 1: ERROR: [999]: failed"));
  EXPECT_EQ(repo_.Catalog.size(), 3u);
}

}  // namespace
}  // namespace savr::retention
