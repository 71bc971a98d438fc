/*
 * Checks how a repository status becomes the JSON document for backups, and the helpers that give
 * it restore point times, ages and text. TwoStanzas builds the shared input, in which backups,
 * restore points and metadata records are linked by backup label and restore point name. The
 * document merges each backup over the stanzas and reports trouble in the entry it concerns, so
 * one bad record does not fail the whole. The current time is passed in, which lets a test expect
 * exact ages.
 */
#include "reporting/backup_info_json.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/system.h"
#include "reporting/status_document.h"

namespace savr::reporting {
namespace {

using nlohmann::json;
using segment_repo::Backup;
using segment_repo::Info;

// The repository size is a tenth of the database size, so the two cannot be mixed up unnoticed. An
// incremental backup refers to the part of its label before the underscore, which is the label of
// its full backup.
Backup MakeBackup(const std::string& label, const std::string& type, int64_t start, int64_t stop, int64_t size) {
  Backup backup;
  backup.Label = label;
  backup.Type = type;
  if (type == "incr") backup.Reference = {label.substr(0, label.find('_'))};
  backup.Timestamp = {start, stop};
  backup.Details.DeltaSize = size;
  backup.Details.Repository.RepoDeltaSize = size / 10;
  return backup;
}

constexpr char kFull[] = "20240101-000000F";
constexpr char kIncr[] = "20240101-000000F_20240102-000000I";
constexpr char kUnfinished[] = "20240103-000000F";

// A coordinator and one segment; the segment lacks the incremental backup,
// and the third backup never got a restore point.
RepositoryStatus TwoStanzas() {
  RepositoryStatus status;
  Info coordinator;
  coordinator.StanzaName = "vtdb-seg-1";
  coordinator.Backups = {MakeBackup(kFull, "full", 100, 200, 1000), MakeBackup(kIncr, "incr", 300, 400, 500),
                         MakeBackup(kUnfinished, "full", 500, 600, 1)};
  coordinator.Archives = {{"12-1", "000000010000000000000001", "000000010000000000000009"}};
  Info segment;
  segment.StanzaName = "vtdb-seg0";
  // Starts before and stops after the coordinator's backup (90 to 210 against 100 to 200), so the
  // merged times must take the earliest start and the latest stop.
  segment.Backups = {MakeBackup(kFull, "full", 90, 210, 3000)};
  segment.Backups[0].Error = true;
  segment.Archives = {{"12-1", "000000010000000000000002", "000000010000000000000008"}};
  status.Stanzas = {{-1, coordinator}, {0, segment}};
  status.RestorePoints = {{kFull, {"20240101-000100R_savr_full_backup", "20240101-120000R"}},
                          {kIncr, {"20240102-000100R_savr_incremental_backup"}}};
  restore_point::RestorePointMetadataFile record;
  record.RestorePointName = "20240101-000100R_savr_full_backup";
  record.BackupLabel = kFull;
  // The first, third and fourth values reappear in the document as lsn, wal_file and timeline; the
  // second is not shown there.
  record.Metadata["-1"] = {"0/5000028", "0/50000A0", "000000010000000000000001", 1};
  record.Metadata["0"] = {"0/6000028", "0/60000A0", "000000010000000000000001", 1};
  status.Metadata.emplace(record.RestorePointName, record);
  // The record is reused: emplace stored a copy, so this entry has the same metadata and differs
  // only in its name and its previous restore point.
  record.RestorePointName = "20240101-120000R";
  record.PreviousRestorePoint = "20240101-000100R_savr_full_backup";
  status.Metadata.emplace(record.RestorePointName, record);
  // An error in place of a record: the restore point is still listed, with the error instead of
  // its contents.
  status.Metadata.emplace("20240102-000100R_savr_incremental_backup", Error::New("repo-get failed"));
  return status;
}

TEST(BackupInfoDocument, BackupsRestorePointsArchiveAndAges) {
  // Read as local time, like the restore point names, so the expected age does not depend on the
  // time zone of the host.
  std::chrono::system_clock::time_point now = *RestorePointTime("20240102-000200");
  Result<json> document = BackupInfoDocument(TwoStanzas(), {}, now);
  ASSERT_TRUE(document.ok()) << document.error().Message();
  const json& d = *document;
  EXPECT_EQ(d["version"], kStatusDocumentVersion);
  // Only backups with restore points, in the engine's order.
  ASSERT_EQ(d["backups"].size(), 2u);
  const json& full = d["backups"][0];
  EXPECT_EQ(full["label"], kFull);
  EXPECT_EQ(full["type"], "full");
  EXPECT_EQ(full["full_label"], kFull);
  EXPECT_EQ(full["start"], 90);
  EXPECT_EQ(full["stop"], 210);
  // Sizes are summed over the stanzas: 1000 + 3000 here, and 100 + 300 for the repository size
  // below.
  EXPECT_EQ(full["database_size"], 4000);
  EXPECT_EQ(full["backup_size"], 400);
  EXPECT_EQ(full["stanzas"], json::parse(R"([{"content":-1,"stanza":"vtdb-seg-1","status":"ok"},
                                              {"content":0,"stanza":"vtdb-seg0","status":"error"}])"));
  ASSERT_EQ(full["restore_points"].size(), 2u);
  const json& implicit = full["restore_points"][0];
  EXPECT_EQ(implicit["name"], "20240101-000100R_savr_full_backup");
  // Taken from the timestamp at the start of the name, not from the metadata.
  EXPECT_EQ(implicit["time"], "2024-01-01T00:01:00");
  EXPECT_EQ(implicit["previous"], "");
  EXPECT_EQ(implicit["contents"], json::parse(R"([
      {"content":-1,"wal_file":"000000010000000000000001","lsn":"0/5000028","timeline":1},
      {"content":0,"wal_file":"000000010000000000000001","lsn":"0/6000028","timeline":1}])"));
  EXPECT_EQ(full["restore_points"][1]["previous"], "20240101-000100R_savr_full_backup");

  const json& incr = d["backups"][1];
  EXPECT_EQ(incr["type"], "incremental");
  EXPECT_EQ(incr["full_label"], kFull);
  // An instance that lacks the backup keeps its place in the list, so the gap shows.
  EXPECT_EQ(incr["stanzas"][1]["status"], "missing");
  EXPECT_EQ(incr["restore_points"][0]["error"], "repo-get failed");
  EXPECT_FALSE(incr["restore_points"][0].contains("contents"));

  EXPECT_EQ(d["archive"], json::parse(R"([
      {"content":-1,"stanza":"vtdb-seg-1","oldest_wal":"000000010000000000000001","newest_wal":"000000010000000000000009"},
      {"content":0,"stanza":"vtdb-seg0","oldest_wal":"000000010000000000000002","newest_wal":"000000010000000000000008"}])"));
  // 400 is the stop time of the incremental backup. The third backup stopped later, at 600, but
  // has no restore point and so does not count.
  EXPECT_EQ(d["newest_backup_age_seconds"], AgeSeconds(std::chrono::system_clock::from_time_t(400), now));
  // From 00:01:00 in the newest name to 00:02:00. The name counts even though its metadata could
  // not be read.
  EXPECT_EQ(d["newest_restore_point_age_seconds"], 60);
}

TEST(BackupInfoDocument, EmptyRepositoryAndWindow) {
  Result<json> empty = BackupInfoDocument({}, {}, std::chrono::system_clock::now());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)["backups"], json::array());
  // Null, since an age of 0 would claim a backup made just now.
  EXPECT_TRUE((*empty)["newest_backup_age_seconds"].is_null());
  EXPECT_TRUE((*empty)["newest_restore_point_age_seconds"].is_null());

