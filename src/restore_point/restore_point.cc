/*
 * Creates a cluster-wide restore point over one coordinator connection and records it.
 * CreateRestorePointOnConnection drives the steps in order: checkpoint, named point, WAL switch,
 * wait for the archiver, metadata file, last restore point. The rows of the point and of the
 * switch are passed from step to step and paired by position, which is why the queries order by
 * content ID and the row counts are compared. An error in a step ends the run there, so the
 * records are written only after the WAL is found archived.
 */
#include "restore_point/restore_point.h"

#include <charconv>
#include <optional>

#include "catalog/wal_file.h"
#include "cluster/current.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "restore_point/metadata_repository.h"
#include "restore_point/restore_point_state.h"

namespace savr::restore_point {
namespace {

using dbconn::Field;

// Compared as a pair with the minor version below, so 1.1 is the lowest version accepted.
constexpr int kMinExtensionMajor = 1;
constexpr int kMinExtensionMinor = 1;
// The archiver is asked first after this long, then after every such pause
// plus one tick.
constexpr Duration kArchiveCheckInterval = std::chrono::seconds(1);

bool IsHexadecimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// The WAL segment that the archiver's last archived file proves archived. The
// archiver also archives timeline history files ("00000002.history"), partial
// segments of an ended timeline ("<segment>.partial") and backup history files
// ("<segment>.<offset>.backup"). A backup history file names the segment its
// backup started in, which was complete before the file was written and is
// archived before it (the archiver goes in name order); the other two prove
// no segment of the current timeline: none, not archived yet.
Result<std::optional<wal_file::Name>> ArchivedSegment(const std::string& last_archived) {
  std::string_view name(last_archived);
  constexpr std::string_view kBackupSuffix = ".backup";
  constexpr std::string_view kPartialSuffix = ".partial";
  constexpr std::string_view kHistorySuffix = ".history";
  // The length must be exactly 40: "000000010000000000000002.00000028.backup" is cut to its first
  // 24 characters. Those are not checked here but by the conversion below.
  if (name.size() == 24 + 1 + 8 + kBackupSuffix.size() && name.ends_with(kBackupSuffix) && name[24] == '.' &&
      IsHexadecimal(name.substr(25, 8))) {
    name = name.substr(0, 24);
  } else if ((name.size() == 24 + kPartialSuffix.size() && name.ends_with(kPartialSuffix) &&
              IsHexadecimal(name.substr(0, 24))) ||
             (name.size() == 8 + kHistorySuffix.size() && name.ends_with(kHistorySuffix) &&
              IsHexadecimal(name.substr(0, 8)))) {
    // The polling can go on after this result until the archiver reports an ordinary segment.
    return std::optional<wal_file::Name>();
  }
  Result<wal_file::Name> segment = wal_file::ConvertStringToWALFileName(std::string(name));
  if (!segment.ok()) return segment.error();
  return std::optional<wal_file::Name>(*segment);
}

// A whole decimal integer, as the version parts must be.
Result<int> ParseVersionPart(const std::string& part) {
  int value = 0;
  // Stops at the first character that is not part of the number, so "1beta" leaves end short of
  // the text's end and is refused below.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
    return Error::New(Sprintf("strconv.Atoi: parsing %q: invalid syntax", part));
  }
  return value;
}

// Compares major and minor as numbers: 1.0 is refused, while 1.1, 1.10 and 2.0 pass. A version
// without a dot is an error, and anything after a second dot is ignored.
Error CheckExtensionVersion(const std::string& version) {
  size_t dot = version.find('.');
  if (dot == std::string::npos) {
    return Error::New(Sprintf("unable to create extension: invalid vt_pitr extension version %s", version));
  }
  size_t next = version.find('.', dot + 1);
  Result<int> major = ParseVersionPart(version.substr(0, dot));
  if (!major.ok()) return Error::Wrap("unable to create extension", major.error());
  // The minor part ends at the second dot or at the end of the text. For "1.2.3" dot is 1 and next
  // is 3, so one character, "2", is taken; for "1.2" the count is npos and the rest is taken.
  Result<int> minor = ParseVersionPart(version.substr(dot + 1, next == std::string::npos ? next : next - dot - 1));
  if (!minor.ok()) return Error::Wrap("unable to create extension", minor.error());
  if (*major > kMinExtensionMajor || (*major == kMinExtensionMajor && *minor >= kMinExtensionMinor)) return {};
  return Error::New(Sprintf(
      "unable to create extension: vt_pitr extension version %s not supported, minimum supported version is %d.%d",
      version, kMinExtensionMajor, kMinExtensionMinor));
}

}  // namespace

