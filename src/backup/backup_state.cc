#include "backup/backup_state.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"
#include "configure/yaml_record.h"
#include "home/directories.h"

namespace savr::backup {
namespace {

constexpr mode_t kStateFileMode = 0644;
constexpr const char* kRunningFileName = "savr_backup.running";
constexpr const char* kErrorFileName = "savr_backup.error";
constexpr const char* kStateFilePrefix = "savr_backup";

}  // namespace

std::string GetRunningFilePath() { return JoinPath(GetStateDir(), kRunningFileName); }
std::string GetErrorFilePath() { return JoinPath(GetStateDir(), kErrorFileName); }

std::string EncodeClusterBackupState(const ClusterBackupState& state) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "label" << YAML::Value;
  EmitYamlText(out, state.Label);
  out << YAML::Key << "pid" << YAML::Value << state.Pid;
  out << YAML::Key << "backupstates" << YAML::Value << YAML::BeginSeq;
  for (const SegmentBackupState& entry : state.BackupStates) {
    out << YAML::BeginMap;
    out << YAML::Key << "content" << YAML::Value << entry.Content;
    out << YAML::Key << "status" << YAML::Value;
    EmitYamlText(out, entry.Status);
    out << YAML::Key << "description" << YAML::Value;
    EmitYamlText(out, entry.Description);
    out << YAML::Key << "percent" << YAML::Value;
    EmitYamlText(out, entry.Percent);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

Result<ClusterBackupState> DecodeClusterBackupState(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return Error::New("backup state is not a mapping");
    ClusterBackupState state;
    if (root["label"]) state.Label = root["label"].as<std::string>();
    if (root["pid"]) state.Pid = root["pid"].as<int>();
    if (YAML::Node entries = root["backupstates"]) {
      for (const YAML::Node& entry : entries) {
        SegmentBackupState segment;
        if (entry["content"]) segment.Content = entry["content"].as<int>();
        if (entry["status"]) segment.Status = entry["status"].as<std::string>();
        if (entry["description"]) segment.Description = entry["description"].as<std::string>();
        if (entry["percent"]) segment.Percent = entry["percent"].as<std::string>();
        state.BackupStates.push_back(std::move(segment));
      }
    }
    return state;
  } catch (const YAML::Exception& e) {
    return Error::New(Sprintf("unable to read backup state: %s", e.what()));
  }
}

Error WriteToRunningStateFile(const ClusterBackupState& state) {
  return Sys().WriteFileAtomic(GetRunningFilePath(), EncodeClusterBackupState(state), kStateFileMode);
}

Result<ClusterBackupState> ReadRunningStateFile() {
  Result<std::string> text = Sys().ReadFile(GetRunningFilePath());
  if (!text.ok()) return text.error();
  return DecodeClusterBackupState(*text);
}

Error CreateErrorStateFile() { return Sys().WriteFileAtomic(GetErrorFilePath(), "", kStateFileMode); }

Error RemoveStateFiles() {
  Result<std::vector<std::string>> entries = Sys().Glob(JoinPath(GetStateDir(), kStateFilePrefix) + "*");
  if (!entries.ok()) return entries.error();
  for (const std::string& entry : *entries) {
    if (Error err = Sys().RemoveAll(entry)) return err;
  }
  return {};
}

bool IsBackupRunning() { return iohelper::FileExistsAndIsReadable(GetRunningFilePath()); }
bool IsBackupError() { return iohelper::FileExistsAndIsReadable(GetErrorFilePath()); }
bool IsBackupComplete() { return !IsBackupRunning() && !IsBackupError(); }

}  // namespace savr::backup
