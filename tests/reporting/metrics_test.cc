/*
 * Checks the path from collected status to Prometheus text and on to the caller or a file. The
 * tests build RepositoryStatus or RestoreStatus values by hand, turn them into JSON documents and
 * give those to BackupInfoMetrics or RestoreInfoMetrics, so the metrics come from the document and
 * not from the status itself. MetricsText renders the resulting families, and DeliverMetrics
 * either returns that text or stores it in a file. A value that is unknown must be missing from
 * the text, which is why several tests assert absence as well as presence.
 */
#include "reporting/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/format.h"
#include "common/system.h"
#include "reporting/backup_info_json.h"
#include "reporting/restore_info.h"
#include "reporting/status_document.h"
#include "support/temp_home.h"

namespace savr::reporting {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The whole text is compared, so the order of families, samples and labels is fixed as given. A
// sample without labels gets no braces. In HELP text the backslash and the line break are escaped
// but double quotes stay as they are, unlike in label values.
TEST(MetricsText, HelpTypeSamplesAndLabelsInOrder) {
  std::vector<MetricFamily> families = {
      {"savr_a_seconds", "First \"line\"\nsecond with a \\ in it.", {{{}, 42}}},
      {"savr_b_files", "Per content.", {{{{"content", "-1"}}, 3}, {{{"content", "0"}, {"x", "y"}}, -7}}},
  };
  EXPECT_EQ(MetricsText(families),
            "# HELP savr_a_seconds First \"line\"\\nsecond with a \\\\ in it.\n"
            "# TYPE savr_a_seconds gauge\n"
            "savr_a_seconds 42\n"
            "# HELP savr_b_files Per content.\n"
            "# TYPE savr_b_files gauge\n"
            "savr_b_files{content=\"-1\"} 3\n"
            "savr_b_files{content=\"0\",x=\"y\"} -7\n");
}

// A value nobody knows is left out whole, HELP and TYPE too, rather than
// shown as 0: a monitor must not read "no age" as "just now".
TEST(MetricsText, FamilyWithoutSamplesIsLeftOut) {
  EXPECT_EQ(MetricsText({{"savr_unknown_seconds", "Unknown.", {}}, {"savr_known", "Known.", {{{}, 1}}}}),
            "# HELP savr_known Known.\n# TYPE savr_known gauge\nsavr_known 1\n");
  // No families at all gives an empty string, not a lone line break.
  EXPECT_EQ(MetricsText({}), "");
}

TEST(MetricsText, LabelValuesAreEscaped) {
  // The last case holds a backslash, a quote and a line break, and its three characters become
  // six. It would fail if a backslash added for the quote or the line break were itself escaped
  // again.
  struct Case {
    std::string value, quoted;
  } cases[] = {
      {"20261217-020301R_plain", "20261217-020301R_plain"},
      {"back\\slash", "back\\\\slash"},
      {"a \"quoted\" name", "a \\\"quoted\\\" name"},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.value), c.quoted) << c.value;
    // Repeated through MetricsText because the direct call does not show that the renderer escapes
    // label values exactly once.
    EXPECT_EQ(MetricsText({{"savr_x", "X.", {{{{"name", c.value}}, 1}}}}),
              "# HELP savr_x X.\n# TYPE savr_x gauge\nsavr_x{name=\"" + c.quoted + "\"} 1\n");
  }
}

// Uses the same conversion as restore point names, so expected values follow the time zone in
// force. The result is dereferenced unchecked: pass only well-formed times such as
// 20240102-000030.
int64_t Epoch(const std::string& restore_point_time) {
  return std::chrono::duration_cast<std::chrono::seconds>(RestorePointTime(restore_point_time)->time_since_epoch())
      .count();
}

TEST(BackupInfoMetrics, NewestBackupAndRestorePointTimesAndAges) {
  RepositoryStatus status;
  segment_repo::Backup full;
  full.Label = "20240101-000000F";
  full.Type = "full";
  full.Timestamp = {Epoch("20240101-000000"), Epoch("20240101-000050")};
  // Copied from the full backup, so only the fields that differ are set. Timestamp holds the start
  // first and the stop second.
  segment_repo::Backup incremental = full;
  incremental.Label = "20240101-000000F_20240102-000000I";
  incremental.Type = "incr";
  incremental.Reference = {full.Label};
  incremental.Timestamp = {Epoch("20240102-000000"), Epoch("20240102-000030")};
  status.Stanzas[-1].Backups = {full, incremental};
  // The full backup owns the later restore point (12:00:00 against 00:01:00 for the incremental
  // one), so a search through the newest backup alone would give the wrong time.
  status.RestorePoints = {{full.Label, {"20240101-000100R_savr_full_backup", "20240102-120000R"}},
                          {incremental.Label, {"20240102-000100R_savr_incremental_backup"}}};
  // The last argument is the moment ages are counted from, fixed here at 13:00:00 so that the ages
  // below are exact.
  Result<nlohmann::json> document = BackupInfoDocument(status, {}, *RestorePointTime("20240102-130000"));
  ASSERT_TRUE(document.ok()) << document.error().Message();

  std::string text = MetricsText(BackupInfoMetrics(*document));

  EXPECT_THAT(text, HasSubstr("# TYPE savr_backups gauge\nsavr_backups 2\n"));
  // The leading line break ties the match to the start of a sample line, so a HELP or TYPE line
  // naming the same metric cannot satisfy it.
  EXPECT_THAT(text, HasSubstr(Sprintf("\nsavr_backup_newest_stop_timestamp_seconds %d\n", Epoch("20240102-000030"))));
  // From 00:00:30 to 13:00:00 is 12 h 59 min 30 s, or 46770 seconds. Counted from the start of the
  // backup it would be 46800.
  EXPECT_THAT(text, HasSubstr("\nsavr_backup_newest_age_seconds 46770\n"));
  // The newest restore point by time, though its backup is not the newest.
  EXPECT_THAT(text, HasSubstr(Sprintf("\nsavr_restore_point_newest_timestamp_seconds %d\n", Epoch("20240102-120000"))));
  EXPECT_THAT(text, HasSubstr("\nsavr_restore_point_newest_age_seconds 3600\n"));
}

