/*
 * Plans changes to server settings and carries them out as shell commands on the instances that
 * own the files. Planning functions such as UpdateGUC return a list of edits and change nothing;
 * most of them read the coordinator's file to choose between adding, modifying and leaving alone.
 * GUCEditRound gathers such lists, remembers the first planning error, and runs the edits in order
 * when Apply is called. Because planning looks at the files as they are before the round, an edit
 * planned for a round does not see the effect of another one in it.
 */
#include "recovery/gucs.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "cluster/iohelper.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "recovery/step_round.h"

namespace savr::recovery {
namespace {

// These texts end up as the trailing comment of the edited line, so someone reading the
// configuration file can tell which lines were changed here.
constexpr char kDisabledComment[] = "Disabled by savr";
constexpr char kReadReplicaComment[] = "Enabled by savr; read replica mode requested";
constexpr char kPostgresqlConf[] = "postgresql.conf";
// PostgreSQL reads this file after postgresql.conf, so a setting here overrides the same one
// there.
constexpr char kAutoConf[] = "postgresql.auto.conf";

// The name and the whole new line reach perl through the environment: perl
// neither interpolates nor parses them, and \Q...\E matches the name literally.
constexpr char kModifyCommand[] =
    R"(SAVR_GUC_NAME=%s SAVR_GUC_LINE=%s perl -p -i -e 's/^\Q$ENV{SAVR_GUC_NAME}\E\s*=?.*/$ENV{SAVR_GUC_LINE}/gm' %s)";
// A file whose last line lacks its line break gets one first, so the new line
// never runs into the last setting.
constexpr char kAddCommand[] =
    R"sh(file=%s; { test ! -s "$file" || test -z "$(tail -c 1 "$file")" || echo; printf '%%s\n' %s; } >> "$file")sh";
// A quoted value is matched as the server reads it (doubled quotes and
// backslash escapes inside), so a quote in a trailing comment is not taken
// for part of the value.
constexpr char kReadCommand[] =
    R"(SAVR_GUC_NAME=%s perl -ne '/^\Q$ENV{SAVR_GUC_NAME}\E\s*=\s*(\x27(?:[^\x27\\\n]|\\.|\x27\x27)*\x27|\w+)/ && print $1' %s)";

std::string FileOnInstance(int content, const std::string& file) {
  return setup::VTDBCluster().GetDirForContent(content) + "/" + file;
}

// perl -i only warns about a missing file, and an append would create one:
// either way the instance would lack the edit and the step report success.
std::string OnExistingFile(const std::string& path, const std::string& edit) {
  // The path is used twice through its explicit index. The edit is passed as an argument and not
  // as a format, so percent signs inside it stay as they are. The exit status of 1 is what makes
  // the instance count as failed.
  return Sprintf("if test -f %[1]s; then %[2]s; else echo \"no such file: \"%[1]s >&2; exit 1; fi", ShellWord(path),
                 edit);
}

// Rewrites lines that are already there. When none matches, perl leaves the content as it was and
// still exits with 0, so kModify is for settings known to be present, or for edits that should
// skip instances lacking them.
std::string ModifyCommand(int content, const std::string& file, const std::string& name, const std::string& line) {
  std::string path = FileOnInstance(content, file);
  return OnExistingFile(path, Sprintf(kModifyCommand, ShellWord(name), ShellWord(line), ShellWord(path)));
}

// The server takes the last occurrence of a setting in a file, so an appended line wins over an
// earlier one. The shell drops a trailing line break from the output of tail, so that output is
// empty exactly when the file already ends in one and no extra break is needed.
std::string AddCommand(int content, const std::string& file, const std::string& line) {
  std::string path = FileOnInstance(content, file);
  return OnExistingFile(path, Sprintf(kAddCommand, ShellWord(path), ShellWord(line)));
}

// Rewrites the setting where the instance's file sets it, appends it where not.
std::string SetCommand(int content, const std::string& file, const std::string& name, const std::string& line) {
  // The choice is made on each instance, unlike in UpdateGUC, which judges by the coordinator. A
  // commented-out setting does not match, so a new line is appended. If the file is missing, grep
  // fails too, and the append branch then reports it.
  return Sprintf("if grep -qE %s %s; then %s; else %s; fi", ShellWord("^" + name + "[[:space:]]*="),
                 ShellWord(FileOnInstance(content, file)), ModifyCommand(content, file, name, line),
                 AddCommand(content, file, line));
}

const char* Verb(GUCEditKind kind) {
  switch (kind) {
    case GUCEditKind::kModify: return "modify";
    case GUCEditKind::kAdd: return "add";
    case GUCEditKind::kSet: return "set";
  }
  return "";
}

// `uniform` is the value when every instance gets the same.
std::string Announcement(GUCEditKind kind, const std::string& name, const std::optional<std::string>& uniform) {
  switch (kind) {
    case GUCEditKind::kModify:
      return uniform ? Sprintf("setting %s to %s on all segments", name, *uniform)
                     : Sprintf("setting %s on all segments", name);
    case GUCEditKind::kAdd:
      return uniform ? Sprintf("adding %s with value %s to all segments", name, *uniform)
                     : Sprintf("setting %s on segments", name);
    case GUCEditKind::kSet: return Sprintf("setting %s on all segments", name);
  }
  return "";
}

GUCEdit MakeEdit(GUCEditKind kind, const std::string& file, const std::string& name,
                 const std::optional<std::string>& uniform, const std::function<std::string(int)>& value_of,
                 const std::string& comment) {
  const char* verb = Verb(kind);
  GUCEdit edit;
  edit.Announcement = Announcement(kind, name, uniform);
  // Captures by copy, since the edit is stored and its command generated after this call's
  // arguments are gone.
  edit.Command = [=](int content) {
    // The value is looked up when the command text is generated, so value_of must have an answer
    // for each content the round runs on.
    std::string line = GUCLine(name, value_of(content), comment);
    switch (kind) {
      case GUCEditKind::kModify: return ModifyCommand(content, file, name, line);
      case GUCEditKind::kAdd: return AddCommand(content, file, line);
      case GUCEditKind::kSet: return SetCommand(content, file, name, line);
    }
    return std::string();
  };
  // The summary shows the value only if it is the same everywhere and the kind is not kSet; the
  // message per instance shows it in all cases.
  edit.Summary = uniform && kind != GUCEditKind::kSet
                     ? Sprintf("Unable to %s GUC %s with value %s in file %s on segments", verb, name, *uniform, file)
                     : Sprintf("Unable to %s GUC %s in file %s on segments", verb, name, file);
  edit.PerInstance = [=](int content) {
    return Sprintf("Unable to %s GUC %s with value %s in file %s on segment %d", verb, name, value_of(content), file,
                   content);
  };
  edit.Returned = Sprintf("unable to %s GUC in configuration file", verb);
  return edit;
}

// The edits of every step in order, or the first step's error.
Result<GUCEdits> Joined(std::initializer_list<Result<GUCEdits>> steps) {
  // The steps are arguments and so have all been planned before this runs. An error in one does
  // not keep the later ones from reading their files, but no edits are returned.
  GUCEdits joined;
  for (const Result<GUCEdits>& step : steps) {
    if (!step.ok()) return step.error();
    joined.insert(joined.end(), step->begin(), step->end());
  }
  return joined;
}

// Has to pass before the values go into an edit: the lookup there uses at(), which would throw for
// a content without a value.
Error CheckValueForEveryInstance(const std::string& name, const ValuesByContent& values) {
  for (int content : setup::VTDBCluster().ContentIDs) {
    if (!values.contains(std::to_string(content))) {
      return Error::New(Sprintf("no value of %s given for segment %d", name, content));
    }
  }
  return {};
}

// The server's reading of a quoted value: backslash escapes as its
// configuration parser resolves them, a doubled quote as one quote.
std::string DeescapeQuoted(const std::string& inner) {
  // Takes the text between the outer quotes. It turns it''s into it's and \101 into A, by way of
  // 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65.
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
      out += '\'';
      // Skips the second quote of the pair, which would otherwise be read as a character of its
      // own.
      ++i;
    } else if (c != '\\' || i + 1 == inner.size()) {
      // A backslash at the very end has nothing to escape and is kept.
      out += c;
    } else {
      char next = inner[++i];
      switch (next) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default:
          if (next >= '0' && next <= '7') {
            int code = next - '0';
            // An octal escape takes at most three digits, so in \1018 the 8 is an ordinary
            // character after the A.
            for (int digits = 1; digits < 3 && i + 1 < inner.size() && inner[i + 1] >= '0' && inner[i + 1] <= '7';
                 ++digits) {
              code = code * 8 + (inner[++i] - '0');
            }
            out += static_cast<char>(code);
          } else {
            // Any other escaped character stands for itself, which covers the backslash and the
            // single quote.
            out += next;
          }
      }
    }
  }
  return out;
}

