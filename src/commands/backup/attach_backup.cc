/*
 * Builds the backup command: its help texts, its options and the action that starts a backup.
 * AttachBackupCommand registers that action as a lambda, so option values are read when the
 * command runs, not while the command tree is built. The lambda passes the parsed options through
 * ReadBackupOptions and hands the resulting BackupOptions to backup::DoBackup. The two functions
 * are tied together only by option names written as strings, so renaming an option means changing
 * it in both.
 */
#include <chrono>

#include "backup/backup.h"
#include "commands/attach.h"
#include "commands/backup/backup_options.h"
#include "commands/leaf_outcome.h"
#include "common/format.h"
#include "shell/cli/patterns.h"

namespace savr::commands {

// Copies the values one by one and checks nothing: no range is tested, and sizes such as "16KiB"
// stay strings for the backup workflow to interpret. Each getter has to fit the way
// AttachBackupCommand registers the option, for instance AddInt with GetInt. A new option needs a
// registration there, a field in BackupOptions and a line here.
backup::BackupOptions ReadBackupOptions(const cli::ParsedOptions& parsed) {
  backup::BackupOptions options;
  // Registered with AddEnum but read as a string, like the free-text options.
  options.Type = parsed.GetString("type");
  options.ProcessMax = parsed.GetInt("process-max");
  options.BufferSize = parsed.GetString("buffer-size");
  options.CompressType = parsed.GetString("compress-type");
  options.CompressLevel = parsed.GetInt("compress-level");
  options.CompressLevelNetwork = parsed.GetInt("compress-level-network");
  options.Bundle = parsed.GetBool("bundle");
  options.BundleLimit = parsed.GetString("bundle-limit");
  options.BundleSize = parsed.GetString("bundle-size");
  options.StorageUploadChunkSize = parsed.GetString("storage-upload-chunk-size");
  options.CreateRestorePointTimeout = parsed.GetDuration("create-restore-point-timeout");
  options.CheckStateFrequency = parsed.GetDuration("check-state-frequency");
  options.CreateRestorePointLockfileFrequency = parsed.GetDuration("create-restore-point-lockfile-frequency");
  return options;
}

// The leaf is created first, and the reference that comes back is then used to add the options.
// The lambda captures nothing, so it holds no reference to the locals of this function, which are
// gone by the time the command runs.
void AttachBackupCommand(cli::Command& parent) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  // Kept in a named variable because the cleanup hook has to be set before the outcome is moved
  // into AddLeafCommand. A change made to this variable after the move would not reach the
  // command.
  LeafOutcome outcome = Outcome("error occurred during backup", "Backup successfully completed");
  outcome.cleanup = backup::Cleanup;
  cli::Command& command = cli::AddLeafCommand(
      parent,
      {"backup", "Perform a full or incremental backup of all the segments of the primary cluster",
       "\nThe \"savr backup\" command backs up all of the segments of the primary\ncluster. Backups can be incremental "
       "or full, as specified with the\n--type option passed to the command.",
       "  # Execute a full backup\n  savr backup --type full\n\n  # Execute an incremental backup\n  savr backup "
       "--type incremental"},
      std::move(outcome),
      [](const cli::ParsedOptions& options) { return backup::DoBackup(ReadBackupOptions(options)); });

