/*
 * Registers the promote command with its fixed error context and success message. Its callback
 * copies one setting, the poll frequency, into PromoteOptions and returns whatever
 * recovery::DoPromote returns.
 */
#include <chrono>

#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "recovery/promote.h"
#include "shell/cli/patterns.h"

namespace savr::commands {

void AttachPromoteCommand(cli::Command& parent) {
  cli::Command& command = cli::AddLeafCommand(
      parent,
      {"promote", "Trigger the promotion of the recovery cluster",
       "\nThe \"savr promote\" command is used for two reasons: to make the\nrecovery cluster queryable or in "
       "preparation for making the recovery\ncluster the primary cluster.",
       "  # Promote the recovery cluster\n  savr promote"},
      Outcome("error occurred while promoting recovery cluster", "Successfully promoted the recovery cluster"),
      [](const cli::ParsedOptions& options) {
    recovery::PromoteOptions promote;
    // The name has to match the flag registered below, and the getter has to match AddDuration.
    promote.ClusterStatusPollFrequency = options.GetDuration("cluster-start-stop-poll-frequency");
    return recovery::DoPromote(promote);
      });
  // Callers who do not pass this flag get a poll every five seconds. Hidden is chained onto the
  // flag, so it applies to this flag and not to the command.
  command
      .AddDuration("cluster-start-stop-poll-frequency",
                   "The frequency of polling the DR cluster segments for startup and\n    shutdown operations Ex: "
                   "300ms 2h45m. Valid time units are: ns, us, ms,\n    s, m and h.",
                   std::chrono::seconds(5))
      .Hidden();
  cli::SetUsage(command);
}

}  // namespace savr::commands