std::string ServerReading(const std::string& raw) {
  // The size check keeps a lone quote from being taken for both the opening and the closing one.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return DeescapeQuoted(raw.substr(1, raw.size() - 2));
  }
  // Reached for unquoted values such as latest, which come back unchanged. Stray quotes at either
  // end are dropped, and text made of quotes alone gives "".
  size_t begin = raw.find_first_not_of('\'');
  if (begin == std::string::npos) return "";
  return raw.substr(begin, raw.find_last_not_of('\'') - begin + 1);
}

}  // namespace

// Functions that plan recovery settings pass this error on, so an unsupported version stops them
// before any file is edited.
Result<std::string> GetPGRecoveryConfigFilename() {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return std::string(kAutoConf);
  if (version.Is("6")) return std::string("recovery.conf");
  return Error::New("invalid VTDB version");
}

// The counterpart of DeescapeQuoted: it's becomes 'it''s', and a backslash is doubled. Line breaks
// must be escaped because a setting takes one line of the file. Equal text gives equal output,
// which lets UpdateGUC recognise a value it wrote before.
std::string QuoteGUCValue(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\'': out += "''"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "'";
}

// The value is written as given, so the caller quotes it if needed. Line breaks in the comment
// become spaces; otherwise the rest of the comment would stand on a line of its own and be read as
// a setting. Example: archive_mode = off # Disabled by savr.
std::string GUCLine(const std::string& name, const std::string& value, const std::string& comment) {
  std::string one_line = comment;
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return Sprintf("%s = %s # %s", name, value, one_line);
}

