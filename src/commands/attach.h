#pragma once
// Registers each command group (or top-level leaf) below the root, with its
// options, texts and leaf pattern, in the order help lists them.

#include "shell/cli/command.h"

namespace savr::commands {

void AttachConfigureCommand(cli::Command& parent);
void AttachBackupCommand(cli::Command& parent);
void AttachRestoreCommand(cli::Command& parent);
void AttachReadReplicaCommand(cli::Command& parent);
void AttachPromoteCommand(cli::Command& parent);
void AttachCreateRestorePointCommand(cli::Command& parent);
void AttachInfoCommand(cli::Command& parent);
void AttachVerifyCommand(cli::Command& parent);
void AttachExpireCommand(cli::Command& parent);
void AttachMonitorCommand(cli::Command& parent);

}  // namespace savr::commands
