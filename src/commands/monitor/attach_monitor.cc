/*
 * Builds the monitor group with one leaf, backup, whose callback passes the parsed refresh
 * frequency to backup::DoBackupMonitor. The limits quoted in the help text are formatted from
 * durations rather than typed by hand.
 */
#include <chrono>

#include "backup/backup_monitor.h"
#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "common/format.h"
#include "shell/cli/patterns.h"

namespace savr::commands {

void AttachMonitorCommand(cli::Command& parent) {
  using std::chrono::seconds;
  cli::Command& group = cli::AddGroupCommand(
      parent, {"monitor", "Monitor and report backup progress",
               "\nThe \"savr monitor backup\" command monitors and reports backup\nprogress.", ""});
  LeafOutcome outcome = Outcome("Error occurred while monitoring backup progress", "Finished monitoring backup");
  // Outcome leaves this field alone, so it is changed here, before the move into AddLeafCommand.
  outcome.report_user_interrupt = false;
  cli::Command& command =
      cli::AddLeafCommand(group,
                          {"backup", "Monitor and report backup progress",
                           "\nThe \"savr monitor backup\" command monitors and reports backup progress.",
                           "  # Monitor backup progress\n  savr monitor backup"},
                          std::move(outcome), [](const cli::ParsedOptions& options) {
                            return backup::DoBackupMonitor(options.GetDuration("refresh-frequency"));
                          });
  // The ten seconds appear twice, once for the help text and once as the real default, and must be
  // changed together. The one second here serves the help text only.
  command.AddDuration("refresh-frequency",
                      Sprintf("The refresh frequency for monitor backup. Ex: 1m30s, 2h45m. Valid time\n    units are: "
                              "ns, us, ms, s, m and h. The minimum permitted value\n    is %s. The default is %s.",
                              FormatDuration(seconds(1)), FormatDuration(seconds(10))),
                      seconds(10));
  cli::SetUsage(command);
  cli::SetUsage(group);
}

}  // namespace savr::commands
