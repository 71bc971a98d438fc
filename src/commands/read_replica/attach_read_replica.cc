/*
 * Builds the read-replica group with its enable and disable leaves. Both have the same shape: a
 * fixed error context, a fixed success message, and a callback that ignores the parsed options and
 * calls the matching recovery function. The Error it returns decides the outcome of the command.
 */
#include "commands/attach.h"
#include "commands/leaf_outcome.h"
#include "recovery/read_replica.h"
#include "shell/cli/patterns.h"

namespace savr::commands {

void AttachReadReplicaCommand(cli::Command& parent) {
  cli::Command& group = cli::AddGroupCommand(
      parent, {"read-replica", "Manages Read Replica mode on the recovery cluster.",
               "\nThe \"savr read-replica enable\" command will enable Read Replica mode\non the recovery "
               "cluster.\n\nThe \"savr read-replica disable\" command will disable Read Replica mode\non the recovery "
               "cluster.",
               "  # Enables Read Replica mode on the recovery cluster\n  savr read-replica enable\n\n  # Disables Read "
               "Replica mode on the recovery cluster\n  savr read-replica disable"});
  // The leaf has no flags to add, so the command returned by AddLeafCommand goes straight to
  // SetUsage and needs no name.
  cli::SetUsage(cli::AddLeafCommand(
      group,
      {"enable", "Enables Read Replica mode on the recovery cluster.",
       "\nThe \"savr read-replica enable\" command will enable the Read Replica mode on the recovery cluster",
       "  # Enables Read Replica mode\n  savr read-replica enable"},
      Outcome("error occurred while enabling Read Replica mode", "Read Replica mode was enabled successfully."),
      [](const cli::ParsedOptions&) { return recovery::DoEnableReadReplica(); }));
  // Mirrors the enable leaf, so a flag added to one of them would need a named command and a
  // callback that reads its options.
  cli::SetUsage(cli::AddLeafCommand(
      group,
      {"disable", "Disables Read Replica mode on the recovery cluster.",
       "\nThe \"savr read-replica disable\" command will disable Read Replica mode on the recovery cluster",
       "  # Disables Read Replica mode\n  savr read-replica disable"},
      Outcome("error occurred while disabling Read Replica mode", "Read Replica mode was disabled successfully"),
      [](const cli::ParsedOptions&) { return recovery::DoDisableReadReplica(); }));
  // Set after both leaves have been attached to the group.
  cli::SetUsage(group);
}

}  // namespace savr::commands