  InfoBackupOptions window;
  // Equals the incremental backup's own time, so the bound is inclusive. The full backup is a day
  // too early, and the third, though late enough, has no restore point.
  window.AfterTimestamp = "20240102-000000";
  Result<json> later = BackupInfoDocument(TwoStanzas(), window, std::chrono::system_clock::now());
  ASSERT_TRUE(later.ok());
  ASSERT_EQ((*later)["backups"].size(), 1u);
  EXPECT_EQ((*later)["backups"][0]["label"], kIncr);
}

// A damaged record's content key marks that restore point alone with an
// error; the rest of the document stands.
TEST(BackupInfoDocument, RecordWithAnInvalidContentKeyGetsAnError) {
  // The whole key has to be a number: a lenient parse would take "1abc" and " 1" for content 1.
  for (const char* key : {"x", "1abc", "", " 1"}) {
    RepositoryStatus status = TwoStanzas();
    // The added entry copies valid metadata, so the key alone is at fault. The record is put back
    // with insert_or_assign because emplace would keep the existing one.
    restore_point::RestorePointMetadataFile damaged = *status.Metadata.at("20240101-120000R");
    damaged.Metadata[key] = damaged.Metadata.at("0");
    status.Metadata.insert_or_assign("20240101-120000R", damaged);
    Result<json> document = BackupInfoDocument(status, {}, std::chrono::system_clock::now());
    ASSERT_TRUE(document.ok()) << key;
    const json& entries = (*document)["backups"][0]["restore_points"];
    // Comparing the whole object also proves that no partial contents are left beside the error.
    EXPECT_EQ(entries[1], json({{"name", "20240101-120000R"},
                                {"time", "2024-01-01T12:00:00"},
                                {"error", Sprintf("invalid content ID %q in restore point metadata", key)}}))
        << key;
    EXPECT_EQ(entries[0]["contents"].size(), 2u) << key;
  }
}

TEST(StatusDocument, RestorePointTimesAndAges) {
  std::optional<std::chrono::system_clock::time_point> time = RestorePointTime("20231121-172843R_nightly");
  ASSERT_TRUE(time);
  // Text after the timestamp is ignored, and formatting in local time gives the same digits back.
  EXPECT_EQ(FormatLocalTime(*time, "%Y%m%d-%H%M%S"), "20231121-172843");
  EXPECT_FALSE(RestorePointTime("latest"));
  EXPECT_FALSE(RestorePointTime(""));
  // 61.5 seconds are cut to 61, not rounded.
  EXPECT_EQ(AgeSeconds(*time, *time + std::chrono::milliseconds(61500)), 61);
  EXPECT_EQ(AgeSeconds(*time, *time - std::chrono::seconds(5)), 0);  // a clock behind the name
  EXPECT_EQ(DocumentText(json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

// Engine output or a translated server text with bytes that are not UTF-8
// still makes a document: each such byte becomes U+FFFD.
TEST(StatusDocument, InvalidUtf8IsReplaced) {
  // By default the JSON library throws on such bytes when it writes text. Here the three bad bytes
  // give three replacements, the blank after the first survives, and the valid pair at the end is
  // kept.
  EXPECT_EQ(DocumentText(json{{"error", "caf\xe9 \xff\xfe ok \xc3\xa9"}}),
            "{\n  \"error\": \"caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd ok \xc3\xa9\"\n}\n");
}

}  // namespace
}  // namespace savr::reporting
