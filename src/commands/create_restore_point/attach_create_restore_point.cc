/*
 * Builds the create-restore-point command, whose final message depends on what happened. The
 * handler passes the suffix and timeout to CreateConsistentRestorePoint and turns its result into
 * either an error or a message.
 */
#include <chrono>

#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "common/format.h"
#include "restore_point/consistent_restore_point.h"
#include "shell/cli/patterns.h"

namespace savr::commands {
namespace {

// There are three endings: an error, a point created, or no point created. The last one is
// reported as a success with its own message, so the command does not fail.
Result<std::string> CreateRestorePoint(const cli::ParsedOptions& options) {
  Result<bool> created =
      restore_point::CreateConsistentRestorePoint(options.GetString("suffix"), options.GetDuration("timeout"));
  // This check has to come before *created, since the bool exists only when the call succeeded.
  if (!created.ok()) return created.error();
  return std::string(*created ? "Consistent restore point was successfully created" : "Restore point was not created");
}

}  // namespace

void AttachCreateRestorePointCommand(cli::Command& parent) {
  // The WithMessage variant is used because the handler returns the success text itself.
  cli::Command& command = cli::AddLeafCommandWithMessage(
      parent,
      {"create-restore-point",
       "Create a specific restore point from which Vantari Disaster Recovery should restore data",
       "\nThe \"savr create-restore-point\" command creates a specific restore\npoint from which Vantari Disaster "
       "Recovery should restore data.",
       "  # Create a restore point\n  savr create-restore-point\n\n  # Create a restore point with a custom suffix\n  "
       "savr create-restore-point --suffix rp_wednesday"},
      Outcome("error occurred while creating consistent restore point", ""), CreateRestorePoint);
  command.AddString(
      "suffix",
      "The specified suffix will be attached to the restore point name. Thus\n    savr "
      "create-restore-point --suffix \"weekly_customer_data\" yields a\n    restore point name with a "
      "timestamp, followed by an underscore,\n    followed by \"weekly_customer_data\". For example:\n    "
      "20220420-005905R_weekly_customer_data.");
  // The default is written out as 30m0s in the text and again as minutes(30), so both must change
  // together. The 5-minute minimum only feeds the text.
  command.AddDuration("timeout",
                      Sprintf("Specifies how long SAVR should wait for all WAL files to get\n    archived. Valid units "
                              "are s, m, and h. The minimum permitted value\n    is %s. The default is 30m0s.",
                              FormatDuration(std::chrono::minutes(5))),
                      std::chrono::minutes(30));
  cli::SetUsage(command);
}

}  // namespace savr::commands
