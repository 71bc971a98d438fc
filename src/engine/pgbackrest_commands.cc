/*
 * Builds the shell texts that other code runs, locally or on the instances' hosts; nothing is
 * executed here. Most builders start from Prefix, which sets up the environment and names the
 * stanza and configuration file of a content id, and then append the engine's subcommand and its
 * options. Values such as labels and paths go through ShellWord, while parameters that are already
 * option text are inserted as they are. Two longer scripts, for finding the latest completed
 * backup and removing a failed one, chain several engine calls and rely on their exit statuses.
 */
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

// 14400 seconds is 4 hours; BackupSegmentCommand passes it as --archive-timeout.
constexpr int kArchiveTimeoutSeconds = 14400;

// The text in `before` appears only together with a value, so an absent value leaves no stray
// separator.
std::string WordOrNothing(const std::string& value, const std::string& before = "") {
  return value.empty() ? "" : before + ShellWord(value);
}

// An option with an empty value (a switch such as repo1-bundle) is written
// alone: an empty word would reach the engine as a stray argument.
std::string OptionsText(const EngineOptions& options) {
  std::string text;
  // Each option brings its own leading space, so callers append the result directly; an empty map
  // adds nothing.
  for (const auto& [name, value] : options) text += " " + ShellWord("--" + name) + WordOrNothing(value, " ");
  return text;
}

// Only the coordinator's variant reaches the log, so a fan-out logs once.
std::string LoggedForCoordinator(int content, std::string text) {
  // Content -1 is the coordinator. The text is returned unchanged, which lets builders wrap their
  // result in this call.
  if (content == -1) vtlog::Debug(text);
  return text;
}

std::string Prefix(int content, const std::string& level, const dbconn::VTDBVersion& version = {}, int port = 0,
                   const std::string& data_dir = "") {
  // The order of the fields differs from that of the parameters: the data directory comes before
  // the level. Both are strings, so swapping them would still compile.
  return PgbackrestCommand{content, port, data_dir, level, version}.ToString();
}

}  // namespace

std::string PgbackrestCommand::ToString() const {
  // VTHOME is read where the text is built, not on the host that runs it, so the path must be the
  // same on both. The && keeps the engine from starting when the environment file cannot be
  // sourced, and PGOPTIONS, placed right before the program, applies to that one process.
  std::string text = Sprintf("source %s && %s pgbackrest --log-level-console %s --stanza %s --config %s",
                             ShellWord(Sys().Getenv("VTHOME") + "/vantari_path.sh"), GetPGOptions(Version),
                             ShellWord(LogLevel), StanzaName(ContentID), ShellWord(ConfigFilePath(ContentID)));
  if (!DataDir.empty()) text += " --pg1-path " + ShellWord(DataDir);
  if (Port > 0) text += Sprintf(" --pg1-port %d", Port);
  return text;
}

// Content 0 gives "vtdb-seg0" and the coordinator gives "vtdb-seg-1". Repository paths below are
// built from the same name, so a change here would lose sight of existing backups.
std::string StanzaName(int content) { return Sprintf("vtdb-seg%d", content); }

std::string ArchiveID(const dbconn::VTDBVersion& version) { return version.AtLeast("7") ? "12-1" : "9.4-1"; }

// The setting changes its name with version 7, hence the two spellings. The result is a shell
// assignment with its own quotes and must not be quoted again.
std::string GetPGOptions(const dbconn::VTDBVersion& version) {
  if (version.AtLeast("7")) return "PGOPTIONS=\"-c vt_role=utility\"";
  if (version.Is("6")) return "PGOPTIONS=\"-c vt_session_role=utility\"";
  return "";
}

