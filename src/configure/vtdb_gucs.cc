/*
 * Sets up WAL archiving through vtconfig and vtstop run on this host, plus one query and one shell
 * command per instance. DoVTDBGucs sets archive_command, turns archive_mode on, marks older WAL
 * files as done and then restarts the cluster; GetCurrentWalLocations supplies the limit that
 * DoneFilesCommand compares with. ResetArchiveCommand replaces the archive command with one that
 * does nothing and needs no restart. A failed step ends the sequence and leaves the settings made
 * before it in place.
 */
#include "configure/vtdb_gucs.h"

#include "cluster/dbconn.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr {
namespace {

cluster::LocalOutput RunLocal(const std::string& text) { return cluster::Exec().ExecuteLocalCommand(text); }

std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

Error VerifyWalLevel() {
  cluster::LocalOutput out = RunLocal("vtconfig -s wal_level");
  if (out.Error) {
    return Error::New(
        Sprintf("could not check VTDB wal_level GUC: %s (%s)", TrimTrailingNewlines(out.Output), out.Error.Message()));
  }
  if (out.Output.find("minimal") != std::string::npos) {
    return Error::New("VTDB wal_level GUC cannot be set to 'minimal'");
  }
  return {};
}

Error ResetArchiveCommand() {
  cluster::LocalOutput mode = RunLocal("vtconfig -s archive_mode");
  if (mode.Error) {
    return Errorf("could not fetch archive_mode value: %s, failed with error: %w", mode.Output, mode.Error);
  }
  if (mode.Output.find("off") != std::string::npos) return {};

  vtlog::Debug("Disabling archiving by setting archive_command to \"true\"");
  cluster::LocalOutput reset = RunLocal("vtconfig -c archive_command -v 'true'");
  if (reset.Error) {
    return Errorf("could not reset archive command: %s, failed with error: %w", reset.Output, reset.Error);
  }
  // A changed archive_command takes effect on a configuration reload, so no restart is needed
  // here.
  cluster::LocalOutput reload = RunLocal("vtstop -u");
  if (reload.Error) {
    return Errorf("could not reload VTDB configurations: %s, failed with error: %w", reload.Output, reload.Error);
  }
  return {};
}

// Sprintf turns %% into a single %, so the stored text holds %c, and %p for the server to fill
// with the WAL file's path. The backslash before $ stops the local shell from expanding $(pwd) to
// this program's directory; it has to be expanded where the archive command runs, in the
// instance's data directory.
std::string GenerateArchiveCommand() {
  // Each instance puts its content id in place of %c, so the stanza and the
  // file name are spelled here with that placeholder instead of a number.
  std::string command = Sprintf(
      "vtconfig -c archive_command -v \"'pgbackrest --stanza=vtdb-seg%%c --config=%s/pgbackrest-seg%%c.conf "
      "archive-push %%p --pg1-path \\$\\(pwd\\)'\" --skipvalidation",
      GetConfigDir());
  vtlog::Debug(command);
  return command;
}

Result<std::map<int, std::string>> GetCurrentWalLocations() {
  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  if (Error err = conn.Connect(1)) return err;
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;
  // The last 16 characters leave out the timeline: 000000020000000000000005 becomes
  // 0000000000000005.
  const char* location = setup::VTDBVersion().AtLeast("7")
                             ? "right(pg_walfile_name(pg_current_wal_lsn()), 16) AS location"
                             : "right(pg_xlogfile_name(pg_current_xlog_location()), 16) AS location";
  Result<dbconn::Rows> rows = conn.Query(
      Sprintf("\nSELECT vt_segment_id, %s\nFROM vt_dist_random('vt_id')\nUNION ALL\nSELECT -1 AS vt_segment_id, %s;",
              location, location));
  if (!rows.ok()) return rows.error();
  std::map<int, std::string> locations;
  for (const std::vector<dbconn::Cell>& row : rows->Values) {
    int content = 0;
    std::string text;
    if (Error err = dbconn::ConvertCell(row.at(0), content)) return err;
    if (Error err = dbconn::ConvertCell(row.at(1), text)) return err;
    locations[content] = text;
  }
  return locations;
}

// Names of fixed width in hexadecimal make text order equal WAL order. With location
// 0000000000000005, file 000000010000000000000004 gets a .done file and 000000010000000000000005
// does not. The pattern skips names with dots or lower-case letters, such as .history files, and
// paths inside archive_status. pushd comes first because find and touch use relative paths.
std::string DoneFilesCommand(const std::string& wal_dir, const std::string& location) {
  return Sprintf(
      "pushd %s; for i in $(find * -maxdepth 1 -type f -regex '^[0-9A-Z]*$'); do wal=\"${i: -16}\"; if [[ $wal < %s "
      "]]; then touch archive_status/$i.done; fi; done; popd",
      ShellWord(wal_dir), ShellWord(location));
}

// The locations are read before the commands run. WAL moves forward, so a location that is stale
// by then marks fewer files, not one still being written.
Error CreateDoneFiles() {
  Result<std::map<int, std::string>> locations = GetCurrentWalLocations();
  if (!locations.ok()) return locations.error();
  const cluster::Cluster& cluster = setup::VTDBCluster();
  const char* wal_dir = setup::VTDBVersion().AtLeast("7") ? "pg_wal" : "pg_xlog";
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Creating .done files for WAL segment files if needed", cluster::ScopeIncludeCoordinator,
      cluster::ContentTextGenerator([&](int content) {
        auto found = locations->find(content);
        return DoneFilesCommand(cluster.GetDirForContent(content) + "/" + wal_dir,
                                found == locations->end() ? "" : found->second);
      }));
  if (output.NumErrors > 0) return Error::New("could not create .done files");
  return {};
}

Error DoVTDBGucs() {
  vtlog::Info("Configuring VTDB GUCs");
  // An empty list means the cluster is not loaded yet; the wal_level check runs only on this path.
  if (setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = setup::ConfigureCluster(false)) return err;
    if (Error err = VerifyWalLevel()) return err;
  }
  cluster::LocalOutput set_command = RunLocal(GenerateArchiveCommand());
  if (set_command.Error) {
    return Error::Wrap("could not set archive command", set_command.Error);
  }
  vtlog::Debug("Setting archive_mode to on");
  cluster::LocalOutput set_mode = RunLocal("vtconfig -c archive_mode -v on");
  if (set_mode.Error) {
    return Error::Wrap("could not set archive_mode", set_mode.Error);
  }
  // Must come before the restart, which starts archiving: without .done files the server would try
  // to archive the older WAL too.
  if (Error err = CreateDoneFiles()) return err;
  vtlog::Debug("Restarting the cluster");
  // archive_mode is read at server start, so a reload would not turn it on.
  cluster::LocalOutput restart = RunLocal("vtstop -ar");
  if (restart.Error) {
    return Error::Wrap("could not start the cluster", restart.Error);
  }
  return {};
}

}  // namespace savr
