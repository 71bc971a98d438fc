/*
 * Registers the verify command and its flags. The callback turns the parsed options into
 * VerifyOptions and leaves both the checks and the output to verify::DoVerify, whose Error becomes
 * the result of the command. Nothing is printed here, which is why the output settings travel
 * along with the restore point.
 */
#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "commands/output_option.h"
#include "shell/cli/patterns.h"
#include "verify/verify.h"

namespace savr::commands {

void AttachVerifyCommand(cli::Command& parent) {
  cli::Command& command = cli::AddLeafCommand(
      parent,
      {"verify", "Verify that the recovery cluster can be restored to a restore point",
       "\nThe \"savr verify\" command checks, without restoring anything, that the\nrecovery cluster can be restored "
       "to a restore point on every segment:\n  * the backup of the restore point is in every stanza, and the "
       "backup\n    engine's own verify of every stanza passes\n  * the restore point's metadata covers every "
       "segment, and its chain of\n    restore points back to the backup has no gap\n  * every WAL file from the "
       "backup's start to the restore point is in\n    every stanza's archive, on the right timeline\nIt shows a table "
       "of the checks per segment and exits with status 0 only\nwhen every segment passes.",
       "  # Verify the latest restore point\n  savr verify\n\n  # Verify a specific restore point, as JSON\n  savr "
       "verify --restore-point 20221122-113051R --output json\n\n  # Verify the newest restore point as of 2 PM on "
       "November 22, 2022\n  savr verify --restore-point-before \"2022-11-22 14:00:00\""},
      Outcome("error occurred while verifying restore point", "Restore point verification passed on every segment"),
      [](const cli::ParsedOptions& options) {
    // Read first so that a machine format has moved the console lines off standard output before
    // the verification starts, and so that a misplaced metrics file ends the command before any
    // check runs.
    Result<reporting::ReportOutput> output = ReadOutputOption(options);
    if (!output.ok()) return output.error();
    verify::VerifyOptions read;
    read.RestorePoint = options.GetString("restore-point");
    read.RestorePointBefore = options.GetString("restore-point-before");
    // The dereference relies on the ok test above.
    read.Output = *output;
    return verify::DoVerify(read);
      });
  command.AddString("restore-point",
                    "The name of the restore point to verify, or latest (the default) for\n    the newest one.");
  command.AddString("restore-point-before",
                    "Verify the newest restore point created at or before the given\n    `time`, in the local time "
                    "zone as restore point names are. The time\n    should be in the format YYYYMMDD-HHMMSS or "
                    "\"YYYY-MM-DD HH:MM:SS\".\n    Cannot be passed with the --restore-point option.");
  // Unlike restore, verify does not require one of the two flags. Giving neither is valid and
  // leads to the latest restore point named in the help text; only giving both is refused.
  command.MarkMutuallyExclusive({"restore-point", "restore-point-before"});
  // Adds the flags that ReadOutputOption reads in the callback.
  AddOutputOption(command);
  cli::SetUsage(command);
}

}  // namespace savr::commands
