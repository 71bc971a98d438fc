/*
 * Builds the expire group with two commands, one that expires a backup and one that expires only
 * its restore points and WAL archive. Both read their common options through ReadExpireOptions and
 * share the rule in MarkValidationChoice, so a change in either helper affects both commands. The
 * handlers fill an ExpireOptions and pass it to the retention code, which does the deleting.
 * Interrupt handling travels along in the same struct as a callback.
 */
#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "retention/expire_backup.h"
#include "retention/expire_restore_points.h"
#include "shell/cli/patterns.h"
#include "shell/program/interrupt_task.h"

namespace savr::commands {
namespace {

// The options both commands share; SIGINT and SIGTERM are ignored once the
// confirmation prompt, if any, is answered.
retention::ExpireOptions ReadExpireOptions(const cli::ParsedOptions& options) {
  // NoRecurse is not set here because only restore-points has that option; its handler sets the
  // field afterwards.
  retention::ExpireOptions expire;
  expire.BackupLabel = options.GetString("backup-label");
  expire.DRRestorePoint = options.GetString("dr-restore-point");
  expire.Force = options.GetBool("force");
  // The function itself is stored, not called. Calling it here would ignore the signals before the
  // prompt appears, and the user could no longer interrupt at the question.
  expire.IgnoreInterrupts = IgnoreInterruptSignals;
  return expire;
}

// --dr-restore-point or --force, exactly one.
void MarkValidationChoice(cli::Command& command) {
  // The first rule rejects a command line with neither option, the second one with both.
  // Validation can therefore be skipped only by asking for it with --force, never by forgetting
  // the restore point. Both builders call this after adding the two options it names.
  command.MarkOneRequired({"dr-restore-point", "force"});
  command.MarkMutuallyExclusive({"dr-restore-point", "force"});
}

// Neither outcome ignores the signals: the operations do so themselves once
// the confirmation prompt, which an interrupt may end, is answered.
void AttachExpireBackup(cli::Command& group) {
  // The success text is fixed, so the plain AddLeafCommand is enough here, while restore-points
  // takes its message from the operation.
  cli::Command& command = cli::AddLeafCommand(
      group,
      {"backup", "Designate a specific backup to expire",
       "\nThe \"savr expire backup\" command deletes the following:\n  * the actual physical data associated with the "
       "backup\n  * the WAL archive and restore points associated with the backup\n  * the WAL archive, restore "
       "points, and physical data associated with\n    any incremental backups underlying this backup",
       "  # Expire a full backup\n  savr expire backup --backup-label 20220919-122516F --dr-restore-point "
       "20231121-172843R\n\n  # Expire an incremental backup\n  savr expire backup --backup-label "
       "20220919-122516F_20220919-122550I --dr-restore-point 20231121-172843R\n\n  # Expire a full backup without "
       "validation\n  savr expire backup --backup-label 20220919-122516F --force"},
      Outcome("error occurred while expiring backup", "Backup expire completed"),
      [](const cli::ParsedOptions& options) { return retention::DoExpireBackup(ReadExpireOptions(options)); });
  // The label decides how much is deleted. In the examples an incremental label is the full
  // backup's label, an underscore and its own part, as in 20220919-122516F_20220919-122550I.
  // Giving only 20220919-122516F names the full backup, and by the help text its incremental
  // backups go with it.
  command
      .AddString("backup-label",
                 "Specifies the label of the backup to expire. The corresponding\n    \"dr-restore-point\" cannot be "
                 "under the provided \"backup-label\" or any\n    of its underlying incremental backups.")
      .Required();
  // Not marked as required, since --force is the alternative; the rule that one of them must be
  // present is added below. By the text, if the last restore point of the label is dated 20231122,
  // a value dated 20231121 precedes it and the command errors out.
  command.AddString(
      "dr-restore-point",
      "SAVR evaluates whether or not it is safe to expire the specified\n    backup and the associated "
      "WAL and restore points; that is, whether\n    doing so would prevent properly executing a "
      "continuous restore. If the\n    restore point specified with --dr-restore-point precedes the "
      "last\n    restore point of the given backup label, SAVR errors out. Cannot be\n    passed with the "
      "--force option.");
  // Replaces the restore point check altogether, so with this option no restore point is passed
  // and DRRestorePoint carries no choice by the user.
  command.AddBool("force",
                  "SAVR to expire the specified backup and its associated WAL archive and\n    restore points without "
                  "validating whether doing so would prevent\n    properly executing a continous restore. Cannot be "
                  "passed with the\n    --dr-restore-point option.");
  MarkValidationChoice(command);
  cli::SetUsage(command);
}

// Unlike expire backup, this command keeps the physical backup data and deletes only the WAL
// archive and restore points. It also has an option to leave the incremental backups out.
void AttachExpireRestorePoints(cli::Command& group) {
  cli::Command& command = cli::AddLeafCommandWithMessage(
      group,
      {"restore-points", "Designate a specific backup's restore points to expire",
       "\nThe \"savr expire restore-points\" command deletes the following:\n  * the WAL archive and restore points "
       "associated with the backup\n  * the WAL archive and restore points associated with any incremental\n    "
       "backups underlying this backup",
       "  # Expire restore points from a full backup up to the recovery cluster's\n  # restore point\n  savr expire "
       "restore-points --backup-label 20220919-122516F --dr-restore-point 20231121-172843R\n\n  # Expire restore "
       "points from an incremental backup up to the recovery\n  # cluster's restore point\n  savr expire "
       "restore-points --backup-label 20220919-122516F_20220919-122550I --dr-restore-point 20231121-172843R\n\n  # "
       "Expire restore points from a full backup and do not recurse into the\n  # incremental backups\n  savr expire "
       "restore-points --backup-label 20220919-122516F --dr-restore-point 20231121-172843R --no-recurse\n\n  # Expire "
       "restore points from a full backup without validation\n  savr expire restore-points --backup-label "
       "20220919-122516F --force"},
      Outcome("error occurred while expiring restore points", ""), [](const cli::ParsedOptions& options) {
        // Starts from the common options and adds the one that belongs to this command alone. The
        // returned result carries the success text, which is why the leaf is added with the
        // WithMessage variant.
        retention::ExpireOptions expire = ReadExpireOptions(options);
        expire.NoRecurse = options.GetBool("no-recurse");
        return retention::DoExpireRestorePoints(expire);
      });
  // Required here as well, so the command cannot be run against all backups by leaving the label
  // out.
  command.AddString("backup-label", "Specifies the label of the backup to expire.").Required();
  command.AddString(
      "dr-restore-point",
      "SAVR evaluates whether it is safe to expire the WAL archive and\n    restore points associated "
      "with the specified backup; that is, whether\n    doing so would prevent properly executing a "
      "continuous restore. If the\n    restore point specified with --dr-restore-point precedes the "
      "last\n    restore point of the given backup label, SAVR errors out. Cannot be\n    passed with the "
      "--force option.");
  command.AddBool("force",
                  "Tells SAVR to expire the restore points and WAL archive associated\n    with the specified backup "
                  "without validating whether doing so would\n    prevent properly executing a continuous restore. "
                  "Cannot be passed with\n    the --dr-restore-point option.");
  // Matters for a full backup, whose incremental backups are otherwise included. The value is
  // passed on as given, and nothing here checks that the label names a full backup.
  command.AddBool("no-recurse",
                  "Expires the restore points of a full backup only while ignoring the\n    restore points of any "
                  "underlying incremental backups.");
  MarkValidationChoice(command);
  cli::SetUsage(command);
}

}  // namespace

// Only a parent for the two subcommands, with no action or options of its own. The options are
// registered on each leaf separately, so a shared option has to be added in both builders.
void AttachExpireCommand(cli::Command& parent) {
  cli::Command& group = cli::AddGroupCommand(
      parent,
      {"expire", "Designate a backup or a backup's restore points to expire",
       "\nThe \"savr expire backup\" command deletes the following:\n  * the actual physical data associated with the "
       "provided backup\n  * the WAL archive and restore points associated with the provided\n    backup\n  * the WAL "
       "archive, restore points, and physical data associated with\n    any incremental backups under the provided "
       "backup\n\nThe \"savr expire restore-points\" command deletes the following:\n  * the WAL archive and restore "
       "points associated with the provided\n    backup\n  * the WAL archive and restore points associated with any "
       "incremental\n    backups under the provided backup",
       ""});
  // Help lists the subcommands in the order of these two calls.
  AttachExpireBackup(group);
  AttachExpireRestorePoints(group);
  cli::SetUsage(group);
}

}  // namespace savr::commands