  // The entry for incremental lists "incr" beside it, while the help text names only the two long
  // forms. The option is required, so there is no default type to fall back on.
  command
      .AddEnum("type", "type", {{"full"}, {"incremental", "incr"}},
               "Specifies the type of backup to perform: full or incremental.\n    Incremental backups will be based "
               "on the most recent full or\n    incremental backup.")
      .Shorthand('t')
      .Required();
  // The range and the default appear here only as help text; the call passes neither a bound nor a
  // default value. The same holds for the other integer and string options below.
  command.AddInt("process-max",
                 "The maximum number of processes to use for data compression and\n    transfer. Each process will "
                 "perform compression and transfer to\n    make the command run faster, but do not set --process-max "
                 "so high\n    that it negatively affects database performance. The range of\n    accepted values is "
                 "1-999. The default is 1.");
  command.AddString(
      "buffer-size",
      "The buffer size for I/O operations. Vantari Disaster Recovery uses\n    buffer size for copy, "
      "compress, and other internal operations.\n    Possible values include 16KiB, 32KiB, 64KiB, 128KiB, "
      "256KiB, 512KiB,\n    1MiB, 2MiB, 4MiB, 8MiB or 16MiB. The default is 1 MiB.\n    Note: The buffer "
      "size for repo-type \"ddboost\" is limited to 1MiB or lesser.");
  command.AddString("compress-type",
                    "The type of file compression to use. The choices are none, bz2,\n    gz, lz4 or zst. The default "
                    "is gz.");
  // The default depends on another option, so no single number could be registered for it: by the
  // text, lz4 means 1 and zst means 3.
  command.AddInt(
      "compress-level",
      "The file compression level used when \"--compress-type\" is a value\n    other than none. The range is "
      "0-9. The default levels vary according\n    to the \"--compress-type\" specified:\n\n    If "
      "compress-type is bz2, the default is 9.\n    If compress-type is gz, the default is 6.\n    If "
      "compress-type is lz4, the default is 1.\n    If compress-type is zst, the default is 3.");
  // A separate option because it covers the case where compress-type is none. With gz, for
  // example, the text says compress-level applies and this value is ignored, yet ReadBackupOptions
  // passes on both.
  command.AddInt(
      "compress-level-network",
      "The network compression level when compress-type is set to\n    none. Compression is used to reduce "
      "network traffic but can be\n    disabled by setting compress-level-network to 0. When compress-type "
      "is\n    not set to none compress-level-network is ignored and compress-level\n    is used instead, so "
      "that the file is only compressed once. The range\n    is 0-9. The default is 3.");
  command.AddBool(
      "bundle",
      "Passing in this option tells savr backup to combine smaller files\n    to reduce the total number of "
      "files written to the repository.\n    Writing fewer files is generally more efficient, especially "
      "on\n    object stores such as S3.");
  // The text ties this option and bundle-size to --bundle, but no such group is declared on the
  // command. All three values reach BackupOptions independently.
  command.AddString("bundle-limit",
                    "The size limit on files included in bundles. Files larger than this\n    size will be stored "
                    "separately. If you pass in \"--bundle-limit\", you\n    must also pass in the bundle option. The "
                    "range is 8KiB-1PiB. The\n    default is 2MiB.");
  command.AddString(
      "bundle-size",
      "The total size of files that will be added to a single bundle. Most\n    bundles will be smaller "
      "than this size but it is possible that some\n    will be slightly larger, so do not set this option "
      "to the maximum size\n    that your file system allows. If you pass in \"--bundle-size\", you "
      "must\n    also pass in the bundle option. The range is 1MiB-1PiB. The default is\n    20MiB.");
  // The buffer is allocated per process, so memory grows with process-max: 8 processes with 5MiB
  // chunks need 40MiB for the chunk buffers alone.
  command.AddString(
      "storage-upload-chunk-size",
      "The storage upload chunk size. Object stores \u2013 such as S3, and GCS\n    \u2013 allow files to be uploaded "
      "to the repository in chunks when the\n    file is too large to be stored in memory. A larger chunk size\n    "
      "generally results in better performance because it minimizes\n    upload requests and allow more files to be "
      "uploaded in a single\n    request rather than in chunks. The disadvantages are twofold:\n    memory usage is "
      "higher and because the chunk buffer must be\n    allocated per process, larger process-max values will lead to "
      "more\n    memory being consumed overall. The range is 64KiB-1TiB. The\n    default chunk size value varies by "
      "storage type:\n\n    If the storage type is S3, the default value is 5MiB.\n    If the storage type is GCS, the "
      "default value is 4MiB.\n    If the storage type is Azure, the default value is 4MiB.");
  // The default of 2147483647 seconds is 596523 hours, 14 minutes and 7 seconds, about 68 years,
  // so in practice the wait has no limit. It is written twice, once for the text and once as the
  // registered value, and the two must change together. The 30-minute minimum is used only to
  // format the text.
  command.AddDuration("create-restore-point-timeout",
                      Sprintf("Specifies how long SAVR should wait for all WAL files to get archived\n    when "
                              "creating the restore point at the end of backup. Valid units are\n    s, m, and h. The "
                              "minimum permitted value is %s. The default is %s.",
                              FormatDuration(minutes(30)), FormatDuration(seconds(2147483647))),
                      seconds(2147483647));
  // Hidden from help but still registered, because ReadBackupOptions reads it on each run. Without
  // the option the value is 30 seconds.
  command
      .AddDuration("check-state-frequency",
                   "check backup state frequency. Ex: 300ms 2h45m. Valid time units are: ns, us, ms, s, m and h",
                   seconds(30))
      .Hidden();
  // Hidden in the same way, with a default of 15 seconds.
  command
      .AddDuration("create-restore-point-lockfile-frequency",
                   "frequency for creating the lock file of backup's restore point. Ex: 300ms 2h45m. Valid time units "
                   "are: ns, us, ms, s, m and h",
                   seconds(15))
      .Hidden();
  cli::SetUsage(command);
}

}  // namespace savr::commands