GUCEditRound& GUCEditRound::Add(Result<GUCEdits> edits, const std::string& context) {
  // The first planning error sticks: later lists are ignored and Apply returns the error without
  // running anything.
  if (planning_error_) return *this;
  if (!edits.ok()) {
    planning_error_ = context.empty() ? edits.error() : Errorf("%s: %w", context, edits.error());
    return *this;
  }
  for (GUCEdit& edit : *edits) {
    // An edit that brings its own context keeps it.
    if (edit.Context.empty()) edit.Context = context;
    edits_.push_back(std::move(edit));
  }
  return *this;
}

// One follow-up per round; a second call replaces the first. It is placed after the edits whatever
// the order of the calls.
GUCEditRound& GUCEditRound::Then(RoundFollowUp follow_up) {
  follow_up_ = std::move(follow_up);
  return *this;
}

Error GUCEditRound::Apply(const std::set<int>* only) const {
  if (planning_error_) return planning_error_;
  // A round can be empty because the settings already have their values. That is a success and
  // needs no connection to the hosts.
  if (edits_.empty() && !follow_up_) return {};
  for (const GUCEdit& edit : edits_) vtlog::Verbose("%s", edit.Announcement);
  std::vector<cluster::ContentTextGenerator> steps;
  for (const GUCEdit& edit : edits_) steps.push_back(edit.Command);
  if (follow_up_) {
    vtlog::Verbose("%s", follow_up_->Announcement);
    steps.push_back(follow_up_->Command);
  }
  // The results line up with the steps, one output for each in the same order, and the code below
  // depends on that.
  std::vector<cluster::RemoteOutput> results = RunStepsOnAllInstances(steps, only);
  if (follow_up_) {
    // The follow-up's output is taken off first, so that the index of a remaining result is also
    // the index of its edit. Failed edits are reported ahead of a failed follow-up.
    cluster::RemoteOutput followed = std::move(results.back());
    results.pop_back();
    if (Error err = ReportEditFailures(results)) return err;
    return setup::ReportFailedRun(followed, follow_up_->Report, follow_up_->Returned);
  }
  return ReportEditFailures(results);
}

