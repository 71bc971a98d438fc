/*
 * Checks how backup labels are grouped into sets, a full backup with the incremental backups built
 * on it, and which set counts as the newest. The tests pass small literal tables straight to the
 * functions, so they need no cluster or repository.
 */
#include "retention/backup_sets.h"

#include <gtest/gtest.h>

namespace savr::retention {
namespace {

const BackupTable kTable = {
    {"20240101-100000F", {"20240101-100500R"}},
    {"20240101-100000F_20240101-120000I", {"20240101-120500R"}},
    {"20240101-100000F_20240101-140000I", {"20240101-140500R"}},
    {"20240102-100000F", {"20240102-100500R"}},
    // Another set whose incremental part holds the first set's time digits.
    {"20231231-100000F_20240101-100000I", {"20240101-100000R"}},
};

TEST(BackupsToBeExpiredTest, TheLabelAndTheLaterBackupsOfItsSet) {
  struct Case {
    std::string label;
    std::vector<std::string> expired;
  };
  // The vectors are compared in order, the named label first. Naming the 12:00 incremental leaves
  // its full backup out but takes the 14:00 one, which comes later in the same set.
  for (const Case& c : std::vector<Case>{
           {"20240101-100000F",
            {"20240101-100000F", "20240101-100000F_20240101-120000I", "20240101-100000F_20240101-140000I"}},
           {"20240101-100000F_20240101-120000I",
            {"20240101-100000F_20240101-120000I", "20240101-100000F_20240101-140000I"}},
           {"20240101-100000F_20240101-140000I", {"20240101-100000F_20240101-140000I"}},
           {"20240102-100000F", {"20240102-100000F"}},
       }) {
    Result<std::vector<std::string>> expired = GetBackupsToBeExpired(c.label, kTable);
    ASSERT_TRUE(expired.ok()) << c.label;
    EXPECT_EQ(*expired, c.expired) << c.label;
  }
  // The digits match a backup in the table, but the label as a whole does not, so this is an error
  // and not an empty list.
  EXPECT_FALSE(GetBackupsToBeExpired("20240101-100000X", kTable).ok());
}

TEST(LastBackupSetTest, NewestSetByItsLastLabel) {
  EXPECT_EQ(GetLastBackupLabel({}), "");
  EXPECT_EQ(GetLastBackupLabel(kTable), "20240102-100000F");
  // The newest label is a full backup: only it.
  EXPECT_TRUE(*IsLastBackupSet("20240102-100000F", kTable));
  EXPECT_FALSE(*IsLastBackupSet("20240101-100000F", kTable));
  // The newest label is an incremental backup: its whole set.
  BackupTable incremental_last = {{"20240101-100000F", {"a"}}, {"20240101-100000F_20240101-120000I", {"b"}}};
  // The full backup is not the last label here, yet it counts because the last label belongs to
  // its set.
  EXPECT_TRUE(*IsLastBackupSet("20240101-100000F", incremental_last));
  EXPECT_TRUE(*IsLastBackupSet("20240101-100000F_20240101-120000I", incremental_last));
  EXPECT_FALSE(*IsLastBackupSet("20231231-100000F", incremental_last));
  // A last label that cannot be parsed gives an error, not false.
  EXPECT_FALSE(IsLastBackupSet("x", {{"not-a-label", {"a"}}}).ok());
}

TEST(RestorePointTimeTest, TextBeforeTheFirstR) {
  // Cutting at the last R instead would leave "20240101-100500R_", because "Run" holds another
  // one.
  EXPECT_EQ(RestorePointTime("20240101-100500R_Run 1"), "20240101-100500");
  EXPECT_EQ(RestorePointTime("20240101-100500R"), "20240101-100500");
}

}  // namespace
}  // namespace savr::retention
