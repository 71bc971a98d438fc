#pragma once
// Server settings of the recovery cluster, changed by editing the
// configuration files in every instance's data directory with small shell
// commands (the servers are usually stopped or in recovery meanwhile). Four
// edit primitives, one reader of the coordinator's file, the rule that picks
// between them, and the named settings built on them. Callers restart or
// reload the servers afterwards.
//
// Setting names, values, comments and paths reach perl through environment
// variables and single shell words, never through the perl or shell program
// text, so any restore point name arrives unchanged.

#include <functional>
#include <map>
#include <string>

#include "common/error.h"

namespace savr::recovery {

// Per-instance values keyed by the content id in decimal ("-1", "0", ...).
using ValuesByContent = std::map<std::string, std::string>;

// "postgresql.auto.conf" for major version 7 or later, "recovery.conf" for
// 6; any other version: "invalid VTDB version".
Result<std::string> GetPGRecoveryConfigFilename();

// A text as a quoted setting value the server reads back unchanged: in
// single quotes, with quotes and backslashes doubled and line breaks as \n, \r.
std::string QuoteGUCValue(const std::string& text);

// The line an edit writes: "NAME = VALUE # COMMENT" (line breaks in the
// comment become blanks).
std::string GUCLine(const std::string& name, const std::string& value, const std::string& comment);

// Rewrites, on every instance, each line of DIR/FILE that begins with the
// name into the line; appends nothing.
Error ModifyGUCInFile(const std::string& file, const std::string& name, const std::string& value,
                      const std::string& comment);
// Appends the line to DIR/FILE on every instance (on a line of its own).
Error AddGUCToFile(const std::string& file, const std::string& name, const std::string& value,
                   const std::string& comment);
// The same with each instance's own value; a table without an entry for an
// instance fails before anything is changed.
Error AddSegmentSpecificGUC(const std::string& file, const std::string& name, const ValuesByContent& values,
                            const std::string& comment);
Error ModifySegmentSpecificGUC(const std::string& file, const std::string& name, const ValuesByContent& values,
                               const std::string& comment);

// Sets the setting on every instance in its own file, whatever the other
// instances' files say: rewritten where the instance's file sets it,
// appended where it does not. `value_of` gives each instance's value.
Error SetGUCOnEveryInstance(const std::string& file, const std::string& name,
                            const std::function<std::string(int content)>& value_of, const std::string& comment);

struct GUCValue {
  // As written in the file: a quoted text with its quotes, or a word. The
  // values of several lines setting the name follow each other. Empty when
  // no line (unindented, not commented out) sets it.
  std::string Raw;
  // The value as the server reads it (quotes removed, escapes resolved).
  std::string Unquoted;
};

// The setting in the coordinator's copy of the file, read on this host.
// A missing or unreadable file: "unable to find file FILE".
Result<GUCValue> GetGUCFromFile(const std::string& file, const std::string& name);

// The setting in every instance's own copy of the file, by content ID.
Result<std::map<int, GUCValue>> GetGUCOnEveryInstance(const std::string& file, const std::string& name);

// Sets the value on every instance in postgresql.conf, or in the recovery
// settings file when in_recovery_file. Decided on the coordinator's file:
// not set there (or unreadable) appends, the same value does nothing, another
// value rewrites.
Error UpdateGUC(const std::string& name, const std::string& value, const std::string& comment,
                bool in_recovery_file);

// Rewrites "port = <digits>" in every instance's postgresql.conf to the
// instance's own port.
Error ReplacePortsInPGConfig();
// synchronous_standby_names = '' where postgresql.auto.conf sets it.
Error DisableSyncReplication();
// archive_mode = off and archive_command = '' in every instance's
// postgresql.conf, each instance's file decided on its own: a restored
// segment that kept archiving on would push into the primary's repository.
Error DisableWalArchiving();
// vt_hot_standby_snapshot_restore_point_name = '<name>'.
Error SetSuccessfulRestorePointSnapshot(const std::string& restore_point);
// vt_segment_configuration_file = '<recovery segment configuration file>'.
Error SetVtSegmentConfigurationFileGuc();
// vt_segment_configuration_file = '': the catalog names the instances again.
Error ClearVtSegmentConfigurationFileGuc();
// vt_pause_on_restore_point_replay = '<name>'.
Error SetRestorePointToPauseOn(const std::string& restore_point);
// recovery_target_name = '<name>' in the recovery settings file.
Error SetRecoveryTargetName(const std::string& restore_point, const std::string& comment);
// recovery_target_name, each instance's recovery_target_timeline from the
// table, and recovery_target_action = shutdown, in the recovery settings file.
Error SetRecoveryTargetParameters(const std::string& restore_point, const ValuesByContent& timelines,
                                  const std::string& comment);
// recovery_target_name = '', recovery_target_timeline = latest,
// recovery_target_action = shutdown.
Error DisableRecoveryTargetParameters(const std::string& comment);
// recovery_target_action = promote; on major version 6 only where
// recovery.conf already sets an action.
Error SetRecoveryTargetActionPromote(const std::string& comment);
// Clears the read replica settings and restores default_transaction_isolation.
Error DisableReadReplicaGUCs();
// Clears the pause point, the snapshot's restore point and the isolation of
// the read replica; vt_segment_configuration_file stays.
Error DisableReadReplicaPauseGUCs();
// Each instance ends recovery right before its position in the table (the
// position it is paused at) and promotes there: recovery_target_lsn,
// recovery_target_inclusive = off, recovery_target_name = '' and
// recovery_target_action = promote in every instance's recovery settings.
Error SetRecoveryTargetLSNsToPromote(const ValuesByContent& positions, const std::string& comment);

}  // namespace savr::recovery