TEST(BackupInfoMetrics, EmptyRepositoryHasNoAges) {
  // A count of zero is a known value and is printed, while the times and ages have nothing to
  // refer to. The current time can be used because no age reaches the output.
  Result<nlohmann::json> document = BackupInfoDocument({}, {}, std::chrono::system_clock::now());
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(MetricsText(BackupInfoMetrics(*document)),
            "# HELP savr_backups Completed backups in the repository (those with at least one restore point).\n"
            "# TYPE savr_backups gauge\nsavr_backups 0\n");
}

// The newest archived file is the same for each instance built here, so the replayed file alone
// decides the lag. An empty at_restore_point means it could not be judged, which differs from
// false.
InstanceStatus Instance(int content, std::optional<bool> at_restore_point, const std::string& replayed) {
  InstanceStatus instance;
  instance.Content = content;
  instance.State = "shut down in recovery";
  instance.ReplayedWal = replayed;
  instance.AtRestorePoint = at_restore_point;
  instance.LatestArchivedWal = "000000010000000200000005";
  return instance;
}

RestoreStatus Recovering(std::vector<InstanceStatus> instances) {
  RestoreStatus status;
  // The order is type, backup label, restore point, start and stop.
  status.Last = {"incr", "20261216-100000F", "20261216-101010R", "2026-12-16 10:20:00", "2026-12-16 10:25:00"};
  status.InRecovery = true;
  status.Instances = std::move(instances);
  return status;
}

