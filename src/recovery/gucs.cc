#include "recovery/gucs.h"

#include <vector>

#include "cluster/iohelper.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "log/vtlog.h"
#include "home/directories.h"

namespace savr::recovery {
namespace {

constexpr char kDisabledComment[] = "Disabled by savr";
constexpr char kReadReplicaComment[] = "Enabled by savr; read replica mode requested";
constexpr char kPostgresqlConf[] = "postgresql.conf";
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
  return Sprintf("if test -f %[1]s; then %[2]s; else echo \"no such file: \"%[1]s >&2; exit 1; fi", ShellWord(path),
                 edit);
}

std::string ModifyCommand(int content, const std::string& file, const std::string& name, const std::string& line) {
  std::string path = FileOnInstance(content, file);
  return OnExistingFile(path, Sprintf(kModifyCommand, ShellWord(name), ShellWord(line), ShellWord(path)));
}

std::string AddCommand(int content, const std::string& file, const std::string& line) {
  std::string path = FileOnInstance(content, file);
  return OnExistingFile(path, Sprintf(kAddCommand, ShellWord(path), ShellWord(line)));
}

// Rewrites the setting where the instance's file sets it, appends it where not.
std::string SetCommand(int content, const std::string& file, const std::string& name, const std::string& line) {
  return Sprintf("if grep -qE %s %s; then %s; else %s; fi", ShellWord("^" + name + "[[:space:]]*="),
                 ShellWord(FileOnInstance(content, file)), ModifyCommand(content, file, name, line),
                 AddCommand(content, file, line));
}

// One command per instance, the coordinator included; failures are reported
// per instance and summarised at ERROR.
Error RunOnAllInstances(const std::string& announcement, const cluster::ContentTextGenerator& command,
                        const std::string& summary, const cluster::ContentMessage& per_instance,
                        const std::string& returned) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output =
      cluster.GenerateAndExecuteCommand(announcement, cluster::ScopeIncludeCoordinator, command);
  cluster.CheckClusterError(output, summary, per_instance);
  if (output.NumErrors > 0) return Error::New(returned);
  return {};
}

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
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else if (c != '\\' || i + 1 == inner.size()) {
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
            for (int digits = 1; digits < 3 && i + 1 < inner.size() && inner[i + 1] >= '0' && inner[i + 1] <= '7';
                 ++digits) {
              code = code * 8 + (inner[++i] - '0');
            }
            out += static_cast<char>(code);
          } else {
            out += next;
          }
      }
    }
  }
  return out;
}

std::string ServerReading(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return DeescapeQuoted(raw.substr(1, raw.size() - 2));
  }
  size_t begin = raw.find_first_not_of('\'');
  if (begin == std::string::npos) return "";
  return raw.substr(begin, raw.find_last_not_of('\'') - begin + 1);
}

}  // namespace

Result<std::string> GetPGRecoveryConfigFilename() {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return std::string(kAutoConf);
  if (version.Is("6")) return std::string("recovery.conf");
  return Error::New("invalid VTDB version");
}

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

std::string GUCLine(const std::string& name, const std::string& value, const std::string& comment) {
  std::string one_line = comment;
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return Sprintf("%s = %s # %s", name, value, one_line);
}

Error ModifyGUCInFile(const std::string& file, const std::string& name, const std::string& value,
                      const std::string& comment) {
  std::string line = GUCLine(name, value, comment);
  return RunOnAllInstances(
      Sprintf("setting %s to %s on all segments", name, value),
      [&](int content) { return ModifyCommand(content, file, name, line); },
      Sprintf("Unable to modify GUC %s with value %s in file %s on segments", name, value, file),
      [&](int content) {
        return Sprintf("Unable to modify GUC %s with value %s in file %s on segment %d", name, value, file, content);
      },
      "unable to modify GUC in configuration file");
}

Error AddGUCToFile(const std::string& file, const std::string& name, const std::string& value,
                   const std::string& comment) {
  std::string line = GUCLine(name, value, comment);
  return RunOnAllInstances(
      Sprintf("adding %s with value %s to all segments", name, value),
      [&](int content) { return AddCommand(content, file, line); },
      Sprintf("Unable to add GUC %s with value %s in file %s on segments", name, value, file),
      [&](int content) {
        return Sprintf("Unable to add GUC %s with value %s in file %s on segment %d", name, value, file, content);
      },
      "unable to add GUC in configuration file");
}

