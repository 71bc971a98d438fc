/*
 * Checks the steps of restore point creation one by one: the checkpoint, the extension check, the
 * restore point, the WAL switch, the wait for archiving and the metadata table. The rows of one
 * step feed the next: restore point rows go into DoSwitchWAL, its rows go into the archive check,
 * and both sets are paired in the metadata table. The fixture holds a matching set of each, in
 * which the switch position lies after the restore point on both instances. A scripted database
 * supplies the answers and keeps the statements for comparison.
 */
#include "restore_point/restore_point.h"

#include <gtest/gtest.h>

#include "common/interrupt.h"
#include "support/fake_database.h"

namespace savr::restore_point {
namespace {

using namespace std::chrono_literals;
using savr::testing::FakeDriver;
using savr::testing::TextRows;

class RestorePointStepsTest : public ::testing::Test {
 protected:
  // The flag is shared by the whole process; left set, it would interrupt the waits of later
  // tests.
  void TearDown() override { ShutdownRequested().store(false); }

  // A database that answers every statement containing `match` with `rows`.
  std::shared_ptr<FakeDriver> Database(std::vector<std::pair<std::string, Result<dbconn::Rows>>> answers) {
    // The pairs are tried in the order given and the first match wins. An empty match string is
    // found in every statement, so it answers everything. The list is copied into the lambda
    // because it is needed after this function returns.
    return std::make_shared<FakeDriver>([answers](const dbconn::Sql& sql) -> Result<dbconn::Rows> {
      for (const auto& [match, rows] : answers) {
        if (sql.Text.find(match) != std::string::npos) return rows;
      }
      // A statement that nothing matches succeeds with no rows.
      return dbconn::Rows{};
    });
  }

  // For content 0 the restore point 0/3000028 lies before the switch at 0/30000A0, in the same WAL
  // file; tests change single values to break such a pair.
  std::vector<DistributedRestorePointStruct> restore_points_ = {{"-1", "0/5C000028"}, {"0", "0/3000028"}};
  std::vector<SwitchWALStruct> switches_ = {{"-1", "0/5C0000A0", "000000010000000000000001"},
                                            {"0", "0/30000A0", "000000010000000000000000"}};
};

TEST_F(RestorePointStepsTest, RestorePointNameReachesTheServerAsOneBoundValue) {
  auto database = Database({{"vt_create_restore_point",
                             TextRows({"vt_segment_id", "restore_lsn"}, {{"-1", "0/5C000028"}, {"0", "0/3000028"}})}});
  dbconn::DBConn conn = FakeDriver::Open(database);
  // If the name were pasted into the statement, its quote would end the literal and the rest would
  // run as SQL. The checks below show a fixed text with $1 and the untouched name as the one
  // parameter.
  const std::string name = "20240101-120000R_it's a test'; DROP TABLE t; --";
  Result<std::vector<DistributedRestorePointStruct>> rows = CreateRestorePointFromConnection(conn, "pg_catalog", name);
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(database->Queries().size(), 1u);
  EXPECT_EQ(database->Queries()[0].Text,
            "SELECT * FROM pg_catalog.vt_create_restore_point($1) ORDER BY vt_segment_id;");
  ASSERT_EQ(database->Queries()[0].Params.size(), 1u);
  EXPECT_EQ(database->Queries()[0].Params[0], name);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].ContentID, "0");
  EXPECT_EQ((*rows)[1].RestoreLSN, "0/3000028");
}

TEST_F(RestorePointStepsTest, FailuresOfTheSqlStepsAreWrapped) {
  // The empty match makes every step fail with the same server error, so the messages differ only
  // in the prefix that each step adds.
  auto database = Database({{"", Error::New("server closed the connection")}});
  dbconn::DBConn conn = FakeDriver::Open(database);
  EXPECT_EQ(CreateCheckpoint(conn).Message(), "unable to create checkpoint: server closed the connection");
  EXPECT_EQ(CreateRestorePointFromConnection(conn, "pg_catalog", "n").error().Message(),
            "unable to create restore point: server closed the connection");
  EXPECT_EQ(DoSwitchWAL(conn, "pg_catalog", restore_points_).error().Message(),
            "unable to switch WAL: server closed the connection");
}