TEST(RestoreInfoMetrics, LastRestoreLagAndRestorePointPerInstance) {
  std::string text = MetricsText(RestoreInfoMetrics(RestoreInfoDocument(
      Recovering({Instance(-1, true, "000000010000000100000030"), Instance(0, false, "000000010000000200000005"),
                  // Nothing replayed to count from: its lag is unknown, not 0.
                  Instance(1, true, "")}))));

  // The facts are carried by the labels and the value is a constant 1. The stored type "incr"
  // appears spelled out.
  EXPECT_THAT(text, HasSubstr("\nsavr_restore_last_info{type=\"incremental\",restore_point=\"20261216-101010R\","
                              "backup_label=\"20261216-100000F\"} 1\n"));
  EXPECT_THAT(text, HasSubstr(Sprintf("\nsavr_restore_last_stop_timestamp_seconds %d\n", Epoch("20261216-102500"))));
  EXPECT_THAT(text,
              HasSubstr(Sprintf("\nsavr_restore_last_restore_point_timestamp_seconds %d\n", Epoch("20261216-101010"))));
  EXPECT_THAT(text, HasSubstr("\nsavr_restore_last_failed 0\n"));
  EXPECT_THAT(text, HasSubstr("\nsavr_restore_unfinished 0\n"));
  EXPECT_THAT(text, HasSubstr("\nsavr_recovery_in_recovery 1\n"));
  EXPECT_THAT(text, HasSubstr("\nsavr_recovery_read_replica 0\n"));
  // With 64 files to a log, the archived file is number 2 x 64 + 5 = 133 and the replayed one 1 x
  // 64 + 48 = 112, hence 21. The closing "#" starts the next family and so proves that content 1
  // has no lag sample.
  EXPECT_THAT(text, HasSubstr("# TYPE savr_recovery_lag_files gauge\nsavr_recovery_lag_files{content=\"-1\"} 21\n"
                              "savr_recovery_lag_files{content=\"0\"} 0\n#"));
  // Content 1 keeps its sample here although its lag is missing: an unknown value drops one
  // sample, not the whole instance.
  EXPECT_THAT(text, HasSubstr("savr_recovery_at_restore_point{content=\"-1\"} 1\n"
                              "savr_recovery_at_restore_point{content=\"0\"} 0\n"
                              "savr_recovery_at_restore_point{content=\"1\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("\nsavr_recovery_all_at_restore_point 0\n"));
}

TEST(RestoreInfoMetrics, EveryInstanceAtTheRestorePointOnlyWhenProvenForEach) {
  struct Case {
    std::vector<std::optional<bool>> at;
    std::string all;  // the sample line, or "" for none
  } cases[] = {
      {{true, true}, "savr_recovery_all_at_restore_point 1\n"},
      {{true, false}, "savr_recovery_all_at_restore_point 0\n"},
      // One that cannot be judged leaves it unknown, unless another is proven elsewhere.
      {{true, std::nullopt}, ""},
      {{std::nullopt, false}, "savr_recovery_all_at_restore_point 0\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<InstanceStatus> instances;
    for (size_t i = 0; i < c.at.size(); ++i) {
      // Contents start at -1, so the first entry of a case becomes content -1 and the second
      // content 0.
      instances.push_back(Instance(static_cast<int>(i) - 1, c.at[i], "000000010000000200000005"));
    }
    std::string text = MetricsText(RestoreInfoMetrics(RestoreInfoDocument(Recovering(instances))));
    if (c.all.empty()) {
      // Searched without a line break or a value, so that leftover HELP and TYPE lines would fail
      // the test too.
      EXPECT_THAT(text, Not(HasSubstr("savr_recovery_all_at_restore_point"))) << text;
    } else {
      EXPECT_THAT(text, HasSubstr("\n" + c.all)) << text;
    }
  }
}

TEST(RestoreInfoMetrics, PromotedClusterHasNoInstanceMetrics) {
  RestoreStatus status = Recovering({});
  // Recovering() sets InRecovery, so it is taken back here. The failed run is set as well, to show
  // that it is reported outside recovery.
  status.InRecovery = false;
  status.LastRunFailed = true;
  std::string text = MetricsText(RestoreInfoMetrics(RestoreInfoDocument(status)));
  EXPECT_THAT(text, HasSubstr("\nsavr_recovery_in_recovery 0\n"));
  EXPECT_THAT(text, HasSubstr("\nsavr_restore_last_failed 1\n"));
  EXPECT_THAT(text, Not(HasSubstr("savr_recovery_lag_files")));
  EXPECT_THAT(text, Not(HasSubstr("savr_recovery_at_restore_point")));
}

class MetricsFileTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

// The file is replaced whole by a temporary file beside it: a collector
// never reads half of it, and nothing else is left in its directory for the
// collector to pick up.
TEST_F(MetricsFileTest, ReplacedWholeLeavingNothingElse) {
  std::string path = home_.Path("savr.prom");
  // An Error is true when it holds a failure, so ASSERT_FALSE means the write succeeded. The
  // second write must replace the first text, not add to it.
  ASSERT_FALSE(WriteMetricsFile(path, "old\n"));
  ASSERT_FALSE(WriteMetricsFile(path, "new\n"));
  EXPECT_EQ(*Sys().ReadFile(path), "new\n");
  EXPECT_EQ(*Sys().ListDirectory(home_.Path()), std::vector<std::string>{"savr.prom"});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0644u);  // the collector runs as another user
}

TEST_F(MetricsFileTest, GoesThroughTheAtomicWriteAndNamesTheFileOnFailure) {
  std::vector<std::string> written;
  // Replaces the real write with one that records the path and fails with a known message. The
  // recorded path must be the final one: choosing a temporary name is left to the atomic write.
  Sys().WriteFileAtomic = [&](const std::string& path, const std::string&, mode_t) -> Error {
    written.push_back(path);
    return Error::New("open /no/such/dir/savr.prom.tmp.1: No such file or directory");
  };
  Error err = WriteMetricsFile("/no/such/dir/savr.prom", "x 1\n");
  EXPECT_EQ(written, std::vector<std::string>{"/no/such/dir/savr.prom"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "unable to write the metrics file /no/such/dir/savr.prom: open /no/such/dir/savr.prom.tmp.1: No such file "
            "or directory");
}

TEST_F(MetricsFileTest, PrintedWithoutAFileWrittenWithOne) {
  std::vector<MetricFamily> families = {{"savr_x", "X.", {{{}, 1}}}};
  // An empty path means no file, and the text comes back for the caller to print.
  Result<std::string> printed = DeliverMetrics(families, "");
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(*printed, MetricsText(families));

  Result<std::string> written = DeliverMetrics(families, home_.Path("savr.prom"));
  ASSERT_TRUE(written.ok());
  // After a successful write the returned text is empty, so a caller that prints the result prints
  // nothing.
  EXPECT_EQ(*written, "");
  EXPECT_EQ(*Sys().ReadFile(home_.Path("savr.prom")), MetricsText(families));

  // The directory "missing" was never created, so the write fails and the error is returned in
  // place of the text.
  Result<std::string> failed = DeliverMetrics(families, home_.Path("missing/savr.prom"));
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Message(), HasSubstr("unable to write the metrics file"));
}

}  // namespace
}  // namespace savr::reporting
