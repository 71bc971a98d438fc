#pragma once
// Server settings of the recovery cluster, changed by editing the
// configuration files in every instance's data directory with small shell
// commands (the servers are usually stopped or in recovery meanwhile). The
// edits, the round that runs a step's edits together, one reader of the
// coordinator's file, the rule that picks an edit, and the named settings
// built on them, which return their edits for the caller's round. Callers
// restart or reload the servers afterwards.
//
// Setting names, values, comments and paths reach perl through environment
// variables and single shell words, never through the perl or shell program
// text, so any restore point name arrives unchanged.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cluster/report.h"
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

// One edit of a settings file on every instance, with the texts that
// announce it and report its failures.
struct GUCEdit {
  std::string Announcement;                         // VERBOSE, before the round
  std::function<std::string(int content)> Command;  // the instance's shell text
  std::string Summary;                              // ERROR when it failed anywhere
  std::function<std::string(int content)> PerInstance;
  std::string Returned;  // the step's error
  std::string Context;   // put before Returned ("context: returned"), when not empty
};
using GUCEdits = std::vector<GUCEdit>;

// A command that follows a round's edits, with the texts of its failure.
struct RoundFollowUp {
  std::string Announcement;  // VERBOSE, after the edits'
  std::function<std::string(int content)> Command;
  setup::RunReport Report;
  std::string Returned;
};

// The edits of one step, run in one round: per instance one command applies
// them in order (later edits of a file win) and stops at the first that
// fails. What a round decides on the coordinator's file is read before the
// round, so a round edits each setting once.
class GUCEditRound {
 public:
  // The first step that could not be planned is the error Apply returns
  // (after `context` and ": " when given) without running anything.
  GUCEditRound& Add(Result<GUCEdits> edits, const std::string& context = "");
  // A command every instance runs once its edits succeeded, in the same
  // round; its failure is reported after those of the edits.
  GUCEditRound& Then(RoundFollowUp follow_up);
  // Announces every edit, then runs the round. Each failed instance is
  // reported with the texts of its first failed edit; the summary and the
  // returned error are those of the earliest edit that failed anywhere.
  // `only`, when given, runs the round on those instances alone (the round
  // was planned for every instance, so it may run on each group in turn).
  Error Apply(const std::set<int>* only = nullptr) const;

 private:
  // The error of the earliest edit that failed (one result per edit).
  Error ReportEditFailures(const std::vector<cluster::RemoteOutput>& results) const;

  GUCEdits edits_;
  Error planning_error_;
  std::optional<RoundFollowUp> follow_up_;
};

// A round of one step's edits.
Error ApplyGUCEdits(Result<GUCEdits> edits);

// How an edit treats DIR/FILE on every instance.
enum class GUCEditKind {
  kModify,  // rewrites each line that begins with the name; appends nothing
  kAdd,     // appends the line (on a line of its own)
  kSet,     // rewrites where the instance's file sets the name, appends where not
};

// The same value on every instance.
GUCEdit EditGUC(GUCEditKind kind, const std::string& file, const std::string& name, const std::string& value,
                const std::string& comment);
// Each instance's own value; a table without an entry for an instance fails
// before anything is changed.
Result<GUCEdit> EditSegmentSpecificGUC(GUCEditKind kind, const std::string& file, const std::string& name,
                                       const ValuesByContent& values, const std::string& comment);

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
// not set there (or unreadable) appends, the same value does nothing (no
// edit), another value rewrites.
Result<GUCEdits> UpdateGUC(const std::string& name, const std::string& value, const std::string& comment,
                           bool in_recovery_file);

// Rewrites "port = <digits>" in every instance's postgresql.conf to the
// instance's own port.
Result<GUCEdits> ReplacePortsInPGConfig();
// synchronous_standby_names = '' where postgresql.auto.conf sets it.
Result<GUCEdits> DisableSyncReplication();
// archive_mode = off and archive_command = '' in every instance's
// postgresql.conf, each instance's file decided on its own: a restored
// segment that kept archiving on would push into the primary's repository.
Result<GUCEdits> DisableWalArchiving();
// vt_hot_standby_snapshot_restore_point_name = '<name>'.
Result<GUCEdits> SetSuccessfulRestorePointSnapshot(const std::string& restore_point);
// vt_segment_configuration_file = '<recovery segment configuration file>'.
Result<GUCEdits> SetVtSegmentConfigurationFileGuc();
// vt_segment_configuration_file = '': the catalog names the instances again.
Result<GUCEdits> ClearVtSegmentConfigurationFileGuc();
// vt_pause_on_restore_point_replay = '<name>'.
Result<GUCEdits> SetRestorePointToPauseOn(const std::string& restore_point);
// recovery_target_name = '<name>' in the recovery settings file.
Result<GUCEdits> SetRecoveryTargetName(const std::string& restore_point, const std::string& comment);
// recovery_target_name, each instance's recovery_target_timeline from the
// table, and recovery_target_action = shutdown, in the recovery settings file.
Result<GUCEdits> SetRecoveryTargetParameters(const std::string& restore_point, const ValuesByContent& timelines,
                                             const std::string& comment);
// recovery_target_name = '', recovery_target_timeline = latest,
// recovery_target_action = shutdown.
Result<GUCEdits> DisableRecoveryTargetParameters(const std::string& comment);
// recovery_target_action = promote; on major version 6 only where
// recovery.conf already sets an action.
Result<GUCEdits> SetRecoveryTargetActionPromote(const std::string& comment);
// Clears the read replica settings and restores default_transaction_isolation.
Result<GUCEdits> DisableReadReplicaGUCs();
// Clears the pause point, the snapshot's restore point and the isolation of
// the read replica; vt_segment_configuration_file stays.
Result<GUCEdits> DisableReadReplicaPauseGUCs();
// Each instance ends recovery right before its position in the table (the
// position it is paused at) and promotes there: recovery_target_lsn,
// recovery_target_inclusive = off, recovery_target_name = '' and
// recovery_target_action = promote in every instance's recovery settings.
Result<GUCEdits> SetRecoveryTargetLSNsToPromote(const ValuesByContent& positions, const std::string& comment);

}  // namespace savr::recovery