// The map is a function-local static, built on the first call and shared afterwards, so the
// returned reference stays valid. The names must match the columns that the queries in this code
// return.
const dbconn::ColumnMap<DistributedRestorePointStruct>& DistributedRestorePointStruct::Columns() {
  static const dbconn::ColumnMap<DistributedRestorePointStruct> kColumns = {
      Field("vt_segment_id", &DistributedRestorePointStruct::ContentID),
      Field("restore_lsn", &DistributedRestorePointStruct::RestoreLSN)};
  return kColumns;
}

const dbconn::ColumnMap<SwitchWALStruct>& SwitchWALStruct::Columns() {
  static const dbconn::ColumnMap<SwitchWALStruct> kColumns = {Field("vt_segment_id", &SwitchWALStruct::ContentID),
                                                              Field("pg_switch_wal", &SwitchWALStruct::SwitchWAL),
                                                              Field("pg_walfile_name", &SwitchWALStruct::WALFilename)};
  return kColumns;
}

const dbconn::ColumnMap<StatArchiverStruct>& StatArchiverStruct::Columns() {
  static const dbconn::ColumnMap<StatArchiverStruct> kColumns = {
      Field("vt_segment_id", &StatArchiverStruct::ContentID),
      Field("last_archived_wal", &StatArchiverStruct::LastArchivedWAL)};
  return kColumns;
}

const dbconn::ColumnMap<ExtInfoStruct>& ExtInfoStruct::Columns() {
  static const dbconn::ColumnMap<ExtInfoStruct> kColumns = {Field("nspname", &ExtInfoStruct::ExtSchema),
                                                            Field("extversion", &ExtInfoStruct::ExtVersion)};
  return kColumns;
}

Error CreateRestorePoint(const std::string& backup_label, const std::string& name, Duration archive_timeout) {
  return CreateRestorePoint(pgbackrest::CheckForArchivePushDropNotification(), backup_label, name, archive_timeout);
}

Error CreateRestorePoint(const pgbackrest::DropMarkers& markers, const std::string& backup_label,
                         const std::string& name, Duration archive_timeout) {
  // Checked before connecting, so a failed marker check leaves the database untouched.
  if (markers.Error) return markers.Error;

  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  conn.MustConnect(1);
  return CreateRestorePointOnConnection(conn, backup_label, name, archive_timeout);
}

// Runs the steps whose order matters. If it fails after the point was created, the point stays in
// the WAL, but the steps that would have recorded it are not reached.
Error CreateRestorePointOnConnection(dbconn::DBConn& conn, const std::string& backup_label, const std::string& name,
                                     Duration archive_timeout) {
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;

  // From version 7 on the functions are looked up in pg_catalog and no extension is needed. Older
  // versions get them from vt_pitr, in whichever schema it is installed.
  std::string schema = "pg_catalog";
  if (!setup::VTDBVersion().AtLeast("7")) {
    Result<std::string> created = CreateExtension(conn);
    if (!created.ok()) return created.error();
    schema = *created;
  }

  if (Error err = CreateCheckpoint(conn)) return err;
  Result<std::vector<DistributedRestorePointStruct>> restore_points =
      CreateRestorePointFromConnection(conn, schema, name);
  if (!restore_points.ok()) return restore_points.error();

  // The switch must follow the point: PostgreSQL hands a WAL file to the archiver once it is
  // complete, and without a switch the file holding the point could stay open until other activity
  // fills it.
  Result<std::vector<SwitchWALStruct>> switches = DoSwitchWAL(conn, schema, *restore_points);
  if (!switches.ok()) return Error::Wrap("error switching WAL", switches.error());
  // DoSwitchWAL compares only as many rows as both lists have, so a missing or extra instance is
  // caught here.
  if (switches->size() != restore_points->size()) {
    return Error::New("length of the restore point results and the switch WAL results do not match");
  }

  // Waiting comes before the metadata is written, so a timeout leaves no catalogue file for a
  // point whose WAL is not yet known to be archived.
  if (Error err = WaitWalSegmentsArchived(conn, schema, *switches, archive_timeout)) {
    return Error::Wrap("error archiving WAL segment file", err);
  }

  // Must be read before UpdateLastRestorePoint below replaces it. If the last point is rp1 and rp2
  // is being made, the file of rp2 names rp1 and then rp2 becomes the last one. For a first
  // restore point it stays empty.
  std::string previous;
  Result<std::string> last = GetLastRestorePoint();
  if (last.ok()) {
    previous = *last;
  } else if (last.error().Is(ErrorKind::kNoPrevRestorePoint)) {
    vtlog::Debug(last.error().Message());
  } else {
    return last.error();
  }

  Result<RestorePointMetadataMap> metadata = ConstructRestorePointMetadataMap(*restore_points, *switches);
  if (!metadata.ok()) return Error::Wrap("unable to construct restore point metadata", metadata.error());
  // The file is stored before the last restore point is moved on, so a failed store leaves that
  // record at the earlier point.
  if (Error err = MarshalAndArchiveRestorePointMetadata(name, backup_label, *metadata, previous)) return err;
  return UpdateLastRestorePoint(name);
}