Error GUCEditRound::ReportEditFailures(const std::vector<cluster::RemoteOutput>& results) const {
  // Each failed instance with the edit it failed at, in the round's order.
  cluster::RemoteOutput failed;
  std::map<int, size_t> failed_edit;
  for (size_t edit = 0; edit < results.size(); ++edit) {
    for (size_t k = 0; k < results[edit].FailedCommands.size(); ++k) {
      failed.Commands.push_back(results[edit].FailedCommand(k));
      // Remembers by content which edit to blame; the messages below look it up.
      failed_edit[failed.Commands.back().Content] = edit;
    }
  }
  if (failed.Commands.empty()) return {};
  // Lists the failures by content ID, whichever edit they came from.
  std::stable_sort(
      failed.Commands.begin(), failed.Commands.end(),
      [](const cluster::ShellCommand& a, const cluster::ShellCommand& b) { return a.Content < b.Content; });
  // This output is put together from failed commands only, so each index belongs in the failed
  // list.
  for (size_t k = 0; k < failed.Commands.size(); ++k) failed.FailedCommands.push_back(k);
  failed.NumErrors = static_cast<int>(failed.Commands.size());
  // Starts one past the last edit and is lowered in the loop, which has at least one entry here.
  // If segment 0 failed at edit 2 and segment 3 at edit 1, the summary and the returned error come
  // from edit 1, while the line of each segment names its own edit.
  size_t earliest = edits_.size();
  for (const auto& [content, edit] : failed_edit) earliest = std::min(earliest, edit);
  const GUCEdit& first = edits_[earliest];
  setup::VTDBCluster().CheckClusterError(
      failed, first.Summary, [&](int content) { return edits_[failed_edit.at(content)].PerInstance(content); });
  Error returned = Error::New(first.Returned);
  if (first.Context.empty()) return returned;
  return Errorf("%s: %w", first.Context, returned);
}

Error ApplyGUCEdits(Result<GUCEdits> edits) { return GUCEditRound().Add(std::move(edits)).Apply(); }

// The value goes into the file verbatim, so text that needs quotes must come through QuoteGUCValue
// or already carry them.
GUCEdit EditGUC(GUCEditKind kind, const std::string& file, const std::string& name, const std::string& value,
                const std::string& comment) {
  return MakeEdit(
      kind, file, name, value, [value](int) { return value; }, comment);
}

Result<GUCEdit> EditSegmentSpecificGUC(GUCEditKind kind, const std::string& file, const std::string& name,
                                       const ValuesByContent& values, const std::string& comment) {
  if (Error err = CheckValueForEveryInstance(name, values)) return err;
  return MakeEdit(
      kind, file, name, std::nullopt, [values](int content) { return values.at(std::to_string(content)); }, comment);
}

// Where the file does not set the name, the instance's entry has an empty Raw. A failure on any
// instance gives an error instead of a partial map.
Result<std::map<int, GUCValue>> GetGUCOnEveryInstance(const std::string& file, const std::string& name) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      Sprintf("reading %s on all segments", name), cluster::ScopeIncludeCoordinator,
      [&](int content) { return Sprintf(kReadCommand, ShellWord(name), ShellWord(FileOnInstance(content, file))); });
  cluster.CheckClusterError(
      output, Sprintf("Unable to read GUC %s in file %s on segments", name, file),
      [&](int content) { return Sprintf("Unable to read GUC %s in file %s on segment %d", name, file, content); });
  if (output.NumErrors > 0) return Error::New("unable to read GUC in configuration file");
  std::map<int, GUCValue> values;
  for (const cluster::ShellCommand& read : output.Commands) {
    values[read.Content] = GUCValue{read.Stdout, ServerReading(read.Stdout)};
  }
  return values;
}

Result<GUCValue> GetGUCFromFile(const std::string& file, const std::string& name) {
  std::string path = FileOnInstance(-1, file);
  // Content -1 is the coordinator, whose files are on this host, so they can be tested directly.
  if (!iohelper::FileExistsAndIsReadable(path)) return Error::New(Sprintf("unable to find file %s", file));
  // Run for the coordinator alone, which is on this host: its standard
  // output stays apart from anything perl warns about on standard error.
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, [&](int) { return Sprintf(kReadCommand, ShellWord(name), ShellWord(path)); },
      {-1});
  const cluster::ShellCommand& read = output.Commands.at(0);
  // Only a failed command is an error. A name the file does not set makes perl print nothing and
  // succeed, so callers have to check for an empty Raw as well.
  if (read.Error) return Errorf("could not find the given key %s : %w", name, read.Error);
  return GUCValue{read.Stdout, ServerReading(read.Stdout)};
}

