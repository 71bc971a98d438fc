#pragma once
// The shell texts of every pgBackRest call: a common prefix that sets up the
// product's environment and selects the instance's stanza and configuration
// file, and one builder per engine operation. Nothing here runs anything.
// Every value is inserted as one shell word.

#include <map>
#include <string>

#include "cluster/version.h"
#include "home/directories.h"

namespace savr::pgbackrest {

// Engine option name (without the leading dashes) to value.
using EngineOptions = std::map<std::string, std::string>;

struct PgbackrestCommand {
  int ContentID = 0;            // -1 for the coordinator
  int Port = 0;                 // 0 or less: not given
  std::string DataDir;          // empty: not given
  std::string LogLevel;         // console log level, "warn" or "info"
  dbconn::VTDBVersion Version;  // all zero: unknown

  // "source $VTHOME/vantari_path.sh && [PGOPTIONS] pgbackrest --log-level-console ...
  // --stanza ... --config ... [--pg1-path ...] [--pg1-port ...]"
  std::string ToString() const;
};

// "vtdb-seg%d" with the content id.
std::string StanzaName(int content);
// The instance's engine configuration file in the configuration directory.
using savr::ConfigFilePath;
// The engine's archive directory of the stanza's database: "12-1" for major
// version 7 or later, "9.4-1" otherwise.
std::string ArchiveID(const dbconn::VTDBVersion& version);
// The environment assignment that makes the engine's connections utility
// sessions; empty for an unknown version.
std::string GetPGOptions(const dbconn::VTDBVersion& version);
// "--exclude pg_stat_tmp/ --exclude ..." for the version.
std::string ConstructBackupExcludeString(const dbconn::VTDBVersion& version);
// A repo-ls option that keeps only entries whose last path component is
// exactly `name` (regular expression characters in it are escaped).
std::string ExactNameFilterOption(const std::string& name);

std::string GenerateBackupLabelCommand(const std::string& backup_type, const dbconn::VTDBVersion& version);
std::string BackupSegmentCommand(const std::string& backup_type, const std::string& backup_label, int port,
                                 const std::string& data_dir, int content, const EngineOptions& options,
                                 const dbconn::VTDBVersion& version);
std::string RestoreSegmentCommand(int content, const std::string& data_dir, const std::string& backup_label,
                                  const std::string& restore_point, const std::string& timeline,
                                  const dbconn::VTDBVersion& version, const EngineOptions& options);
std::string ValidateCommand(int content, int port, const std::string& data_dir, const dbconn::VTDBVersion& version);
std::string StanzaCommand(int content, int port, const std::string& data_dir, const dbconn::VTDBVersion& version);
std::string ExpireCommand(int content, const std::string& backup_label, const dbconn::VTDBVersion& version);
std::string InfoCommandSegment(int content);
std::string StatusCommand(int content);
// The engine's check of the stanza's backups and archived WAL in the
// repository, with its summary on standard output.
std::string VerifyCommand(int content);
// `path` becomes one shell word (left out when empty); `options` is appended
// as it is, so values inside it must already be shell words.
std::string RepoLsCommand(int content, const std::string& path, const std::string& options);
// The caller appends a blank and the repository path as a shell word.
std::string RepoGetCommand(int content);
// `args` (options and paths) is appended as it is; callers pass shell words.
std::string RepoRmCommand(int content, const std::string& args);
// Stores standard input as savr/restore-points/<label>/<name>, as it is
// (--raw): the engine decrypts only files of its own backup and archive
// directories, so in an encrypted repository the restore point catalog stays
// plain to be read back (repo-get --raw).
std::string ArchiveRestorePointMetadataFileCommand(const std::string& backup_label, const std::string& restore_point);
std::string ListArchiveFilesCommand(int content, const dbconn::VTDBVersion& version);

// The engine writes backup.manifest into a backup's directory when it has
// completed the backup: a directory without it belongs to a backup the
// engine never completed (still running, or failed).
// Prints the newest directory of the stanza's full and incremental backups
// (repo-ls with "--sort desc --filter F") that holds a completed backup.
std::string LatestCompletedBackupCommand(int content);
// Where the engine completed the backup, removes its history copy and
// expires it (or removes its directory when it is the stanza's only full
// backup, which the engine does not expire); elsewhere removes the
// directory the engine left, if any. A failed listing removes nothing.
std::string RemoveFailedBackupCommand(int content, const std::string& backup_label, const dbconn::VTDBVersion& version);

}  // namespace savr::pgbackrest