std::string ConstructBackupExcludeString(const dbconn::VTDBVersion& version) {
  std::vector<std::string> names = {"pg_stat_tmp/",   "pg_replslot/",   "pg_dynshmem/",
                                    "pg_notify/",     "pg_serial/",     "pg_snapshots/",
                                    "pg_subtrans/",   "backups",        "postgresql.auto.conf.tmp",
                                    "postmaster.pid", "postmaster.opts"};
  if (version.AtLeast("7")) {
    names.insert(names.end(), {"log/", "current_logfiles.tmp", "pg_internal.init"});
  } else {
    names.push_back("pg_log/");
  }
  std::string text;
  // The names go in unquoted, so one with a space or a shell character would need quoting here.
  // The text has no leading space; callers supply it.
  for (const std::string& name : names) text += (text.empty() ? "--exclude " : " --exclude ") + name;
  return text;
}

std::string ExactNameFilterOption(const std::string& name) {
  // The engine reads the filter as a POSIX extended regular expression.
  static constexpr std::string_view kSpecial = ".[]{}()*+?^$|\\";
  std::string escaped;
  // For "a.b" the filter becomes (/a\.b)$, which matches the path "x/a.b" but neither "x/aXb" nor
  // "x/ca.b": the slash fixes where the name starts and the $ where it ends.
  for (char c : name) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return "--filter " + ShellWord("(/" + escaped + ")$");
}

std::string GenerateBackupLabelCommand(const std::string& backup_type, const dbconn::VTDBVersion& version) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // GetBackupLabel picks the label out of the console output, so this runs at level info where the
  // segment commands use warn.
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
  // OptionsText starts with a space of its own, but the exclude list does not, hence the separate
  // " ".
  text += OptionsText(options) + " " + ConstructBackupExcludeString(version);
  return LoggedForCoordinator(content, text);
}

