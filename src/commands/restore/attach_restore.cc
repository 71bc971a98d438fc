/*
 * Registers the restore command and runs it through the recovery code. The callback takes the
 * restore type on its own and gathers the other settings with ReadOptions, then passes both to
 * recovery::DoRestore. Flags and settings are tied together only by their names, which occur once
 * where a flag is added and once where it is read.
 */
#include <chrono>

#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "recovery/restore.h"
#include "shell/cli/patterns.h"

namespace savr::commands {
namespace {

// Each getter has to fit the way its flag is added in AttachRestoreCommand: AddInt with GetInt,
// AddDuration with GetDuration. The values are copied as parsed. The restore type is left out
// because recovery::DoRestore takes it as a separate argument.
recovery::RestoreOptions ReadOptions(const cli::ParsedOptions& parsed) {
  recovery::RestoreOptions options;
  // Both ways to name a restore point are copied without a check here, because the marks set on
  // the command let through only one of them.
  options.RestorePoint = parsed.GetString("restore-point");
  options.RestorePointBefore = parsed.GetString("restore-point-before");
  // Kept as text, since a size is given with its unit, as in 64KiB.
  options.BufferSize = parsed.GetString("buffer-size");
  options.CompressLevelNetwork = parsed.GetInt("compress-level-network");
  options.ProcessMax = parsed.GetInt("process-max");
  options.CheckStateFrequency = parsed.GetDuration("check-state-frequency");
  options.ClusterWalReplayPollFrequency = parsed.GetDuration("cluster-wal-replay-poll-frequency");
  options.SkipHolesCheck = parsed.GetBool("skip-holes-check");
  return options;
}

}  // namespace

void AttachRestoreCommand(cli::Command& parent) {
  using std::chrono::seconds;
  LeafOutcome outcome =
      Outcome("error occurred while restoring database cluster", "Database cluster restore is successfully completed");
  // The cleanup has to be in place before outcome is moved into the command below.
  outcome.cleanup = recovery::Cleanup;
  cli::Command& command = cli::AddLeafCommand(
      parent,
      {"restore", "Restore all database segments using the specified backup and restore point",
       "\nThe \"savr restore\" command restores all database segments using the\nspecified backup and restore point.",
       "  # Execute a full restore\n  savr restore --type full --restore-point 20221122-113051R\n\n  # Execute an "
       "incremental restore\n  savr restore --type incremental --restore-point 20221122-113051R\n\n  # Execute a "
       "continuous restore with a specific restore point\n  savr restore --type continuous --restore-point "
       "20221122-113051R\n\n  # Execute a continuous restore with the latest available restore point\n  savr restore "
       "--type continuous --restore-point latest\n\n  # Execute a full restore to the newest restore point as of 2 PM "
       "on\n  # November 22, 2022\n  savr restore --type full --restore-point-before \"2022-11-22 14:00:00\""},
      std::move(outcome), [](const cli::ParsedOptions& options) {
        // ReadOptions runs inside the callback, so it sees the values of the actual call and not
        // those at registration.
        return recovery::DoRestore(options.GetString("type"), ReadOptions(options));
      });

  // The spelling incr shares one choice with incremental and is not a fourth type. The type is
  // required, so there is no default to fall back on; it can be given as -t full.
  command
      .AddEnum("type", "type", {{"full"}, {"incremental", "incr"}, {"continuous"}},
               "Specifies the type of restore to perform: full, incremental, or\n    continuous.")
      .Shorthand('t')
      .Required();
  command.AddString("restore-point",
                    "The name of the restore point to restore up to. The restore point must\n    have been created "
                    "after the backup specified in the --backup-label\n    option.");
  command.AddString("restore-point-before",
                    "Restore up to the newest restore point created at or before the\n    given `time`, in the local "
                    "time zone as restore point names are. The\n    time should be in the format YYYYMMDD-HHMMSS or\n"
                    "    \"YYYY-MM-DD HH:MM:SS\". Cannot be passed with the --restore-point\n    option.");
  // Together the two marks demand exactly one of the flags: giving neither breaks the first rule,
  // giving both breaks the second, and giving one passes. Dropping either mark would let a call
  // with no restore point or with two reach ReadOptions.
  command.MarkOneRequired({"restore-point", "restore-point-before"});
  command.MarkMutuallyExclusive({"restore-point", "restore-point-before"});
  command.AddString("backup-label", "The label of the backup to restore.");
  command.AddString(
      "buffer-size",
      "The buffer size for I/O operations. Vantari Disaster Recovery uses\n    buffer size for copy, "
      "compress, and other internal operations.\n    Possible values include 16KiB, 32KiB, 64KiB, 128KiB, "
      "256KiB, 512KiB,\n    1MiB, 2MiB, 4MiB, 8MiB or 16MiB. The default is 1 MiB.\n    Note: The buffer "
      "size for repo-type \"ddboost\" is limited to 1MiB or lesser.");
  // No default is passed here, unlike for the two frequencies below. The 3 stands only in the help
  // text, so editing that text does not change the value used. The same holds for the 1 of
  // process-max.
  command.AddInt(
      "compress-level-network",
      "The network compression level when compress-type is set to\n    none. Compression is used to reduce "
      "network traffic but can be\n    disabled by setting compress-level-network to 0. When compress-type "
      "is\n    not set to none compress-level-network is ignored and compress-level\n    is used instead, so "
      "that the file is only compressed once. SSH\n    compression is always disabled. The range is 0-9. The "
      "default is 3.");
  command.AddInt(
      "process-max",
      "The maximum number of processes to use for data compression and\n    transfer. Each process will "
      "perform compression and transfer to make\n    the command run faster, but do not set --process-max so "
      "high that it\n    negatively affects database performance. The range of accepted values\n    is "
      "1-999. The default is 1.");
  // Left out, this gives a check every ten seconds. It is hidden but still read by ReadOptions
  // like the other flags.
  command
      .AddDuration("check-state-frequency",
                   "The frequency of which to check restore status. Ex: 300ms 2h45m. Valid\n    time units are: ns, "
                   "us, ms, s, m and h.",
                   seconds(10))
      .Hidden();
  // With the defaults, WAL replay is polled every 30 seconds, a third as often as the restore
  // state at every 10.
  command
      .AddDuration("cluster-wal-replay-poll-frequency",
                   "The frequency of which to poll pg_controldata on all segments to check\n    if they have finished "
                   "replaying the WAL and set to shut down in\n    recovery mode. Ex: 300ms 2h45m. Valid time units "
                   "are: ns, us, ms, s, m\n    and h.",
                   seconds(30))
      .Hidden();
  // A plain switch that ReadOptions hands on as SkipHolesCheck; nothing is skipped in this
  // function itself.
  command
      .AddBool(
          "skip-holes-check",
          "Skip the hole check logic which detects if the sequential chain of\n    restore point metadata files is "
          "broken or not.")
      .Hidden();
  // Comes after the last flag, as in the other commands that add flags of their own.
  cli::SetUsage(command);
}

}  // namespace savr::commands
