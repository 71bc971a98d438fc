#include "engine/pgbackrest_commands.h"

#include <string_view>

#include "cluster/current.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr::pgbackrest {
namespace {

constexpr int kArchiveTimeoutSeconds = 14400;

std::string WordOrNothing(const std::string& value, const std::string& before = "") {
  return value.empty() ? "" : before + ShellWord(value);
}

// An option with an empty value (a switch such as repo1-bundle) is written
// alone: an empty word would reach the engine as a stray argument.
std::string OptionsText(const EngineOptions& options) {
  std::string text;
  for (const auto& [name, value] : options) text += " " + ShellWord("--" + name) + WordOrNothing(value, " ");
  return text;
}

// Only the coordinator's variant reaches the log, so a fan-out logs once.
std::string LoggedForCoordinator(int content, std::string text) {
  if (content == -1) vtlog::Debug(text);
  return text;
}

std::string Prefix(int content, const std::string& level, const dbconn::VTDBVersion& version = {}, int port = 0,
                   const std::string& data_dir = "") {
  return PgbackrestCommand{content, port, data_dir, level, version}.ToString();
}

}  // namespace

std::string PgbackrestCommand::ToString() const {
  std::string text = Sprintf("source %s && %s pgbackrest --log-level-console %s --stanza %s --config %s",
                             ShellWord(Sys().Getenv("VTHOME") + "/vantari_path.sh"), GetPGOptions(Version),
                             ShellWord(LogLevel), StanzaName(ContentID), ShellWord(ConfigFilePath(ContentID)));
  if (!DataDir.empty()) text += " --pg1-path " + ShellWord(DataDir);
  if (Port > 0) text += Sprintf(" --pg1-port %d", Port);
  return text;
}

std::string StanzaName(int content) { return Sprintf("vtdb-seg%d", content); }

std::string ArchiveID(const dbconn::VTDBVersion& version) { return version.AtLeast("7") ? "12-1" : "9.4-1"; }

std::string GetPGOptions(const dbconn::VTDBVersion& version) {
  if (version.AtLeast("7")) return "PGOPTIONS=\"-c vt_role=utility\"";
  if (version.Is("6")) return "PGOPTIONS=\"-c vt_session_role=utility\"";
  return "";
}

std::string ConstructBackupExcludeString(const dbconn::VTDBVersion& version) {
  std::vector<std::string> names = {"pg_stat_tmp/", "pg_replslot/", "pg_dynshmem/", "pg_notify/",
                                    "pg_serial/",   "pg_snapshots/", "pg_subtrans/", "backups",
                                    "postgresql.auto.conf.tmp", "postmaster.pid", "postmaster.opts"};
  if (version.AtLeast("7")) {
    names.insert(names.end(), {"log/", "current_logfiles.tmp", "pg_internal.init"});
  } else {
    names.push_back("pg_log/");
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "--exclude " : " --exclude ") + name;
  return text;
}

std::string ExactNameFilterOption(const std::string& name) {
  // The engine reads the filter as a POSIX extended regular expression.
  static constexpr std::string_view kSpecial = ".[]{}()*+?^$|\\";
  std::string escaped;
  for (char c : name) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return "--filter " + ShellWord("(/" + escaped + ")$");
}

std::string GenerateBackupLabelCommand(const std::string& backup_type, const dbconn::VTDBVersion& version) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::string text = Sprintf("%s backup --type %s --generate-backup-label-only --no-expire-auto %s",
                             Prefix(-1, "info", version, cluster.GetPortForContent(-1), cluster.GetDirForContent(-1)),
                             ShellWord(backup_type), ConstructBackupExcludeString(version));
  return LoggedForCoordinator(-1, text);
}

std::string BackupSegmentCommand(const std::string& backup_type, const std::string& backup_label, int port,
                                 const std::string& data_dir, int content, const EngineOptions& options,
                                 const dbconn::VTDBVersion& version) {
  std::string text = Sprintf(
      "%s backup --type %s --backup-label %s --no-expire-auto --start-fast --no-resume --no-checksum-page "
      "--archive-timeout %d",
      Prefix(content, "warn", version, port, data_dir), ShellWord(backup_type), ShellWord(backup_label),
      kArchiveTimeoutSeconds);
  text += OptionsText(options) + " " + ConstructBackupExcludeString(version);
  return LoggedForCoordinator(content, text);
}

std::string RestoreSegmentCommand(int content, const std::string& data_dir, const std::string& backup_label,
                                  const std::string& restore_point, const std::string& timeline,
                                  const dbconn::VTDBVersion& version, const EngineOptions& options) {
  std::string text = Sprintf("%s restore --set %s", Prefix(content, "warn", version, 0, data_dir),
                             ShellWord(backup_label));
  text += Sprintf(" --type name --target %s --target-action shutdown --recovery-option %s", ShellWord(restore_point),
                  ShellWord("recovery_target_timeline=" + timeline));
  text += OptionsText(options);
  return LoggedForCoordinator(content, text);
}

std::string ValidateCommand(int content, int port, const std::string& data_dir, const dbconn::VTDBVersion& version) {
  return LoggedForCoordinator(content, Prefix(content, "warn", version, port, data_dir) + " check");
}

std::string StanzaCommand(int content, int port, const std::string& data_dir, const dbconn::VTDBVersion& version) {
  return LoggedForCoordinator(content, Prefix(content, "warn", version, port, data_dir) + " stanza-create");
}

std::string ExpireCommand(int content, const std::string& backup_label, const dbconn::VTDBVersion& version) {
  return LoggedForCoordinator(content, Prefix(content, "warn", version) + " expire --set " + ShellWord(backup_label));
}

std::string InfoCommandSegment(int content) {
  return LoggedForCoordinator(content, Prefix(content, "warn") + " info --output=json");
}

std::string StatusCommand(int content) { return Prefix(content, "warn") + " info"; }

std::string RepoLsCommand(int content, const std::string& path, const std::string& options) {
  return LoggedForCoordinator(content,
                              Sprintf("%s repo-ls %s %s", Prefix(content, "warn"), WordOrNothing(path), options));
}

std::string RepoGetCommand(int content) { return Prefix(content, "warn") + " repo-get"; }

std::string RepoRmCommand(int content, const std::string& args) {
  return Prefix(content, "warn") + " repo-rm " + args;
}

std::string ArchiveRestorePointMetadataFileCommand(const std::string& backup_label,
                                                   const std::string& restore_point) {
  std::string path = Sprintf("savr/restore-points/%s/%s", backup_label, restore_point);
  return LoggedForCoordinator(-1, Prefix(-1, "info") + " repo-put " + ShellWord(path));
}

std::string ListArchiveFilesCommand(int content, const dbconn::VTDBVersion& version) {
  return RepoLsCommand(content, Sprintf("archive/%s/%s", StanzaName(content), ArchiveID(version)),
                       "--recurse --sort desc");
}

}  // namespace savr::pgbackrest
