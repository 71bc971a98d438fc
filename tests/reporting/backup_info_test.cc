/*
 * Checks the text report on backups, from the flags to the printed lines. Backups are first
 * filtered by a time window, then grouped under their full backup, then formatted with the restore
 * points that a table gives for each label; the restore point view lists and filters the points
 * themselves. Most tests call these steps directly on backups made in memory, while the last one
 * runs the whole report against a fake engine. Times are printed in local time, so the view tests
 * fix the time zone.
 */
#include "reporting/backup_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/system.h"
#include "engine/engine_fixture.h"
#include "home/directories.h"

namespace savr::reporting {
namespace {

using segment_repo::Backup;
using segment_repo::RestorePoint;

// Leaves times and sizes at their defaults, which is enough while no detail is asked for.
Backup Full(const std::string& label) {
  Backup b;
  b.Label = label;
  b.Type = "full";
  return b;
}

// Takes only the incremental's own part of the label and puts the full label in front. The
// reference is what ties it to its full backup when grouping.
Backup Incr(const std::string& full, const std::string& label) {
  Backup b;
  b.Label = full + "_" + label;
  b.Type = "incr";
  b.Reference = {full};
  return b;
}

TEST(InfoBackupFlagsTest, Validation) {
  // Options are given as format, after, before, detail and output. Equal bounds are accepted,
  // since a window can be a single moment. The timestamp with seven time digits is refused, so the
  // whole text has to match and not just its start.
  struct Case {
    InfoBackupOptions options;
    std::string error;  // empty: accepted
  } cases[] = {
      {{Format::kBackups, "", "", true}, ""},
      {{Format::kRestorePoints, "", "", false}, ""},
      {{Format::kRestorePoints, "", "", true}, "detail flag cannot be used with format restore-points"},
      {{Format::kRestorePoints, "20230101-000000", "20220101-000000", true},
       "detail flag cannot be used with format restore-points"},
      {{Format::kBackups, "20230101-000000", "20220101-000000", false},
       "invalid range specified: --after-timestamp 20230101-000000 should be before --before-timestamp "
       "20220101-000000"},
      {{Format::kBackups, "20230101-000000", "20230101-000000", false}, ""},
      {{Format::kBackups, "2023-01-01", "", false}, "invalid format for timestamp, should be: YYYYMMDD-HHMMSS"},
      {{Format::kBackups, "", "20230101-0000001", false}, "invalid format for timestamp, should be: YYYYMMDD-HHMMSS"},
      {{Format::kBackups, "", "", false, {OutputKind::kPrometheus, ""}}, ""},
      {{Format::kRestorePoints, "", "", false, {OutputKind::kJson, ""}},
       "output json cannot be used with format restore-points"},
      {{Format::kRestorePoints, "", "", false, {OutputKind::kPrometheus, ""}},
       "output prometheus cannot be used with format restore-points"},
  };
  // The fourth row breaks two rules, detail with restore points and a reversed range, and expects
  // the detail message: that check comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateFlags(c.options).Message(), c.error);
  }
}

// Sets the process to UTC for each test and restores the former zone afterwards, so the expected
// times hold on any host.
class BackupViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // A variable that was unset is removed again and not left empty, as the two can mean different
    // zones. The tzset at the end makes the C library take up the change.
    if (had_tz_) {
      ::setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Filters before grouping, so a window can drop a full backup and keep its incrementals. Uses
  // EXPECT because a fatal ASSERT can only return from a void function.
  std::string Render(const std::vector<Backup>& backups, const std::string& after, const std::string& before,
                     bool detail = false) {
    Result<std::vector<Backup>> kept = FilterBackups(backups, after, before);
    EXPECT_TRUE(kept.ok()) << kept.error().Message();
    Result<GroupedBackups> grouped = GroupBackups(*kept);
    EXPECT_TRUE(grouped.ok()) << grouped.error().Message();
    return FormatOutputGroupBackups(*grouped, table_, detail);
  }

  const std::string f_ = "20220919-122516F";
  const std::string i_ = "20220919-122516F_20220920-080000I";
  const std::string i2_ = "20220919-122516F_20220921-080000I";
  // Built from the three labels above, so it has to stay declared after them: members are
  // initialized in order of declaration.
  BackupRestorePoints table_ = {
      {f_, {"20220919-123000R_savr_full_backup", "20220919-130000R"}},
      {i_, {"20220920-081000R_savr_incr_backup"}},
      {i2_, {"20220921-081000R_savr_incr_backup"}},
  };
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(BackupViewTest, FullWithIncrementals) {
  // Incrementals are indented by a tab under their full backup, and a blank line ends each entry.
  EXPECT_EQ(Render({Full(f_), Incr(f_, "20220920-080000I"), Incr(f_, "20220921-080000I")}, "", ""),
            "full backup: 20220919-122516F\n"
            "\tRestore Points:\n"
            "\t\t20220919-123000R_savr_full_backup: September 19 2022, 12:30:00\n"
            "\t\t20220919-130000R: September 19 2022, 13:00:00\n"
            "\n"
            "\tincremental backup: 20220919-122516F_20220920-080000I\n"
            "\tRestore Points:\n"
            "\t\t20220920-081000R_savr_incr_backup: September 20 2022, 08:10:00\n"
            "\n"
            "\tincremental backup: 20220919-122516F_20220921-080000I\n"
            "\tRestore Points:\n"
            "\t\t20220921-081000R_savr_incr_backup: September 21 2022, 08:10:00\n"
            "\n");
}

TEST_F(BackupViewTest, WindowWithoutTheFullBackupShowsEachIncrementalOnItsOwn) {
  // The full backup of September 19 lies before the bound. Its incrementals stay, with their
  // indentation but no heading above them, so grouping must not insist on finding the full backup.
  EXPECT_EQ(Render({Full(f_), Incr(f_, "20220920-080000I"), Incr(f_, "20220921-080000I")}, "20220920-000000", ""),
            "\tincremental backup: 20220919-122516F_20220920-080000I\n"
            "\tRestore Points:\n"
            "\t\t20220920-081000R_savr_incr_backup: September 20 2022, 08:10:00\n"
            "\n"
            "\tincremental backup: 20220919-122516F_20220921-080000I\n"
            "\tRestore Points:\n"
            "\t\t20220921-081000R_savr_incr_backup: September 21 2022, 08:10:00\n"
            "\n");
}

TEST_F(BackupViewTest, WindowBoundsAreInclusive) {
  std::vector<Backup> backups = {Full(f_), Incr(f_, "20220920-080000I")};
  // An incremental is placed by its own time, the part after the underscore, so the second backup
  // counts as 20220920-080000. One second past either bound is enough to lose a backup: 122516 is
  // kept by a before bound of 122516 and dropped by 122515.
  struct Case {
    std::string after, before;
    std::vector<std::string> labels;
  } cases[] = {
      {"", "20220919-122516", {f_}},
      {"", "20220919-122515", {}},
      {"20220920-080000", "", {i_}},
      {"20220920-080001", "", {}},
      {"20220919-122516", "20220920-080000", {f_, i_}},
  };
  for (const Case& c : cases) {
    Result<std::vector<Backup>> kept = FilterBackups(backups, c.after, c.before);
    ASSERT_TRUE(kept.ok());
    std::vector<std::string> labels;
    for (const Backup& b : *kept) labels.push_back(b.Label);
    EXPECT_EQ(labels, c.labels) << c.after << " " << c.before;
  }
}

TEST_F(BackupViewTest, DetailAddsTimesAndSizes) {
  Backup full = Full(f_);
  // The two times are 60 seconds apart. Sizes use steps of 1024: 1536 / 1024 gives 1.50 KB, and
  // 1024 to the third power gives 1.00 GB.
  full.Timestamp = {1663590316, 1663590376};
  full.Details.DeltaSize = 1536;
  full.Details.Repository.RepoDeltaSize = 1073741824;
  EXPECT_EQ(FormatBackupInfo(full, {"20220919-123000R_savr_full_backup"}, true),
            "full backup: 20220919-122516F\n"
            "\tTimestamp start/stop: 2022-09-19 12:25:16 / 2022-09-19 12:26:16\n"
            "\tDatabase Size: 1.50 KB\n"
            "\tBackup Size: 1.00 GB\n"
            "\tRestore Points:\n"
            "\t\t20220919-123000R_savr_full_backup: September 19 2022, 12:30:00\n"
            "\n");
}

// A name without a timestamp does not fail the report: the error stands where the date would be,
// and the name stays visible.
TEST_F(BackupViewTest, UnreadableRestorePointTimeIsShownInPlace) {
  std::string text = FormatBackupInfo(Full(f_), {"latest"}, false);
  EXPECT_NE(text.find("\t\tlatest: can't parse restore point name: "), std::string::npos) << text;
}

// Type and reference have to agree: an incremental without a reference and a full backup with one
// are both refused. The error carries the backup's entry, with an empty restore point list.
TEST_F(BackupViewTest, UnknownBackupTypes) {
  Backup orphan = Incr(f_, "20220920-080000I");
  orphan.Reference.clear();
  Backup referencing_full = Full(f_);
  referencing_full.Reference = {"x"};
  for (const Backup& backup : {orphan, referencing_full}) {
    Result<GroupedBackups> grouped = GroupBackups({backup});
    ASSERT_FALSE(grouped.ok());
    EXPECT_EQ(grouped.error().Message(), "unknown backup type: " + segment_repo::BackupTypeWord(backup.Type) +
                                             " backup: " + backup.Label + "\n\tRestore Points:\n\n");
  }

  // Rejected while filtering, even though no bound is set and a valid full backup stands beside
  // it.
  Backup diff = Full("20220919-122516D");
  diff.Type = "diff";
  Result<std::vector<Backup>> kept = FilterBackups({Full(f_), diff}, "", "");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().Message(), "can't parse backup label: backup type diff is not supported");
}

TEST_F(BackupViewTest, RestorePointView) {
  Result<std::vector<RestorePoint>> points = ListAllRestorePoints({Full(f_), Incr(f_, "20220920-080000I")}, table_);
  ASSERT_TRUE(points.ok());
  std::vector<std::string> names;
  // Both bounds are inclusive and apply to the time in the restore point's name, not to the
  // backup's: 123000 is dropped, while 130000 and the next day's 081000 sit exactly on the bounds.
  for (const RestorePoint& p : FilterRestorePoints(*points, "20220919-130000", "20220920-081000")) {
    names.push_back(p.Name + " " + p.Backup.Label);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"20220919-130000R " + f_, "20220920-081000R_savr_incr_backup " + i_}));

  // A backup without an entry in the table is an error here, not a backup with no restore points.
  Result<std::vector<RestorePoint>> missing = ListAllRestorePoints({Full("20230101-000000F")}, table_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "backup label 20230101-000000F does not exist");
}

class BackupInfoReportTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    testing::EngineFixture::SetUp();
    environment_["SAVR_HOME"] = home_.Path();  // the fixture's environment leaves it out
    ASSERT_FALSE(Sys().MakeDirectories(home_.Path("configs"), 0700));
    // The error message takes the repository's type, bucket, endpoint and path from this file. It
    // shows the path as /repo, without the last part that belongs to the instance.
    ASSERT_FALSE(Sys().WriteFileAtomic(ConfigFilePath(-1),
                                       "[vtdb-seg-1]\nrepo1-type=s3\nrepo1-path=/repo/vtseg-1\n"
                                       "repo1-s3-bucket=dr\nrepo1-s3-endpoint=s3.lost\n",
                                       0600));
  }
};

// A lost object store: the engine's info waits out its timeout and still
// exits 0. The report ends there instead of listing the catalog, which would
// wait as long again.
TEST_F(BackupInfoReportTest, LostObjectStoreStopsAtTheFirstEngineCall) {
  // The command succeeds, so the failure is visible only in the status codes of the JSON. The
  // message of the repository entry is reported, not the stanza's "other".
  executor_.On("info --output=json",
               testing::FakeExecutor::Success(
                   R"([{"name":"vtdb-seg-1","repo":[{"key":1,"status":{"code":99,"message":"[HostConnectError] )"
                   R"(unable to connect to 's3.lost:443': [110] Connection timed out"}}],)"
                   R"("status":{"code":99,"message":"other"}}])"));
  for (Format format : {Format::kBackups, Format::kRestorePoints}) {
    // The fake executor keeps its record over both rounds, so each round counts from where it
    // began. One more call means that nothing followed the failed info.
    size_t calls = executor_.Texts().size();
    Result<std::string> report = BackupInfoReport({format, "", "", false});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().Message(),
              "unable to get info: the engine could not read the repository: [HostConnectError] unable to connect to "
              "'s3.lost:443': [110] Connection timed out (repository: s3 bucket dr at s3.lost, path /repo)");
    EXPECT_EQ(executor_.Texts().size(), calls + 1);
  }
}

}  // namespace
}  // namespace savr::reporting
