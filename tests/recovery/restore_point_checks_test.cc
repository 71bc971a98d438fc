/*
 * Checks how a requested restore point is found by name, by "latest" or by time, compared with the
 * one restored before, and traced back along its chain. Tests that need a repository add records
 * to the fixture's catalog, which answers the commands given to the fake executor, and then call
 * the function under test. Records are linked only by the previous restore point's name, and the
 * chain crosses from one backup label to the next. Results are compared as exact error texts and
 * log lines, so changing a message means changing it here too.
 */
#include "recovery/restore_point_checks.h"

#include <gtest/gtest.h>

#include "recovery/restore_fixture.h"
#include "restore_point/metadata_repository.h"
#include "support/fake_repository.h"

namespace savr::recovery {
namespace {

using savr::testing::FakeRepository;

constexpr const char* kFull = "20240131-101500F";
// The incremental label starts with the whole full label, so matching labels by prefix or
// substring would confuse the two.
constexpr const char* kIncr = "20240131-101500F_20240201-090000I";
// Chain errors begin with this text; the tests append the particular reason after it.
constexpr const char* kGap =
    "a gap is found in the restore point chain. Some of the restore points could have been expired";

class RestorePointChecks : public savr::testing::RestoreFixture {
 protected:
  // implicit (full) <- noon <- evening <- implicit (incr) <- night
  void AddChain() {
    // Record takes the name, the backup label and the previous restore point's name. The empty
    // previous name makes this one the start of the chain.
    catalog_.Add(FakeRepository::Record("20240131-101600R_savr_full_backup", kFull, ""));
    catalog_.Add(FakeRepository::Record("20240131-120000R", kFull, "20240131-101600R_savr_full_backup"));
    // The space and the quote check that a name survives being put into a command and read back.
    catalog_.Add(FakeRepository::Record("20240131-180000R_probe two'x", kFull, "20240131-120000R"));
    // The previous point belongs to the other label, so a walk back from here has to change
    // labels.
    catalog_.Add(FakeRepository::Record("20240201-090500R_savr_incr_backup", kIncr, "20240131-180000R_probe two'x"));
    catalog_.Add(FakeRepository::Record("20240201-230000R", kIncr, "20240201-090500R_savr_incr_backup"));
  }
  FakeRepository catalog_{executor_};
};

TEST_F(RestorePointChecks, DetailsOfANamedRestorePoint) {
  AddChain();
  Result<RestorePointMetadataFile> got = GetRestorePointDetails("20240131-180000R_probe two'x");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->BackupLabel, kFull);
  EXPECT_EQ(got->PreviousRestorePoint, "20240131-120000R");

  // A name that is only the end of another one's is not that one.
  EXPECT_EQ(GetRestorePointDetails("180000R_probe two'x").error().Message(),
            "restore point 180000R_probe two'x doesn't exist");
}

TEST_F(RestorePointChecks, LatestIsTheLastNameOfTheLastLabel) {
  AddChain();
  Result<RestorePointMetadataFile> got = GetRestorePointDetails("latest");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->RestorePointName, "20240201-230000R");
  EXPECT_EQ(got->BackupLabel, kIncr);
  EXPECT_EQ(CountLogEntries("INFO", "Restoring latest restore point: 20240201-230000R"), 1);
}

TEST_F(RestorePointChecks, LatestNeedsABackupWithRestorePoints) {
  EXPECT_EQ(GetLatestRestorePointMetadata().error().Message(), "no completed backups found");
  catalog_.Add(FakeRepository::Record("20240131-101600R_savr_full_backup", kFull, ""));
  // Adding and then removing the only point leaves the label known with nothing under it, which
  // gives a different error from an empty repository.
  catalog_.RemoveRestorePoint(kFull, "20240131-101600R_savr_full_backup");
  EXPECT_EQ(GetLatestRestorePointMetadata().error().Message(),
            std::string("no restore points found for backup label ") + kFull);
  // A listing that fails must come out as its own error and not be taken for a repository without
  // backups.
  executor_.On(" repo-ls ", savr::testing::FakeExecutor::Failure(1));
  EXPECT_EQ(GetRestorePointDetails("latest").error().Message(), "exit status 1");
  EXPECT_EQ(CountLogEntries("INFO", "Restoring latest restore point"), 0);
}