// Version parts are compared as numbers and not as text or as a decimal fraction, so 1.10 counts
// as ten minor versions and is accepted. A third part does no harm, but the minor part must be
// there and the major part must be a number.
TEST_F(RestorePointStepsTest, ExtensionVersionMustBeAtLeastOnePointOne) {
  struct Case {
    std::string version;
    std::string error;  // empty: accepted
  } cases[] = {
      {"1.1", ""},
      {"1.10", ""},
      {"2.0", ""},
      {"1.1.3", ""},
      {"1.0",
       "unable to create extension: vt_pitr extension version 1.0 not supported, minimum supported version is 1.1"},
      {"0.9",
       "unable to create extension: vt_pitr extension version 0.9 not supported, minimum supported version is 1.1"},
      {"x.1", "unable to create extension: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"1", "unable to create extension: invalid vt_pitr extension version 1"},
  };
  for (const Case& c : cases) {
    auto database = Database({{"extversion", TextRows({"nspname", "extversion"}, {{"public", c.version}})}});
    dbconn::DBConn conn = FakeDriver::Open(database);
    Result<std::string> schema = CreateExtension(conn);
    if (c.error.empty()) {
      ASSERT_TRUE(schema.ok()) << c.version << ": " << schema.error().Message();
      // The schema comes from the row that also holds the version; the other steps take it as an
      // argument and put it before the function names.
      EXPECT_EQ(*schema, "public");
      // The extension is created if needed before its version is read, so there is a row to look
      // at.
      EXPECT_EQ(database->Queries()[0].Text, "CREATE EXTENSION IF NOT EXISTS vt_pitr;");
    } else {
      EXPECT_EQ(schema.error().Message(), c.error) << c.version;
    }
  }
}

// One instance is enough to fail: content -1 is in order, but content 0 switched at 0/2000000,
// before its restore point at 0/3000028. The segment closed by such a switch would not hold the
// restore point.
TEST_F(RestorePointStepsTest, SwitchMustNotLieBeforeTheRestorePoint) {
  auto database = Database({{"vt_switch_wal", TextRows({"vt_segment_id", "pg_switch_wal", "pg_walfile_name"},
                                                       {{"-1", "0/5C0000A0", "000000010000000000000001"},
                                                        {"0", "0/2000000", "000000010000000000000000"}})}});
  dbconn::DBConn conn = FakeDriver::Open(database);
  Result<std::vector<SwitchWALStruct>> switches = DoSwitchWAL(conn, "pg_catalog", restore_points_);
  EXPECT_EQ(switches.error().Message(),
            "unable to switch WAL: switch WAL LSN set does not encompass distributed restore point LSN set");
  EXPECT_EQ(database->Queries().back().Text, "SELECT * FROM pg_catalog.vt_switch_wal() ORDER BY vt_segment_id;");

  // With the restore point of content 0 moved back to 0/1000028, the same switch rows are
  // accepted.
  std::vector<DistributedRestorePointStruct> earlier = {{"-1", "0/5C000028"}, {"0", "0/1000028"}};
  switches = DoSwitchWAL(conn, "pg_catalog", earlier);
  ASSERT_TRUE(switches.ok()) << switches.error().Message();
  EXPECT_EQ((*switches)[1].WALFilename, "000000010000000000000000");
}

// A WAL file name starts with eight hex digits of timeline, followed by the position. A later
// timeline wins even with a lower position, so 00000002... at 1/0 covers a file of timeline 1 at
// A/3F. An earlier timeline never does, even at F/0 against A/1.
TEST_F(RestorePointStepsTest, WalFileArchivedComparesTimelineThenPosition) {
  struct Case {
    std::string needed, last;
    bool archived;
  } cases[] = {
      {"000000010000000A0000003F", "000000010000000A0000003F", true},
      {"000000010000000A0000003F", "000000010000000B00000000", true},
      {"000000010000000A0000003F", "000000020000000100000000", true},
      {"000000010000000A0000003F", "000000010000000A0000003E", false},
      {"000000020000000A00000001", "000000010000000F00000000", false},
      // What the archiver reports besides segments: backup history files
      // stand for the segment they name; partial segments and timeline
      // history files prove nothing yet.
      {"000000010000000A0000003F", "000000010000000A0000003F.00000028.backup", true},
      {"000000010000000A0000003F", "000000010000000B00000000.0000a0f8.backup", true},
      {"000000010000000A0000003F", "000000010000000A0000003E.00000028.backup", false},
      {"000000010000000A0000003F", "000000010000000A0000003F.partial", false},
      {"000000010000000A0000003F", "000000020000000A0000003F.partial", false},
      {"000000010000000A0000003F", "00000002.history", false},
  };
  for (const Case& c : cases) {
    Result<bool> archived = IsWALSegmentFileArchived(c.needed, c.last);
    ASSERT_TRUE(archived.ok());
    EXPECT_EQ(*archived, c.archived) << c.needed << " " << c.last;
  }
  // Names that cannot be read are errors, not a plain "not archived". The list has an empty name,
  // one with 23 digits, a backup file without its offset, digits that are not hexadecimal and an
  // unknown suffix.
  for (const char* garbage :
       {"", "00000001000000000000003", "000000010000000A0000003F.backup", "000000010000000A0000003F.0000002Z.backup",
        "0000000G.history", "00000001000000000000003X.partial", "000000010000000A0000003F.done"}) {
    EXPECT_FALSE(IsWALSegmentFileArchived("000000010000000A0000003F", garbage).ok()) << garbage;
  }
}

// Content -1 needs ...01 and content 0 needs ...00. A single instance that is behind turns the
// answer into "no", while a missing row, an empty name or a failed query is an error, because then
// nothing is known about that instance.
TEST_F(RestorePointStepsTest, ArchivedOnlyWhenEveryInstanceIsArchived) {
  struct Case {
    Result<dbconn::Rows> rows;
    std::string want;  // "yes", "no" or "error"
  } cases[] = {
      {TextRows({"vt_segment_id", "last_archived_wal"},
                {{"-1", "000000010000000000000001"}, {"0", "000000010000000000000003"}}),
       "yes"},
      {TextRows({"vt_segment_id", "last_archived_wal"},
                {{"-1", "000000010000000000000001"}, {"0", "00000001000000000000003F"}}),
       "yes"},
      {TextRows({"vt_segment_id", "last_archived_wal"},
                {{"-1", "000000010000000000000000"}, {"0", "000000010000000000000003"}}),
       "no"},
      // A backup history file last archived is an answer, not a failed check.
      {TextRows({"vt_segment_id", "last_archived_wal"},
                {{"-1", "000000010000000000000000.00000028.backup"}, {"0", "000000010000000000000003"}}),
       "no"},
      {TextRows({"vt_segment_id", "last_archived_wal"},
                {{"-1", "000000010000000000000001"}, {"0", "000000010000000000000000.00000028.backup"}}),
       "yes"},
      {TextRows({"vt_segment_id", "last_archived_wal"}, {{"-1", "000000010000000000000001"}}), "error"},
      {TextRows({"vt_segment_id", "last_archived_wal"}, {{"-1", "000000010000000000000001"}, {"0", ""}}), "error"},
      {Error::New("connection lost"), "error"},
  };
  for (const Case& c : cases) {
    auto database = Database({{"vt_stat_archiver", c.rows}});
    dbconn::DBConn conn = FakeDriver::Open(database);
    Result<bool> archived = IsRestorePointArchived(conn, "pg_catalog", switches_);
    EXPECT_EQ(database->Queries()[0].Text,
              "SELECT vt_segment_id, last_archived_wal FROM pg_catalog.vt_stat_archiver ORDER BY vt_segment_id;");
    // ok() is tested first, since the value may be read only when there is one.
    EXPECT_EQ(!archived.ok() ? "error" : *archived ? "yes" : "no", c.want);
  }
}

TEST_F(RestorePointStepsTest, WaitEndsWhenArchivedOrAtTheTimeoutOrAnInterrupt) {
  auto archived = Database(
      {{"vt_stat_archiver", TextRows({"vt_segment_id", "last_archived_wal"},
                                     {{"-1", "000000010000000000000001"}, {"0", "000000010000000000000000"}})}});
  dbconn::DBConn conn = FakeDriver::Open(archived);
  // The first check finds both instances archived, so the call returns without using any of its 5
  // minutes, as the single query shows.
  EXPECT_FALSE(WaitWalSegmentsArchived(conn, "pg_catalog", switches_, 5min));
  EXPECT_EQ(archived->Queries().size(), 1u);

  auto behind = Database(
      {{"vt_stat_archiver", TextRows({"vt_segment_id", "last_archived_wal"},
                                     {{"-1", "000000010000000000000000"}, {"0", "000000010000000000000000"}})}});
  dbconn::DBConn behind_conn = FakeDriver::Open(behind);
  // Content -1 never gets past ...00. One query is made, so the pause before a second check does
  // not fit into the limit of 2 seconds.
  EXPECT_EQ(WaitWalSegmentsArchived(behind_conn, "pg_catalog", switches_, 2s).Message(),
            "timed out while waiting for restore point to be fully archived");
  EXPECT_EQ(behind->Queries().size(), 1u);

  // Neither archiving nor the limit of 5 minutes can end this wait soon, so a quick return shows
  // that the flag was noticed.
  ShutdownRequested().store(true);
  EXPECT_TRUE(WaitWalSegmentsArchived(behind_conn, "pg_catalog", switches_, 5min).Is(ErrorKind::kUserInterrupt));
}

// Rows are paired by position, which works because both queries order by vt_segment_id. The
// timeline is read from the first eight digits of the WAL file name, so 00000003... gives 3 for
// content -1 and 00000002... gives 2 for content 0.
TEST_F(RestorePointStepsTest, MetadataTablePairsTheRowsByContent) {
  std::vector<SwitchWALStruct> timeline3 = {{"-1", "0/5C0000A0", "000000030000000000000001"},
                                            {"0", "0/30000A0", "000000020000000000000000"}};
  Result<RestorePointMetadataMap> table = ConstructRestorePointMetadataMap(restore_points_, timeline3);
  ASSERT_TRUE(table.ok()) << table.error().Message();
  EXPECT_EQ(*table, (RestorePointMetadataMap{{"-1", {"0/5C000028", "0/5C0000A0", "000000030000000000000001", 3}},
                                             {"0", {"0/3000028", "0/30000A0", "000000020000000000000000", 2}}}));

  EXPECT_EQ(ConstructRestorePointMetadataMap(restore_points_, {switches_[0]}).error().Message(),
            "length of the restore point results and the switch WAL results do not match");
  // The same rows in another order are refused instead of being matched up, so a restore point is
  // never stored with the switch of another instance.
  std::vector<SwitchWALStruct> swapped = {switches_[1], switches_[0]};
  EXPECT_EQ(ConstructRestorePointMetadataMap(restore_points_, swapped).error().Message(),
            "found content ID mismatch; expected restore point content id -1 to match switch WAL content id 0");
  // Ten digits are too short for a WAL file name, and the table is refused although the first
  // eight would give a timeline.
  std::vector<SwitchWALStruct> bad_name = {switches_[0], {"0", "0/30000A0", "0000000100"}};
  EXPECT_FALSE(ConstructRestorePointMetadataMap(restore_points_, bad_name).ok());
}

}  // namespace
}  // namespace savr::restore_point