Error AddSegmentSpecificGUC(const std::string& file, const std::string& name, const ValuesByContent& values,
                            const std::string& comment) {
  if (Error err = CheckValueForEveryInstance(name, values)) return err;
  auto value_of = [&](int content) { return values.at(std::to_string(content)); };
  return RunOnAllInstances(
      Sprintf("setting %s on segments", name),
      [&](int content) { return AddCommand(content, file, GUCLine(name, value_of(content), comment)); },
      Sprintf("Unable to add GUC %s in file %s on segments", name, file),
      [&](int content) {
        return Sprintf("Unable to add GUC %s with value %s in file %s on segment %d", name, value_of(content), file,
                       content);
      },
      "unable to add GUC in configuration file");
}

Error ModifySegmentSpecificGUC(const std::string& file, const std::string& name, const ValuesByContent& values,
                               const std::string& comment) {
  if (Error err = CheckValueForEveryInstance(name, values)) return err;
  auto value_of = [&](int content) { return values.at(std::to_string(content)); };
  return RunOnAllInstances(
      Sprintf("setting %s on all segments", name),
      [&](int content) { return ModifyCommand(content, file, name, GUCLine(name, value_of(content), comment)); },
      Sprintf("Unable to modify GUC %s in file %s on segments", name, file),
      [&](int content) {
        return Sprintf("Unable to modify GUC %s with value %s in file %s on segment %d", name, value_of(content),
                       file, content);
      },
      "unable to modify GUC in configuration file");
}

Error SetGUCOnEveryInstance(const std::string& file, const std::string& name,
                            const std::function<std::string(int content)>& value_of, const std::string& comment) {
  return RunOnAllInstances(
      Sprintf("setting %s on all segments", name),
      [&](int content) { return SetCommand(content, file, name, GUCLine(name, value_of(content), comment)); },
      Sprintf("Unable to set GUC %s in file %s on segments", name, file),
      [&](int content) {
        return Sprintf("Unable to set GUC %s with value %s in file %s on segment %d", name, value_of(content), file,
                       content);
      },
      "unable to set GUC in configuration file");
}

Result<std::map<int, GUCValue>> GetGUCOnEveryInstance(const std::string& file, const std::string& name) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output =
      cluster.GenerateAndExecuteCommand(Sprintf("reading %s on all segments", name), cluster::ScopeIncludeCoordinator,
                                        [&](int content) {
                                          return Sprintf(kReadCommand, ShellWord(name),
                                                         ShellWord(FileOnInstance(content, file)));
                                        });
  cluster.CheckClusterError(output, Sprintf("Unable to read GUC %s in file %s on segments", name, file),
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
  if (!iohelper::FileExistsAndIsReadable(path)) return Error::New(Sprintf("unable to find file %s", file));
  // Run for the coordinator alone, which is on this host: its standard
  // output stays apart from anything perl warns about on standard error.
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, [&](int) { return Sprintf(kReadCommand, ShellWord(name), ShellWord(path)); },
      {-1});
  const cluster::ShellCommand& read = output.Commands.at(0);
  if (read.Error) return Error::WithCause(Sprintf("could not find the given key %s : %w", name, read.Error), read.Error);
  return GUCValue{read.Stdout, ServerReading(read.Stdout)};
}

Error UpdateGUC(const std::string& name, const std::string& value, const std::string& comment,
                bool in_recovery_file) {
  std::string file = kPostgresqlConf;
  if (in_recovery_file) {
    Result<std::string> recovery_file = GetPGRecoveryConfigFilename();
    if (!recovery_file.ok()) return recovery_file.error();
    file = *recovery_file;
  }
  Result<GUCValue> current = GetGUCFromFile(file, name);
  if (!current.ok()) vtlog::Debug("treating %s as not set: %s", name, current.error());
  if (!current.ok() || current->Raw.empty()) return AddGUCToFile(file, name, value, comment);
  if (current->Raw == value || current->Unquoted == value) return {};
  return ModifyGUCInFile(file, name, value, comment);
}

Error ReplacePortsInPGConfig() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  return RunOnAllInstances(
      "update postgresql.conf ports on all segments",
      [&](int content) {
        std::string path = FileOnInstance(content, kPostgresqlConf);
        return OnExistingFile(path, Sprintf(R"(perl -p -i -e 's/^port[ ]*=[ ]*\d+/port=%d/' %s)",
                                            cluster.GetPortForContent(content), ShellWord(path)));
      },
      "Error updating postgresql.conf ports on all segments",
      [](int content) { return Sprintf("Could not update postgresql.conf for content %d", content); },
      "error updating postgresql.conf ports on all segments");
}