// Times as the names are written, local; the restore point picked is the
// newest whose name's time is not later, across backup labels.
TEST_F(RestorePointChecks, ATimePicksTheNewestRestorePointAtOrBeforeIt) {
  AddChain();
  struct Case {
    std::string time, chosen;
  };
  // Both spellings of a time are covered, mostly at the edges. 17:59:59 is one second before the
  // evening point, so noon is picked, while 18:00:00 picks the evening point itself. 09:04:59 on
  // the next day is one second before the incremental label's first point, so the choice stays in
  // the full label.
  const Case cases[] = {
      {"2024-01-31 17:59:59", "20240131-120000R"},
      {"20240131-180000", "20240131-180000R_probe two'x"},  // the very second it was made
      {"2024-02-01 09:04:59", "20240131-180000R_probe two'x"},
      {"20240201-090500", "20240201-090500R_savr_incr_backup"},  // the next label's first
      {"2024-01-31 10:16:00", "20240131-101600R_savr_full_backup"},
      {"2031-01-01 00:00:00", "20240201-230000R"},
  };
  for (const Case& c : cases) {
    Result<std::string> chosen = ChooseRestorePointAtOrBefore(c.time);
    ASSERT_TRUE(chosen.ok()) << c.time << ": " << chosen.error().Message();
    EXPECT_EQ(*chosen, c.chosen) << c.time;
  }
  // The line also names the next point, which shows how near the requested time came to it. When
  // the newest point is picked, the text says there is no later one.
  EXPECT_EQ(CountLogEntries("INFO",
                            "Using restore point 20240131-120000R: the newest restore point made at or before "
                            "2024-01-31 17:59:59 (the next one is 20240131-180000R_probe two'x)"),
            1);
  EXPECT_EQ(CountLogEntries("INFO",
                            "Using restore point 20240201-230000R: the newest restore point made at or before "
                            "2031-01-01 00:00:00 (there is no later one)"),
            1);
}

TEST_F(RestorePointChecks, ATimeBeforeEveryRestorePointIsRefused) {
  // The compact spelling comes back in the dashed form, so the message is built from the parsed
  // time and not from the argument.
  EXPECT_EQ(ChooseRestorePointAtOrBefore("20240131-101559").error().Message(),
            "no restore point was made at or before 2024-01-31 10:15:59: the repository holds none");
  AddChain();
  // This is one second before the oldest point, made at 10:16:00. With records present the message
  // names that oldest point.
  EXPECT_EQ(ChooseRestorePointAtOrBefore("2024-01-31 10:15:59").error().Message(),
            "no restore point was made at or before 2024-01-31 10:15:59: the oldest restore point is "
            "20240131-101600R_savr_full_backup");
  EXPECT_EQ(CountLogEntries("INFO", "Using restore point"), 0);
}

TEST_F(RestorePointChecks, ATimeThatIsNoTimeIsRefusedBeforeTheRepositoryIsRead) {
  AddChain();
  // This one has the right shape but an hour of 25, while "yesterday" fits neither shape; the two
  // get different errors.
  EXPECT_EQ(ChooseRestorePointAtOrBefore("2024-01-31 25:00:00").error().Message(),
            "invalid time \"2024-01-31 25:00:00\": hour out of range");
  EXPECT_EQ(ChooseRestorePointAtOrBefore("yesterday").error().Message(),
            "invalid format for time \"yesterday\", should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS");
  // The chain was added so that a lookup would have been answered; no command at all shows that
  // the time is parsed first.
  EXPECT_TRUE(executor_.Texts().empty());
}