// The coordinator's file decides for all instances, so this suits settings that are kept alike on
// each of them. For settings that may differ, kSet decides on the instance and
// EditSegmentSpecificGUC gives each its own value.
Result<GUCEdits> UpdateGUC(const std::string& name, const std::string& value, const std::string& comment,
                           bool in_recovery_file) {
  std::string file = kPostgresqlConf;
  if (in_recovery_file) {
    Result<std::string> recovery_file = GetPGRecoveryConfigFilename();
    if (!recovery_file.ok()) return recovery_file.error();
    file = *recovery_file;
  }
  Result<GUCValue> current = GetGUCFromFile(file, name);
  // A file that cannot be read leads to an append, which fails with its own message on an instance
  // where the file is missing.
  if (!current.ok()) vtlog::Debug("treating %s as not set: %s", name, current.error());
  if (!current.ok() || current->Raw.empty()) return GUCEdits{EditGUC(GUCEditKind::kAdd, file, name, value, comment)};
  // Compares both forms, as the same value may stand in the file with or without quotes: latest
  // matches 'latest' through Unquoted, while a value passed with its quotes matches Raw. No edit
  // is planned then.
  if (current->Raw == value || current->Unquoted == value) return GUCEdits{};
  return GUCEdits{EditGUC(GUCEditKind::kModify, file, name, value, comment)};
}

// Replaces only the text up to the last digit of the port, so a trailing comment survives: "port =
// 5432 # main" becomes "port=6000 # main" for an instance on port 6000. Each instance gets its own
// port from the cluster description.
Result<GUCEdits> ReplacePortsInPGConfig() {
  GUCEdit edit;
  edit.Announcement = "update postgresql.conf ports on all segments";
  edit.Command = [](int content) {
    std::string path = FileOnInstance(content, kPostgresqlConf);
    return OnExistingFile(path, Sprintf(R"(perl -p -i -e 's/^port[ ]*=[ ]*\d+/port=%d/' %s)",
                                        setup::VTDBCluster().GetPortForContent(content), ShellWord(path)));
  };
  edit.Summary = "Error updating postgresql.conf ports on all segments";
  edit.PerInstance = [](int content) { return Sprintf("Could not update postgresql.conf for content %d", content); };
  edit.Returned = "error updating postgresql.conf ports on all segments";
  return GUCEdits{edit};
}

// Being a kModify edit, it changes only instances whose postgresql.auto.conf already has the
// setting and adds nothing to the others.
Result<GUCEdits> DisableSyncReplication() {
  return GUCEdits{EditGUC(GUCEditKind::kModify, kAutoConf, "synchronous_standby_names", "''", kDisabledComment)};
}

// Uses kSet, so nothing is read while planning and each instance rewrites or appends as its own
// file requires. A running server takes up a new archive_mode only when restarted.
Result<GUCEdits> DisableWalArchiving() {
  return GUCEdits{EditGUC(GUCEditKind::kSet, kPostgresqlConf, "archive_mode", "off", kDisabledComment),
                  EditGUC(GUCEditKind::kSet, kPostgresqlConf, "archive_command", "''", kDisabledComment)};
}

Result<GUCEdits> SetSuccessfulRestorePointSnapshot(const std::string& restore_point) {
  return UpdateGUC("vt_hot_standby_snapshot_restore_point_name", QuoteGUCValue(restore_point), kReadReplicaComment,
                   false);
}

Result<GUCEdits> SetVtSegmentConfigurationFileGuc() {
  return UpdateGUC("vt_segment_configuration_file", QuoteGUCValue(GetVTSegmentConfigurationFile()), kReadReplicaComment,
                   false);
}

Result<GUCEdits> SetRestorePointToPauseOn(const std::string& restore_point) {
  return UpdateGUC("vt_pause_on_restore_point_replay", QuoteGUCValue(restore_point), kReadReplicaComment, false);
}

Result<GUCEdits> SetRecoveryTargetName(const std::string& restore_point, const std::string& comment) {
  return UpdateGUC("recovery_target_name", QuoteGUCValue(restore_point), comment, true);
}

