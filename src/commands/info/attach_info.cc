/*
 * Builds the info command group with its backup and restore leaves. Each leaf is created with a
 * callback that works on parsed options, and its flags are added to the returned command
 * afterwards. Both callbacks read the output option first, then choose a report and pass the
 * result to Print, which either writes the text or hands the error back to the command.
 */
#include <cstdio>

#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "commands/output_option.h"
#include "reporting/backup_info.h"
#include "reporting/restore_info.h"
#include "shell/cli/patterns.h"

namespace savr::commands {
namespace {

using reporting::Format;

// Prints the report unchanged on standard output, or returns its error.
Error Print(const Result<std::string>& report) {
  // The error is returned before any write, so a failed report puts nothing on standard output.
  if (!report.ok()) return report.error();
  // Writing by size rather than through a format string keeps percent signs and zero bytes in the
  // report as they are.
  std::fwrite(report->data(), 1, report->size(), stdout);
  // Pushes the text out of the stdio buffer before the command reports its outcome.
  std::fflush(stdout);
  return {};
}

// Fails only on the output flags, and does so before the other options are read. The timestamps
// are copied as text, so checking their form is left to the code that uses them.
Result<reporting::InfoBackupOptions> ReadInfoBackupOptions(const cli::ParsedOptions& options) {
  Result<reporting::ReportOutput> output = ReadOutputOption(options);
  if (!output.ok()) return output.error();
  reporting::InfoBackupOptions read;
  // Only an exact match with the id that FormatIds holds for kRestorePoints selects that view.
  // Other text falls through to kBackups without an error.
  read.OutputFormat = options.GetString("format") == reporting::FormatIds().at(Format::kRestorePoints)
                          ? Format::kRestorePoints
                          : Format::kBackups;
  read.AfterTimestamp = options.GetString("after-timestamp");
  read.BeforeTimestamp = options.GetString("before-timestamp");
  read.Detail = options.GetBool("detail");
  read.Output = *output;
  return read;
}

// The options are parsed and checked inside the callback, so an error in them takes the same
// return path as an error of the report itself.
void AttachInfoBackup(cli::Command& group) {
  LeafOutcome outcome = Outcome("error occurred while getting backup information", "");
  // Outcome has no parameter for the cleanup, so it is set here, and it must be set before outcome
  // is moved into AddLeafCommand.
  outcome.cleanup = reporting::CleanupInfoBackup;
  cli::Command& command = cli::AddLeafCommand(
      group,
      {"backup", "Display information about backups that were created on the primary cluster",
       "\nThe \"savr info backup\" command displays information about backups that\nwere created on the primary "
       "cluster. Depending on the option passed\nin, it can displays restore points created before or after "
       "a\nparticular timestamp, can display output as either restore points or\nbackup labels, and can display less "
       "or more detail about backups.",
       "  # Display backup-centric view (the default)\n  savr info backup\n\n  # Display restore-points-centric "
       "view\n  savr info backup --format restore-points\n\n  # Display all backups taken after April 20, 2022\n  savr "
       "info backup --after-timestamp 20220422-000000\n\n  # Display all backups taken before June 5, 2022\n  savr "
       "info backup --before-timestamp 20220605-000000"},
      std::move(outcome),
      // The options first: with --output json the INFO lines go to standard error.
      [](const cli::ParsedOptions& options) {
    Result<reporting::InfoBackupOptions> read = ReadInfoBackupOptions(options);
    if (!read.ok()) return read.error();
    // The report is not tested here: Print takes the whole Result and returns its error if there
    // is one.
    return Print(reporting::BackupInfoReport(*read));
      });
  // The restore-points choice must stay equal to the id in FormatIds that ReadInfoBackupOptions
  // compares with. If only one of them were renamed, the choice would quietly show the backup
  // view.
  command.AddEnum(
      "format", "format", {{"backups"}, {"restore-points"}},
      "Specifies the info output format. The choices are:\n    backups - (default) List full backups "
      "with their underlying\n              incremental backup(s) and restore points.\n    restore-points - "
      "List restore points with their respective backups.");
  command.AddString("after-timestamp",
                    "Display restore points created after the specified timestamp\n    (inclusive). The timestamp "
                    "should be in the format YYYYMMDD-HHMMSS.");
  command.AddString("before-timestamp",
                    "Display restore points created before the specified timestamp\n    (inclusive). The timestamp "
                    "should be in the format YYYYMMDD-HHMMSS.");
  command.AddBool("detail",
                  "Display a detailed view of backups. The additonal infomation provided\n    in the detailed view "
                  "includes timestamp information for when the\n    backup started and stopped, the database size, and "
                  "the backup size.");
  // Registers the output and metrics-file flags that ReadOutputOption asks for in the callback, so
  // this call and that one belong together.
  AddOutputOption(command);
  cli::SetUsage(command);
}

// The callback picks one of two report functions by output kind. Text needs no settings, while
// json and prometheus share a function that is given the whole ReportOutput, including the metrics
// file name.
void AttachInfoRestore(cli::Command& group) {
  LeafOutcome outcome = Outcome("Error occurred while getting restore information", "");
  // Set on the local outcome because Outcome offers no argument for it; after the std::move below
  // a change would no longer reach the command.
  outcome.report_user_interrupt = false;
  cli::Command& command = cli::AddLeafCommand(
      group,
      {"restore", "Display information about the most recent successful restore on the recovery cluster",
       "\nThe \"savr info restore\" command displays information about the most\nrecent successful restore on the "
       "recovery cluster. The information\nprovided includes:\n  * The restore type (full, incremental, or "
       "continuous)\n  * The name of the restore point\n  * The backup label\n  * The time the restore started\n  * "
       "The time the restore stopped\n  * If the recovery cluster has not yet been promoted, this command\n    also "
       "displays the latest archived WAL and the last replayed WAL\n    for the restore point, and the lag, \u2013 in "
       "number of files \u2013 between\n    files replayed and files archived, by segment",
       "  # View information about restores\n  savr info restore"},
      std::move(outcome), [](const cli::ParsedOptions& options) {
        Result<reporting::ReportOutput> output = ReadOutputOption(options);
        if (!output.ok()) return output.error();
        // For example, --output prometheus with --metrics-file savr.prom gives kPrometheus and
        // goes to RestoreStatusReport, while no output flag at all goes to RestoreInfoReport. A
        // metrics file without prometheus has already been refused above.
        return Print(output->Kind == reporting::OutputKind::kText ? reporting::RestoreInfoReport()
                                                                  : reporting::RestoreStatusReport(*output));
      });
  AddOutputOption(command);
  cli::SetUsage(command);
}

}  // namespace

// The group itself has no callback. The two leaves are attached to the reference that
// AddGroupCommand returns, and the usage of the group is set once both are in place.
void AttachInfoCommand(cli::Command& parent) {
  cli::Command& group = cli::AddGroupCommand(
      parent,
      {"info", "Display information about all backups, restored backups, and restore points in the repository",
       "\nThe \"savr info backup\" command displays information about backups that\nwere created on the primary "
       "cluster. Depending on the option passed\nin, it can displays restore points created before or after "
       "a\nparticular timestamp, can display output as either restore points or\nbackup labels, and can display less "
       "or more detail about backups.\n\nThe \"savr info restore\" command displays information about the "
       "most\nrecent successful restore on the recovery cluster. The information\nprovided includes:\n  * The restore "
       "type (full, incremental, or continuous)\n  * The name of the restore point\n  * The backup label\n  * The "
       "time the restore started\n  * The time the restore stopped\n  * If the recovery cluster has not yet been "
       "promoted, this command\n    also displays the latest archived WAL and the last replayed WAL\n    for the "
       "restore point, and the lag, \u2013 in number of files \u2013 between\n    files replayed and files archived, "
       "by segment",
       ""});
  AttachInfoBackup(group);
  AttachInfoRestore(group);
  cli::SetUsage(group);
}

}  // namespace savr::commands
