/*
 * Tests when a watch over the cluster's WAL archivers gives a backup up and when it lets it go on.
 * The fixture answers the archiver view from `archivers_` and supplies the clock: Start reads the
 * baseline, then CheckAfter moves the clock, swaps the rows and calls Check. The order matters,
 * because failures are counted from the baseline and the minute of grace runs from the check that
 * first saw new ones. An empty Error means the backup may continue.
 */
#include "backup/archiver_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "cluster/current.h"
#include "common/system.h"
#include "support/fake_database.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr::backup {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriver;
using testing::TextRows;

constexpr char kWal[] = "000000010000000000000007";

// One row of the archiver view: content, failures, last failed file, failing.
struct Archiver {
  int content;
  int failed;
  std::string wal;
  bool failing;
};

// Builds the view's answer as text, with "t" and "f" for the booleans. Failing rows read at
// different checks carry the same fixed time, so a retry has to be recognised by the growing
// failed_count.
dbconn::Rows ArchiverRows(const std::vector<Archiver>& archivers) {
  std::vector<std::vector<std::string>> values;
  for (const Archiver& a : archivers) {
    values.push_back({std::to_string(a.content), std::to_string(a.failed), a.wal,
                      a.wal.empty() ? "" : "2026-12-18 03:40:00+00", a.failing ? "t" : "f"});
  }
  return TextRows({"vt_segment_id", "failed_count", "last_failed_wal", "last_failed_time", "failing"}, values);
}

// The three instances of version 7, a clock the test moves, and a database
// whose archiver view answers with `archivers`.
class ArchiverWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Env["SAVR_HOME"] = "/opt/savr";
    Sys().Now = [this] { return now_; };
    // Reads the fields when a query arrives, so changing `archivers_` or `view_error_` changes the
    // next answer without touching the driver.
    driver_->answer = [this](const dbconn::Sql& statement) -> Result<dbconn::Rows> {
      // Other statements get no rows. For the extension lookup before version 7 that means not
      // installed.
      if (statement.Text.find("vt_stat_archiver") == std::string::npos) return dbconn::Rows{};
      if (!view_error_.empty()) return Error::New(view_error_);
      return ArchiverRows(archivers_);
    };
    conn_ = FakeDriver::Open(driver_);
  }

  // Moves the clock on and checks.
  Error CheckAfter(Duration elapsed, std::vector<Archiver> archivers) {
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
    archivers_ = std::move(archivers);
    return watch_.Check(conn_);
  }

  testing::TempHome home_;
  setup::ScopedCurrentCluster current_{testing::ThreeInstances("/data"), {"7.3.0", {7, 3, 0}}};
  std::shared_ptr<FakeDriver> driver_ = std::make_shared<FakeDriver>();
  dbconn::DBConn conn_;
  std::chrono::system_clock::time_point now_{std::chrono::hours(24 * 365 * 50)};
  // Content -1 already has two failures, which lets a test tell failures since the start from the
  // view's running total.
  std::vector<Archiver> archivers_ = {{-1, 2, "", false}, {0, 0, "", false}, {1, 0, "", false}};
  std::string view_error_;
  ArchiverWatch watch_;
};