// The timeline can differ between instances, so it cannot go through UpdateGUC. The coordinator's
// file still chooses the kind for all: an unset or empty timeline means append, anything else
// means rewrite. The line is written even if the value is unchanged. The shutdown action makes a
// server stop at its target, which is what ReplayToRestorePoint waits for.
Result<GUCEdits> SetRecoveryTargetParameters(const std::string& restore_point, const ValuesByContent& timelines,
                                             const std::string& comment) {
  Result<std::string> file = GetPGRecoveryConfigFilename();
  if (!file.ok()) return file.error();
  Result<GUCValue> timeline = GetGUCFromFile(*file, "recovery_target_timeline");
  Result<GUCEdit> set_timeline =
      EditSegmentSpecificGUC(!timeline.ok() || timeline->Unquoted.empty() ? GUCEditKind::kAdd : GUCEditKind::kModify,
                             *file, "recovery_target_timeline", timelines, comment);
  if (!set_timeline.ok()) return set_timeline.error();
  return Joined({SetRecoveryTargetName(restore_point, comment), GUCEdits{*set_timeline},
                 UpdateGUC("recovery_target_action", "shutdown", comment, true)});
}

// Overwrites the settings rather than removing their lines. A later SetRecoveryTargetParameters
// then finds "latest" as the timeline and rewrites that line instead of appending another.
Result<GUCEdits> DisableRecoveryTargetParameters(const std::string& comment) {
  return Joined({UpdateGUC("recovery_target_name", "''", comment, true),
                 UpdateGUC("recovery_target_timeline", "latest", comment, true),
                 UpdateGUC("recovery_target_action", "shutdown", comment, true)});
}

Result<GUCEdits> SetRecoveryTargetActionPromote(const std::string& comment) {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return UpdateGUC("recovery_target_action", "promote", comment, true);
  // Plans the rewrite without reading the coordinator's file first, so it takes effect only where
  // recovery.conf already has the setting.
  if (version.Is("6")) {
    return GUCEdits{EditGUC(GUCEditKind::kModify, "recovery.conf", "recovery_target_action", "promote", comment)};
  }
  return Error::New(Sprintf("Invalid VTDB version %s", version.VersionString));
}

Result<GUCEdits> ClearVtSegmentConfigurationFileGuc() {
  return UpdateGUC("vt_segment_configuration_file", "''", kDisabledComment, false);
}

Result<GUCEdits> DisableReadReplicaGUCs() {
  return Joined({ClearVtSegmentConfigurationFileGuc(), DisableReadReplicaPauseGUCs()});
}

// Separate from DisableReadReplicaGUCs so that the pause settings can be reset while
// vt_segment_configuration_file keeps its value.
Result<GUCEdits> DisableReadReplicaPauseGUCs() {
  return Joined({UpdateGUC("vt_pause_on_restore_point_replay", "''", kDisabledComment, false),
                 UpdateGUC("vt_hot_standby_snapshot_restore_point_name", "''", kDisabledComment, false),
                 UpdateGUC("default_transaction_isolation", "'read committed'", kDisabledComment, false)});
}

// Gives each instance its own LSN to stop at; a content without a position is an error before
// anything is edited. With recovery_target_inclusive off, replay stops before the record that
// starts at that LSN, which would otherwise still be applied. The kSet edits work whether or not
// an instance's file already has these settings.
Result<GUCEdits> SetRecoveryTargetLSNsToPromote(const ValuesByContent& positions, const std::string& comment) {
  Result<std::string> file = GetPGRecoveryConfigFilename();
  if (!file.ok()) return file.error();
  ValuesByContent quoted;
  for (const auto& [content, position] : positions) quoted[content] = QuoteGUCValue(position);
  Result<GUCEdit> lsn = EditSegmentSpecificGUC(GUCEditKind::kSet, *file, "recovery_target_lsn", quoted, comment);
  if (!lsn.ok()) return lsn.error();
  // PostgreSQL refuses to start with two recovery targets set.
  return GUCEdits{EditGUC(GUCEditKind::kSet, *file, "recovery_target_name", "''", comment), *lsn,
                  EditGUC(GUCEditKind::kSet, *file, "recovery_target_inclusive", "off", comment),
                  EditGUC(GUCEditKind::kSet, *file, "recovery_target_action", "promote", comment)};
}

}  // namespace savr::recovery