TEST(ValidateRestorePoint, ComparesTheTimesBeforeTheFirstR) {
  struct Case {
    std::string requested, last;
    bool ok;
  };
  // An empty last point sets no lower bound. 120001 passes after 120000 although the other name
  // has the suffix _zzz, and 115959 fails whatever its suffix, because only the text before the
  // first R is compared.
  const Case cases[] = {
      {"20240131-120000R", "", true},
      {"20240131-120000R_b", "20240131-120000R_a", true},  // same time, any suffix
      {"20240131-120001R", "20240131-120000R_zzz", true},
      {"20240131-115959R_zzz", "20240131-120000R", false},
      {"20240131-120000R_PRobe", "20240131-120000R", true},  // the suffix's own R does not count
  };
  for (const Case& c : cases) {
    Error err = ValidateRestorePoint(c.requested, c.last);
    EXPECT_EQ(err.ok(), c.ok) << c.requested << " after " << c.last;
  }
  EXPECT_EQ(ValidateRestorePoint("20240131-115959R", "20240131-120000R").Message(),
            "invalid restore point: requested restore point 20240131-115959R should have a timestamp later than the "
            "previous restore point 20240131-120000R");
}

TEST_F(RestorePointChecks, ChainReachesTheStartThroughEveryLabel) {
  AddChain();
  // Any command with these options now fails with 99, so the check passes only if the walk finds
  // the earlier records without such a search.
  executor_.On(" --recurse --filter ", savr::testing::FakeExecutor::Failure(99));  // no lookups by name
  Result<RestorePointMetadataFile> target = restore_point::GetRestorePointMetadata(kIncr, "20240201-230000R");
  ASSERT_TRUE(target.ok());
  // An Error is true when it holds a failure, so EXPECT_FALSE here means the target is reachable.
  EXPECT_FALSE(CheckRecoveryTargetReachable("20240131-101600R_savr_full_backup", *target));
  EXPECT_FALSE(CheckRecoveryTargetReachable("20240201-230000R", *target));  // already there
}

TEST_F(RestorePointChecks, ChainWithAGapIsRefused) {
  AddChain();
  RestorePointMetadataFile target =
      FakeRepository::Record("20240201-230000R", kIncr, "20240201-090500R_savr_incr_backup");

  // From the target the walk goes to 20240201-090500R and then to the evening point, whose
  // previous point is now missing. The error names the missing point, not the one that refers to
  // it.
  catalog_.RemoveRestorePoint(kFull, "20240131-120000R");
  EXPECT_EQ(CheckRecoveryTargetReachable("20240131-101600R_savr_full_backup", target).Message(),
            std::string(kGap) +
                ". Could not get metadata for restore point 20240131-120000R. restore point "
                "20240131-120000R doesn't exist");

  // The start is not on the chain: it ends at the backup's first restore point.
  catalog_.Add(FakeRepository::Record("20240131-120000R", kFull, "20240131-101600R_savr_full_backup"));
  // With noon back the walk gets past the earlier break and reaches a record with an empty
  // previous name, so it ends with a different reason.
  EXPECT_EQ(CheckRecoveryTargetReachable("20240130-000000R", target).Message(),
            std::string(kGap) + ". No previous restore point for restore point 20240131-101600R_savr_full_backup");
}

TEST_F(RestorePointChecks, ChainThatLoopsIsRefused) {
  // These two name each other as previous. The walk goes from the target to 130000R, to 120000R
  // and back to 130000R, where the second visit is reported. Without that check it would never
  // end, since the requested start is not among them.
  catalog_.Add(FakeRepository::Record("20240131-120000R", kFull, "20240131-130000R"));
  catalog_.Add(FakeRepository::Record("20240131-130000R", kFull, "20240131-120000R"));
  RestorePointMetadataFile target = FakeRepository::Record("20240131-140000R", kFull, "20240131-130000R");
  EXPECT_EQ(CheckRecoveryTargetReachable("20240131-101600R", target).Message(),
            std::string(kGap) + ". The chain comes back to restore point 20240131-130000R");
}

TEST_F(RestorePointChecks, ChainWalkStopsOnInterrupt) {
  AddChain();
  ShutdownRequested().store(true);
  // No record is named x, so looking it up would end in a gap error. Getting the interrupt instead
  // shows that the shutdown flag takes precedence.
  EXPECT_TRUE(CheckRecoveryTargetReachable("20240131-101600R_savr_full_backup",
                                           FakeRepository::Record("20240201-230000R", kIncr, "x"))
                  .Is(ErrorKind::kUserInterrupt));
}

}  // namespace
}  // namespace savr::recovery
