/*
 * Runs CreateRestorePointOnConnection from end to end against a scripted database and a fake
 * command executor, then checks the SQL sent, the metadata file stored and the last restore point
 * remembered. The fixture captures the input of the repo-put command in stored_, and tests parse
 * it back as a metadata file. The last restore point name is the state that links one creation to
 * the next: tests seed it with UpdateLastRestorePoint and read it with GetLastRestorePoint. It
 * must not move when a step of the creation fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine_fixture.h"
#include "restore_point/metadata_file.h"
#include "restore_point/restore_point.h"
#include "restore_point/restore_point_state.h"
#include "support/fake_database.h"

namespace savr::restore_point {
namespace {

using namespace std::chrono_literals;
using savr::testing::FakeDriver;
using savr::testing::FakeExecutor;
using savr::testing::TextRows;

// The whole creation after the drop marker check, against a database that
// answers the restore point functions for two instances.
class CreateRestorePointFlowTest : public savr::testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // FirstRestorePointHasNoPrevious relies on this state directory holding no last restore point
    // yet.
    environment_["SAVR_HOME"] = dir_ + "/home";
    std::filesystem::create_directories(dir_ + "/home/state");
    // The input of the put is the rendered metadata file. stored_ stays empty when no put runs,
    // which one test uses as proof that creation stopped early.
    executor_.On(" repo-put ", [this](const ProcessRequest& request) {
      stored_ = request.input.value_or("");
      return FakeExecutor::Success();
    });
  }

  // Both instances report last_archived. Content -1 switches in segment ...01 and content 0 in
  // ...00, so "...01" covers both, while "...00" leaves content -1 behind. The lambda copies the
  // string because it outlives this call.
  std::shared_ptr<FakeDriver> Database(const std::string& last_archived) {
    return std::make_shared<FakeDriver>([last_archived](const dbconn::Sql& sql) -> Result<dbconn::Rows> {
      if (sql.Text.find("vt_create_restore_point") != std::string::npos) {
        return TextRows({"vt_segment_id", "restore_lsn"}, {{"-1", "0/5C000028"}, {"0", "0/3000028"}});
      }
      if (sql.Text.find("vt_switch_wal") != std::string::npos) {
        return TextRows(
            {"vt_segment_id", "pg_switch_wal", "pg_walfile_name"},
            {{"-1", "0/5C0000A0", "000000010000000000000001"}, {"0", "0/30000A0", "000000010000000000000000"}});
      }
      if (sql.Text.find("vt_stat_archiver") != std::string::npos) {
        return TextRows({"vt_segment_id", "last_archived_wal"}, {{"-1", last_archived}, {"0", last_archived}});
      }
      // Statements without a scripted answer, such as SET and CHECKPOINT, succeed with no rows.
      return dbconn::Rows{};
    });
  }

  std::string stored_;
};

TEST_F(CreateRestorePointFlowTest, RecordsTheRestorePointAndChainsIt) {
  ASSERT_FALSE(UpdateLastRestorePoint("20240131-090000R"));
  auto database = Database("000000010000000000000001");
  dbconn::DBConn conn = FakeDriver::Open(database);
  // The apostrophe shows that the name survives the SQL, the command and the JSON unchanged.
  const std::string name = "20240131-101800R_it's mine";
  Error err = CreateRestorePointOnConnection(conn, "20240131-101500F", name, 5min);
  ASSERT_FALSE(err) << err.Message();

  // The order matters: the WAL switch follows the restore point, so that the segment holding it is
  // finished and can be archived. The archiver is asked once because its first answer already
  // covers both instances.
  EXPECT_EQ(testing::StatementTexts(database->Queries()),
            (std::vector<std::string>{
                "SET application_name TO 'savr';",
                "CHECKPOINT;",
                "SELECT * FROM pg_catalog.vt_create_restore_point($1) ORDER BY vt_segment_id;",
                "SELECT * FROM pg_catalog.vt_switch_wal() ORDER BY vt_segment_id;",
                "SELECT vt_segment_id, last_archived_wal FROM pg_catalog.vt_stat_archiver ORDER BY "
                "vt_segment_id;",
            }));
  Result<RestorePointMetadataFile> file = UnmarshalRestorePointMetadataFile(stored_);
  ASSERT_TRUE(file.ok()) << stored_;
  EXPECT_EQ(file->RestorePointName, name);
  EXPECT_EQ(file->BackupLabel, "20240131-101500F");
  EXPECT_EQ(file->PreviousRestorePoint, "20240131-090000R");
  // The timeline 1 comes from the first eight digits of the WAL file name, 00000001.
  EXPECT_EQ(file->Metadata.at("0"), (RestorePointMetadata{"0/3000028", "0/30000A0", "000000010000000000000000", 1}));
  EXPECT_EQ(*GetLastRestorePoint(), name);
}

TEST_F(CreateRestorePointFlowTest, FirstRestorePointHasNoPrevious) {
  dbconn::DBConn conn = FakeDriver::Open(Database("000000010000000000000001"));
  ASSERT_FALSE(CreateRestorePointOnConnection(conn, "20240131-101500F", "20240131-101800R", 5min));
  // A missing last restore point is no error here; it is recorded as an empty name.
  EXPECT_EQ(UnmarshalRestorePointMetadataFile(stored_)->PreviousRestorePoint, "");
}

TEST_F(CreateRestorePointFlowTest, FailuresLeaveTheLastRestorePointAlone) {
  ASSERT_FALSE(UpdateLastRestorePoint("20240131-090000R"));
  // Content -1 needs ...01 but the archiver stays at ...00, so the wait can end only at its limit
  // of 2 seconds.
  dbconn::DBConn behind = FakeDriver::Open(Database("000000010000000000000000"));
  EXPECT_EQ(CreateRestorePointOnConnection(behind, "L", "20240131-101800R", 2s).Message(),
            "error archiving WAL segment file: timed out while waiting for restore point to be fully archived");

  // This answer takes the place of the one from SetUp, so the second creation gets past archiving
  // and fails at the put.
  executor_.On(" repo-put ", FakeExecutor::Failure(1, "ERROR: [104]: repo is read-only"));
  dbconn::DBConn archived = FakeDriver::Open(Database("000000010000000000000001"));
  EXPECT_EQ(CreateRestorePointOnConnection(archived, "L", "20240131-101800R", 5min).Message(),
            "unable to archive restore point metadata file: error - exit status 1, pgbackrest output - ERROR: [104]: "
            "repo is read-only");
  EXPECT_EQ(*GetLastRestorePoint(), "20240131-090000R");
}

TEST_F(CreateRestorePointFlowTest, AnInvalidLastRestorePointStopsTheCreation) {
  // The name lacks the timestamp and R that a restore point name starts with, so nothing may be
  // stored that would chain to it.
  ASSERT_FALSE(UpdateLastRestorePoint("garbage"));
  dbconn::DBConn conn = FakeDriver::Open(Database("000000010000000000000001"));
  EXPECT_EQ(CreateRestorePointOnConnection(conn, "L", "20240131-101800R", 5min).Message(),
            "invalid previous restore point name: garbage");
  EXPECT_TRUE(stored_.empty());
}

}  // namespace
}  // namespace savr::restore_point
