/*
 * Checks which restore points of a backup an expire run removes, and in what order. Expire runs it
 * on the base fixture's cluster and keeps the success text in message_, while the fake repository
 * records every removal for comparison. The first restore point of a backup stays, as do the DR
 * restore point and later ones; WAL goes only from the log directories strictly between the first
 * and the last removed restore point. The final test covers the index calculation alone, without a
 * repository.
 */
#include "retention/expire_restore_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "retention/retention_fixture.h"

namespace savr::retention {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExpireRestorePointsTest : public testing::RetentionFixture {
 protected:
  // F1 with five restore points (logs 1, 3, 5, 7, 9) and the newer F2.
  void FiveRestorePoints() {
    // I1 goes from both the catalog and the engine's list because its restore points already use
    // logs 7 and 9, which F1's two extra ones take over here.
    repo_.Catalog.erase(I1);
    for (auto& [content, labels] : repo_.Backups) labels.erase(I1);
    repo_.AddRestorePoint(F1, R4b, 7);
    repo_.AddRestorePoint(F1, R5b, 9);
  }
  Error Expire(const std::string& label, const std::string& dr, bool no_recurse = false) {
    Result<std::string> done = ExpireRestorePointsOnCurrentCluster(Options(label, dr, no_recurse));
    // A failed run overwrites the text of an earlier success, so a test cannot match a stale
    // message.
    message_ = done.ok() ? *done : "unset";
    return done.error();
  }
  std::vector<std::string> MetadataRemovals(const std::string& label, const std::vector<std::string>& names) {
    std::vector<std::string> removals;
    for (const std::string& name : names) removals.push_back(CatalogPath(label, name));
    return removals;
  }
  static std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Both times lie after R3 and before F2, which keeps F1's names in ascending order.
  static constexpr const char* R4b = "20240101-113000R";
  static constexpr const char* R5b = "20240101-120000R";
  std::string message_;
};

TEST_F(ExpireRestorePointsTest, RestorePointsBeforeTheDRRestorePointGo) {
  FiveRestorePoints();
  ASSERT_TRUE(Expire(F1, R4b).ok());
  // WAL strictly between R1 and R3 first, then the metadata files of R2 and R3.
  EXPECT_EQ(repo_.Removals, Concat(WalRemovals({2, 3, 4}), MetadataRemovals(F1, {R2, R3})));
  EXPECT_EQ(repo_.Names(F1), (std::vector<std::string>{R1, R4b, R5b}));
  EXPECT_EQ(message_, "Successfully expired the restore points");
}

TEST_F(ExpireRestorePointsTest, DRRestorePointAfterTheBackupTakesAllButTheFirst) {
  FiveRestorePoints();
  ASSERT_TRUE(Expire(F1, R6).ok());
  // The last removed restore point is R5b in log 9, so logs 2 to 8 go, including those of R2, R3
  // and R4b. Logs 1 and 9 stay.
  EXPECT_EQ(repo_.Removals, Concat(WalRemovals({2, 3, 4, 5, 6, 7, 8}), MetadataRemovals(F1, {R2, R3, R4b, R5b})));
  EXPECT_EQ(repo_.Names(F1), std::vector<std::string>{R1});
}

TEST_F(ExpireRestorePointsTest, NothingToExpire) {
  // Only R1 comes before R2, and a backup's first restore point is kept.
  ASSERT_TRUE(Expire(F1, R2).ok());
  EXPECT_EQ(message_, "Did not find any restore points to expire");
  repo_.Catalog[I1].erase(R5);
  ASSERT_TRUE(Expire(I1, R6).ok());  // a single restore point
  EXPECT_EQ(message_, "Did not find any restore points to expire");
  EXPECT_THAT(repo_.Removals, IsEmpty());
}

TEST_F(ExpireRestorePointsTest, Refusals) {
  struct Case {
    std::string label, dr, message;
  };
  // An empty DR restore point makes Options set Force, so the F2 case tests the rule for the
  // newest backup. R3 at 11:00 is earlier than I1's first restore point at 12:05.
  for (const Case& c : std::vector<Case>{
           {F1, R1, "Implicitly created restore point for the backup cannot be expired."},
           {I1, R3, "The specified DR restore point precedes the starting restore point of the given backup."},
           {F1, "20240101-101000R", "DR restore point 20240101-101000R doesn't exist."},
           {"20240101-000000F", R6, "backup label 20240101-000000F not found"},
           {F2, "",
            "Expiry of restore points belonging to the latest backup is not allowed. Create a new backup first"},
       }) {
    EXPECT_THAT(Expire(c.label, c.dr).Message(), HasSubstr(c.message)) << c.label << " " << c.dr;
  }
  // A metadata file without a segment of the cluster stops the run before
  // anything of any backup goes.
  repo_.Catalog[I1][R5].Metadata.erase("0");
  // F1's own records are intact. The incomplete one belongs to I1, which the run reaches by
  // recursion, so the check has to cover both backups before either loses anything.
  EXPECT_THAT(Expire(F1, R6).Message(), HasSubstr("records no WAL file for content 0"));
  EXPECT_THAT(repo_.Removals, IsEmpty());
}

TEST_F(ExpireRestorePointsTest, RecursesIntoIncrementalBackupsUnlessTold) {
  ASSERT_TRUE(Expire(F1, R6).ok());
  // Each backup is finished before the next, WAL first and metadata second. Logs 5 to 7 stay
  // because the ranges are taken per backup: F1's ends before 5, I1's starts after 7, and I1
  // itself was made in log 6.
  EXPECT_EQ(repo_.Removals, Concat(Concat(WalRemovals({2, 3, 4}), MetadataRemovals(F1, {R2, R3})),
                                   Concat(WalRemovals({8}), MetadataRemovals(I1, {R5}))));
  EXPECT_EQ(repo_.Names(I1), std::vector<std::string>{R4});
}

TEST_F(ExpireRestorePointsTest, ForceProtectsTheNewestBackup) {
  repo_.Catalog.erase(F2);  // I1 is the newest backup
  // F1 is not the newest, but recursion would reach I1, which is. With no_recurse set, the same
  // call passes below.
  EXPECT_EQ(Expire(F1, "").Message(),
            "Expiry of restore points belonging to the latest backup is not allowed. Use --no-recurse or create a new "
            "backup first to delete these restore points.");
  EXPECT_THAT(repo_.Removals, IsEmpty());
  ASSERT_TRUE(Expire(F1, "", true).ok());
  EXPECT_EQ(repo_.Removals, Concat(WalRemovals({2, 3, 4}), MetadataRemovals(F1, {R2, R3})));
  EXPECT_EQ(repo_.Names(I1), (std::vector<std::string>{R4, R5}));
  // Without --force the newest backup's restore points before the DR one may go.
  repo_.AddRestorePoint(I1, "20240101-140000R", 11);
  // R5 is the one restore point between I1's first and the new one, so it alone goes.
  ASSERT_TRUE(Expire(I1, "20240101-140000R", true).ok());
  EXPECT_EQ(repo_.Names(I1), (std::vector<std::string>{R4, "20240101-140000R"}));
}

TEST_F(ExpireRestorePointsTest, MetadataFailureIsReported) {
  // This matches the command that removes the metadata files, so the WAL removal ahead of it is
  // not what fails.
  repo_.FailOn = "for i in 'savr/restore-points/";
  EXPECT_EQ(Expire(F1, R4).Message(),
            "unable to remove restore point metadata files: exit status 1: ERROR: [999]: failed");
}

TEST(AdjustedEndIndexTest, LastRemovedIsTheOneBeforeTheDRRestorePoint) {
  const std::vector<std::string> names = {"20240101-100500R_savr_full_backup", "20240101-103000R", "20240101-110000R",
                                          "20240101-113000R", "20240101-120000R"};
  struct Case {
    std::string dr;
    bool force;
    int end;
  };
  // The result is an index into names, and everything after index 0 up to it may go; 0 or -1
  // therefore leaves nothing to remove. The 11:30 name is at index 3, which gives 2. With force
  // the DR name is ignored and the last index, 4, is returned. "20240101-110000R_other" has the
  // same time as index 2, but only strictly earlier ones count, so it gives 1.
  for (const Case& c : std::vector<Case>{
           {"20240101-113000R", false, 2},
           {"20240101-103000R", false, 0},
           {"20240102-000000R", false, 4},
           {"20240101-103000R", true, 4},
           // Not one of the backup's own: only those made before it.
           {"20240101-104500R_other", false, 1},
           {"20240101-110000R_other", false, 1},
           {"20240101-100000R", false, -1},
       }) {
    EXPECT_EQ(GetAdjustedEndRestorePointIndex(c.dr, names, c.force), c.end) << c.dr << " " << c.force;
  }
}

}  // namespace
}  // namespace savr::retention