Result<std::string> CreateExtension(dbconn::DBConn& conn) {
  // IF NOT EXISTS leaves an extension that is already installed at its old version, so the version
  // has to be read back and checked.
  conn.MustExec("CREATE EXTENSION IF NOT EXISTS vt_pitr;");
  Result<ExtInfoStruct> info = InstalledExtension(conn);
  if (!info.ok()) {
    return Error::Wrap("unable to create extension: unable to get extension version and schema name", info.error());
  }
  if (Error err = CheckExtensionVersion(info->ExtVersion)) return err;
  return info->ExtSchema;
}

Result<ExtInfoStruct> InstalledExtension(dbconn::DBConn& conn) {
  ExtInfoStruct info;
  // The join turns the extension's namespace OID into a schema name, which callers need to qualify
  // the function calls.
  if (Error err = conn.Get(info,
                           "SELECT nsp.nspname, e.extversion FROM pg_namespace nsp, pg_extension e WHERE nsp.oid = "
                           "e.extnamespace AND extname = 'vt_pitr';")) {
    return err;
  }
  return info;
}

Error CreateCheckpoint(dbconn::DBConn& conn) {
  vtlog::Info("Creating checkpoint");
  if (Error err = conn.Exec("CHECKPOINT;")) return Error::Wrap("unable to create checkpoint", err);
  return {};
}

// Returns one row per instance in content ID order, the same order as DoSwitchWAL, so equal
// positions can be compared.
Result<std::vector<DistributedRestorePointStruct>> CreateRestorePointFromConnection(dbconn::DBConn& conn,
                                                                                    const std::string& schema,
                                                                                    const std::string& name) {
  vtlog::Info("Creating restore point %s", name);
  std::vector<DistributedRestorePointStruct> rows;
  // The name carries the user's suffix: it goes to the server as a bound value.
  dbconn::Sql query(Sprintf("SELECT * FROM %s.vt_create_restore_point($1) ORDER BY vt_segment_id;", schema),
                    {dbconn::Cell(name)});
  if (Error err = conn.Select(rows, query)) return Error::Wrap("unable to create restore point", err);
  return rows;
}

Result<std::vector<SwitchWALStruct>> DoSwitchWAL(dbconn::DBConn& conn, const std::string& schema,
                                                 const std::vector<DistributedRestorePointStruct>& restore_points) {
  vtlog::Info("Switching WAL segment file");
  std::vector<SwitchWALStruct> switches;
  if (Error err = conn.Select(switches, Sprintf("SELECT * FROM %s.vt_switch_wal() ORDER BY vt_segment_id;", schema))) {
    return Error::Wrap("unable to switch WAL", err);
  }
  // Stops at the shorter list to stay within both; the caller compares the lengths.
  for (size_t i = 0; i < restore_points.size() && i < switches.size(); ++i) {
    // LSNs are compared as numbers because their text does not sort by value: "0/9000000" is below
    // "0/10000000", yet as text it comes after it.
    Result<uint64_t> restore_lsn = wal_file::ConvertLSNStringToUInt64(restore_points[i].RestoreLSN);
    if (!restore_lsn.ok()) return Error::Wrap("unable to switch WAL", restore_lsn.error());
    Result<uint64_t> switch_lsn = wal_file::ConvertLSNStringToUInt64(switches[i].SwitchWAL);
    if (!switch_lsn.ok()) return Error::Wrap("unable to switch WAL", switch_lsn.error());
    // Equal positions pass. A lower switch position would mean that the closed file need not
    // contain the restore point.
    if (*switch_lsn < *restore_lsn) {
      return Error::New(
          "unable to switch WAL: switch WAL LSN set does not encompass distributed restore point LSN set");
    }
  }
  return switches;
}

