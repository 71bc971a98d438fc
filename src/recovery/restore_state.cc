#include "recovery/restore_state.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"
#include "configure/yaml_record.h"
#include "log/vtlog.h"
#include "home/directories.h"

namespace savr::recovery {
namespace {

constexpr mode_t kStateFileMode = 0644;
constexpr mode_t kStateDirMode = 0755;

// The state directory of a recovery cluster may not exist before its first
// restore; the files are written into it all the same.
Error WriteStateFile(const std::string& path, const std::string& content) {
  if (Error err = Sys().MakeDirectories(GetStateDir(), kStateDirMode)) return err;
  return Sys().WriteFileAtomic(path, content, kStateFileMode);
}

}  // namespace

std::string GetLastSuccessfulRestorePath() { return JoinPath(GetStateDir(), "savr_restore.last"); }
std::string GetRestoreErrorFilePath() { return JoinPath(GetStateDir(), "savr_restore.error"); }

std::string EncodeLastSuccessful(const LastSuccessful& record) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"type", record.Type},
                                   {"label", record.Label},
                                   {"restorepoint", record.RestorePoint}}) {
    out << YAML::Key << key << YAML::Value;
    EmitYamlText(out, value);
  }
  // A plain time would read back as a timestamp, not as text.
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"starttimestamp", record.StartTimestamp},
                                   {"stoptimestamp", record.StopTimestamp}}) {
    out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

Result<LastSuccessful> DecodeLastSuccessful(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return Error::New("last successful restore is not a mapping");
    LastSuccessful record;
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"type", &record.Type},
                                     {"label", &record.Label},
                                     {"restorepoint", &record.RestorePoint},
                                     {"starttimestamp", &record.StartTimestamp},
                                     {"stoptimestamp", &record.StopTimestamp}}) {
      if (root[key]) *field = root[key].as<std::string>();
    }
    return record;
  } catch (const YAML::Exception& e) {
    return Error::New(Sprintf("unable to read last successful restore: %s", e.what()));
  }
}

Error UpdateLastSuccessfulRestore(const std::string& type, const std::string& label, const std::string& restore_point,
                                  const std::string& start, const std::string& stop) {
  return WriteStateFile(GetLastSuccessfulRestorePath(),
                        EncodeLastSuccessful(LastSuccessful{type, label, restore_point, start, stop}));
}

Result<LastSuccessful> GetLastSuccessfulRestore() {
  Result<std::string> text = Sys().ReadFile(GetLastSuccessfulRestorePath());
  if (!text.ok()) {
    return Error::WithCause(
        Sprintf("Could not find any successful restore on this cluster. Restore has not been run on this cluster or "
                "a previous restore has failed.\n%w",
                text.error()),
        text.error());
  }
  return DecodeLastSuccessful(*text);
}

Error CreateRestoreErrorStateFile() {
  vtlog::Debug("creating restore error state file");
  return WriteStateFile(GetRestoreErrorFilePath(), "");
}

bool IsRestoreError() { return iohelper::FileExistsAndIsReadable(GetRestoreErrorFilePath()); }

}  // namespace savr::recovery