std::string RestoreSegmentCommand(int content, const std::string& data_dir, const std::string& backup_label,
                                  const std::string& restore_point, const std::string& timeline,
                                  const dbconn::VTDBVersion& version, const EngineOptions& options) {
  // Port 0 makes the prefix leave out --pg1-port, while the data directory is still given as the
  // place to restore into.
  std::string text =
      Sprintf("%s restore --set %s", Prefix(content, "warn", version, 0, data_dir), ShellWord(backup_label));
  // Recovery runs to the named restore point and then shuts the instance down. The timeline
  // setting is quoted as a whole, so the name, the equals sign and the value reach the engine as
  // one argument.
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

std::string VerifyCommand(int content) {
  return LoggedForCoordinator(content, Prefix(content, "warn") + " verify --output=text");
}

// Unlike InfoCommandSegment, this asks for the engine's default text form and leaves no debug
// line.
std::string StatusCommand(int content) { return Prefix(content, "warn") + " info"; }

// `options` is inserted as shell text, so the caller quotes what needs it, as
// ExactNameFilterOption does. An empty path is left out altogether.
std::string RepoLsCommand(int content, const std::string& path, const std::string& options) {
  return LoggedForCoordinator(content,
                              Sprintf("%s repo-ls %s %s", Prefix(content, "warn"), WordOrNothing(path), options));
}

std::string RepoGetCommand(int content) { return Prefix(content, "warn") + " repo-get"; }

// `args` is ready shell text too and needs its quoting done by the caller.
std::string RepoRmCommand(int content, const std::string& args) { return Prefix(content, "warn") + " repo-rm " + args; }

std::string ArchiveRestorePointMetadataFileCommand(const std::string& backup_label, const std::string& restore_point) {
  std::string path = Sprintf("savr/restore-points/%s/%s", backup_label, restore_point);
  return LoggedForCoordinator(-1, Prefix(-1, "info") + " repo-put " + ShellWord(path) + " --raw");
}

namespace {

// The shell function `completed DIR`: whether the stanza's backup directory
// DIR holds backup.manifest. A failed listing ends the script with status 1.
std::string CompletedFunction(int content) {
  // `local manifest` stands apart from the assignment because `local` would otherwise replace the
  // listing's exit status with its own, and the || would never fire. The braces run in the
  // script's own shell, so the exit ends the whole script instead of reading a failed listing as
  // an incomplete backup.
  return Sprintf(
      "completed() { local manifest; manifest=$(%s repo-ls \"backup/%s/$1\" --filter '^backup\\.manifest$') || exit "
      "1; [ -n \"$manifest\" ]; }; ",
      Prefix(content, "warn"), StanzaName(content));
}

}  // namespace

// Labels begin with their date and time, so descending order puts the newest first, and the loop
// stops at the first completed one. The filter F keeps full labels and the incremental ones that
// contain their full backup's label. The here-string keeps the loop in the same shell, so its exit
// ends the script. An empty listing still yields one empty line, which the -n test skips; with no
// completed backup the script prints nothing and exits with 0.
std::string LatestCompletedBackupCommand(int content) {
  return LoggedForCoordinator(
      content, CompletedFunction(content) +
                   Sprintf("dirs=$(%s repo-ls backup/%s --sort desc --filter F) || exit 1; while read -r dir; do "
                           "[ -n \"$dir\" ] && completed \"$dir\" && { echo \"$dir\"; exit 0; }; done <<<\"$dirs\"; "
                           "exit 0",
                           Prefix(content, "warn"), StanzaName(content)));
}

// Chooses by what is on the stanza. Without a manifest the directory is simply deleted. With one,
// the history copy goes first, and then the backup is expired, or deleted by hand when it is the
// only completed full backup. The history path has the label's first four characters as a
// directory: 20240101-120000F lies under 2024.
std::string RemoveFailedBackupCommand(int content, const std::string& backup_label,
                                      const dbconn::VTDBVersion& version) {
  const std::string prefix = Prefix(content, "warn");
  const std::string label = ShellWord(backup_label);
  const std::string directory = ShellWord("backup/" + StanzaName(content) + "/" + backup_label);
  // The engine's history copy of the manifest would keep the label as the
  // latest ever made, and every later incremental label, based on an older
  // full backup, would be refused as not later than it.
  const std::string history = ShellWord(Sprintf("backup/%s/backup.history/%s/%s.manifest.gz", StanzaName(content),
                                                backup_label.substr(0, 4), backup_label));
  const std::string expire = Sprintf("%s expire --set %s", Prefix(content, "warn", version), label);
  // The bare exit passes on the status of the repo-rm before it, so a failed deletion is reported.
  // For a completed backup the script stops if the history copy cannot be removed, before touching
  // the backup itself.
  std::string text = CompletedFunction(content) +
                     Sprintf("if ! completed %s; then %s repo-rm --recurse %s; exit; fi; %s repo-rm %s || exit 1; ",
                             label, prefix, directory, prefix, history);
  // A label ending in F is a full backup. The loop looks for another completed one, and its
  // pattern, closed by F$, leaves out incremental labels. The first match makes expire possible
  // and ends the script with its status; if none is found, control falls through to deleting the
  // directory.
  if (!backup_label.empty() && backup_label.back() == 'F') {
    // The engine refuses to expire its only full backup; the entry of a
    // backup whose directory is gone it drops itself at its next backup.
    text += Sprintf(
        "dirs=$(%s repo-ls backup/%s --filter '^[0-9]{8}-[0-9]{6}F$') || exit 1; while read -r dir; do "
        "[ -n \"$dir\" ] && [ \"$dir\" != %s ] && completed \"$dir\" && { %s; exit; }; done <<<\"$dirs\"; "
        "%s repo-rm --recurse %s",
        prefix, StanzaName(content), label, expire, prefix, directory);
  } else {
    // An incremental label does not end in F, and removing it cannot take away the last full
    // backup, so expire needs no search first.
    text += expire;
  }
  return LoggedForCoordinator(content, text);
}

std::string ListArchiveFilesCommand(int content, const dbconn::VTDBVersion& version) {
  // For content 0 the path is archive/vtdb-seg0/12-1 from version 7 on and archive/vtdb-seg0/9.4-1
  // before it.
  return RepoLsCommand(content, Sprintf("archive/%s/%s", StanzaName(content), ArchiveID(version)),
                       "--recurse --sort desc");
}

}  // namespace savr::pgbackrest