TEST_F(ArchiverWatchTest, GivesUpOnAnArchiverFailingAgainAMinuteAfterItWasSeenFailing) {
  watch_ = ArchiverWatch::Start(conn_);
  EXPECT_NE(driver_->Queries().back().Text.find("FROM pg_catalog.vt_stat_archiver ORDER BY vt_segment_id"),
            std::string::npos);
  // 5 is above the baseline of 2, so this check starts the minute. The last check comes exactly 60
  // s later, which is already enough, and reports 11 - 2 = 9 failures.
  EXPECT_FALSE(CheckAfter(1s, {{-1, 5, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  EXPECT_FALSE(CheckAfter(30s, {{-1, 8, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  Error err = CheckAfter(30s, {{-1, 11, kWal, true}, {0, 0, "", false}, {1, 0, "", false}});
  EXPECT_EQ(err.Message(),
            "WAL file 000000010000000000000007 of content -1 (host cdw, port 5432) cannot be archived: its archiver "
            "failed 9 times since the backup started, the last at 2026-12-18 03:40:00+00, and archived nothing since; "
            "the engine's message is in the instance's server log");
}

TEST_F(ArchiverWatchTest, AnArchiverThatRecoversOrIsNotSeenRetryingKeepsTheBackup) {
  struct Case {
    const char* name;
    std::vector<Archiver> later;
  };
  const std::vector<Case> cases = {
      {"no failure since the backup started", {{-1, 2, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}},
      {"no retry failed since it was first seen", {{-1, 5, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}},
      {"it archived the file in between", {{-1, 5, kWal, false}, {0, 0, "", false}, {1, 0, "", false}}},
  };
  for (const Case& c : cases) {
    // The baseline must be in place before Start, or the rows of the previous case would be taken
    // for it.
    archivers_ = {{-1, 2, "", false}, {0, 0, "", false}, {1, 0, "", false}};
    watch_ = ArchiverWatch::Start(conn_);
    EXPECT_FALSE(CheckAfter(1s, {{-1, 5, kWal, true}, {0, 0, "", false}, {1, 0, "", false}})) << c.name;
    // Two minutes is well past the limit, so the row alone decides: 2 equals the baseline, 5
    // equals the count first seen, and the third row is no longer failing.
    EXPECT_FALSE(CheckAfter(2min, c.later)) << c.name;
  }
  // After the recovery (the last case) a new failure has a minute of its own.
  EXPECT_FALSE(CheckAfter(1s, {{-1, 9, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  EXPECT_FALSE(CheckAfter(30s, {{-1, 12, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  EXPECT_TRUE(CheckAfter(30s, {{-1, 15, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));

  // An unreadable view is no verdict.
  archivers_ = {{-1, 2, "", false}, {0, 0, "", false}, {1, 0, "", false}};
  watch_ = ArchiverWatch::Start(conn_);
  EXPECT_FALSE(CheckAfter(1s, {{-1, 5, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  // The failure seen at 5 is two minutes old at the next check, yet a query that fails does not
  // end the backup.
  view_error_ = "connection to segment 0 lost";
  EXPECT_FALSE(CheckAfter(2min, archivers_));
}

TEST_F(ArchiverWatchTest, WithoutTheViewNothingIsWatched) {
  // Before version 7 the view lives with the extension, which is not installed.
  setup::ScopedCurrentCluster six{testing::ThreeInstances("/data"), {"6.27.1", {6, 27, 1}}};
  watch_ = ArchiverWatch::Start(conn_);
  ASSERT_FALSE(driver_->Queries().empty());
  EXPECT_NE(driver_->Queries().back().Text.find("extname = 'vt_pitr'"), std::string::npos);
  // The count must not grow over the two checks: with no view to read, they do not ask the
  // database.
  const size_t asked = driver_->Queries().size();
  EXPECT_FALSE(CheckAfter(2min, {{-1, 50, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  EXPECT_FALSE(CheckAfter(2min, {{-1, 90, kWal, true}, {0, 0, "", false}, {1, 0, "", false}}));
  EXPECT_EQ(driver_->Queries().size(), asked);

  // Installed in its schema: watched there.
  driver_->answers.insert_or_assign(
      "SELECT nsp.nspname, e.extversion FROM pg_namespace nsp, pg_extension e WHERE nsp.oid = e.extnamespace AND "
      "extname = 'vt_pitr';",
      Result<dbconn::Rows>(TextRows({"nspname", "extversion"}, {{"public", "1.1"}})));
  // The schema comes from the lookup's row, here public, where version 7 reads from pg_catalog.
  watch_ = ArchiverWatch::Start(conn_);
  EXPECT_NE(driver_->Queries().back().Text.find("FROM public.vt_stat_archiver"), std::string::npos);
}

}  // namespace
}  // namespace savr::backup