// Time is counted in poll ticks, not read from a clock, so the time spent in queries is not
// included. The timeout is tested before the archiver is asked, so with a timeout of one second or
// less the wait ends without a query.
Error WaitWalSegmentsArchived(dbconn::DBConn& conn, const std::string& schema,
                              const std::vector<SwitchWALStruct>& switches, Duration timeout) {
  vtlog::Info("Checking to see if restore point has been fully archived...");
  Duration elapsed{0};
  Duration since_check{0};
  return PollEvery(1, [&]() -> PollStep {
    if (elapsed >= timeout) return {true, Error::New("timed out while waiting for restore point to be fully archived")};
    // Spends the pause one tick at a time. If a tick were 100 ms, ten calls would bring
    // since_check to one second and the eleventh would run the query.
    if (since_check < kArchiveCheckInterval) {
      since_check += kPollTick;
      elapsed += kPollTick;
      return {};
    }
    // Reset before the query, so a failed check is also followed by a full pause.
    since_check = Duration{0};
    Result<bool> archived = IsRestorePointArchived(conn, schema, switches);
    if (!archived.ok()) {
      // A failed check does not count against the timeout.
      vtlog::Debug("unable to check whether the restore point is archived: %s", archived.error().Message());
      // Returns an unfinished step, so the polling goes on. The ticks of the next pause still
      // count, so repeated failures end in the timeout.
      return {};
    }
    if (*archived) return {true, {}};
    elapsed += kPollTick;
    return {};
  });
}

// One instance that is behind is enough for false, and the rest are then not looked at. An
// unreadable file name is an error, which the waiting loop treats as a failed check.
Result<bool> IsRestorePointArchived(dbconn::DBConn& conn, const std::string& schema,
                                    const std::vector<SwitchWALStruct>& switches) {
  std::vector<StatArchiverStruct> rows;
  if (Error err = conn.Select(
          rows, Sprintf("SELECT vt_segment_id, last_archived_wal FROM %s.vt_stat_archiver ORDER BY vt_segment_id;",
                        schema))) {
    return err;
  }
  // Every instance that made the restore point must report its archiver.
  if (rows.size() != switches.size()) {
    return Error::New("length of the archiver results and the switch WAL results do not match");
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Both lists are ordered by content ID, so position i stands for the same instance in each.
    Result<bool> archived = IsWALSegmentFileArchived(switches[i].WALFilename, rows[i].LastArchivedWAL);
    if (!archived.ok()) return archived.error();
    if (!*archived) return false;
  }
  return true;
}

Result<bool> IsWALSegmentFileArchived(const std::string& needed, const std::string& last_archived) {
  Result<wal_file::Name> needed_name = wal_file::ConvertStringToWALFileName(needed);
  if (!needed_name.ok()) return needed_name.error();
  Result<std::optional<wal_file::Name>> archived_segment = ArchivedSegment(last_archived);
  if (!archived_segment.ok()) return archived_segment.error();
  // A later file counts too, since the archiver may have moved on between polls: if ...05 is
  // needed and ...06 was archived last on the same timeline, the result is true. An empty optional
  // gives false.
  return archived_segment->has_value() && (*archived_segment)->AtOrAfter(*needed_name);
}

// Merges the two lists into one entry per instance, keyed by content ID.
Result<RestorePointMetadataMap> ConstructRestorePointMetadataMap(
    const std::vector<DistributedRestorePointStruct>& restore_points, const std::vector<SwitchWALStruct>& switches) {
  // The loop indexes both lists by the length of the first, so they must be equally long.
  if (restore_points.size() != switches.size()) {
    return Error::New("length of the restore point results and the switch WAL results do not match");
  }
  RestorePointMetadataMap metadata;
  for (size_t i = 0; i < restore_points.size(); ++i) {
    // Equal lengths do not prove that the rows belong together; this stops one instance's LSN from
    // being stored with another's WAL file.
    if (restore_points[i].ContentID != switches[i].ContentID) {
      return Error::New(
          Sprintf("found content ID mismatch; expected restore point content id %s to match switch WAL "
                  "content id %s",
                  restore_points[i].ContentID, switches[i].ContentID));
    }
    // The timeline comes from the closed file's name, whose first eight hex digits hold it: a name
    // starting with 00000002 gives timeline 2.
    Result<wal_file::Name> wal = wal_file::ConvertStringToWALFileName(switches[i].WALFilename);
    if (!wal.ok()) return wal.error();
    metadata[restore_points[i].ContentID] = {restore_points[i].RestoreLSN, switches[i].SwitchWAL,
                                             switches[i].WALFilename, wal->TimelineID};
  }
  return metadata;
}

}  // namespace savr::restore_point