Error DisableSyncReplication() {
  return ModifyGUCInFile(kAutoConf, "synchronous_standby_names", "''", kDisabledComment);
}

Error DisableWalArchiving() {
  if (Error err = SetGUCOnEveryInstance(kPostgresqlConf, "archive_mode", [](int) { return "off"; }, kDisabledComment)) {
    return err;
  }
  return SetGUCOnEveryInstance(kPostgresqlConf, "archive_command", [](int) { return "''"; }, kDisabledComment);
}

Error SetSuccessfulRestorePointSnapshot(const std::string& restore_point) {
  return UpdateGUC("vt_hot_standby_snapshot_restore_point_name", QuoteGUCValue(restore_point), kReadReplicaComment,
                   false);
}

Error SetVtSegmentConfigurationFileGuc() {
  return UpdateGUC("vt_segment_configuration_file", QuoteGUCValue(GetVTSegmentConfigurationFile()),
                   kReadReplicaComment, false);
}

Error SetRestorePointToPauseOn(const std::string& restore_point) {
  return UpdateGUC("vt_pause_on_restore_point_replay", QuoteGUCValue(restore_point), kReadReplicaComment, false);
}

Error SetRecoveryTargetName(const std::string& restore_point, const std::string& comment) {
  return UpdateGUC("recovery_target_name", QuoteGUCValue(restore_point), comment, true);
}

Error SetRecoveryTargetParameters(const std::string& restore_point, const ValuesByContent& timelines,
                                  const std::string& comment) {
  Result<std::string> file = GetPGRecoveryConfigFilename();
  if (!file.ok()) return file.error();
  if (Error err = SetRecoveryTargetName(restore_point, comment)) return err;
  Result<GUCValue> timeline = GetGUCFromFile(*file, "recovery_target_timeline");
  Error set_timeline = !timeline.ok() || timeline->Unquoted.empty()
                           ? AddSegmentSpecificGUC(*file, "recovery_target_timeline", timelines, comment)
                           : ModifySegmentSpecificGUC(*file, "recovery_target_timeline", timelines, comment);
  if (set_timeline) return set_timeline;
  return UpdateGUC("recovery_target_action", "shutdown", comment, true);
}

Error DisableRecoveryTargetParameters(const std::string& comment) {
  if (Error err = UpdateGUC("recovery_target_name", "''", comment, true)) return err;
  if (Error err = UpdateGUC("recovery_target_timeline", "latest", comment, true)) return err;
  return UpdateGUC("recovery_target_action", "shutdown", comment, true);
}

Error SetRecoveryTargetActionPromote(const std::string& comment) {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return UpdateGUC("recovery_target_action", "promote", comment, true);
  if (version.Is("6")) return ModifyGUCInFile("recovery.conf", "recovery_target_action", "promote", comment);
  return Error::New(Sprintf("Invalid VTDB version %s", version.VersionString));
}

Error ClearVtSegmentConfigurationFileGuc() {
  return UpdateGUC("vt_segment_configuration_file", "''", kDisabledComment, false);
}

Error DisableReadReplicaGUCs() {
  if (Error err = ClearVtSegmentConfigurationFileGuc()) return err;
  return DisableReadReplicaPauseGUCs();
}

Error DisableReadReplicaPauseGUCs() {
  for (const char* name : {"vt_pause_on_restore_point_replay", "vt_hot_standby_snapshot_restore_point_name"}) {
    if (Error err = UpdateGUC(name, "''", kDisabledComment, false)) return err;
  }
  return UpdateGUC("default_transaction_isolation", "'read committed'", kDisabledComment, false);
}

Error SetRecoveryTargetLSNsToPromote(const ValuesByContent& positions, const std::string& comment) {
  Result<std::string> file = GetPGRecoveryConfigFilename();
  if (!file.ok()) return file.error();
  if (Error err = CheckValueForEveryInstance("recovery_target_lsn", positions)) return err;
  // PostgreSQL refuses to start with two recovery targets set.
  const std::vector<std::pair<const char*, std::function<std::string(int)>>> settings = {
      {"recovery_target_name", [](int) { return std::string("''"); }},
      {"recovery_target_lsn", [&](int content) { return QuoteGUCValue(positions.at(std::to_string(content))); }},
      {"recovery_target_inclusive", [](int) { return std::string("off"); }},
      {"recovery_target_action", [](int) { return std::string("promote"); }},
  };
  for (const auto& [name, value_of] : settings) {
    if (Error err = SetGUCOnEveryInstance(*file, name, value_of, comment)) return err;
  }
  return {};
}

}  // namespace savr::recovery
