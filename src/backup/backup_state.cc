/*
 * Keeps the progress of a backup as a YAML record on disk and answers, from the presence of two
 * files, whether a backup is running, failed or complete. Writing goes from the state through the
 * encoder to the running file, and reading takes the same path in reverse, so the keys of encoder
 * and decoder must stay in step. The error marker carries no content, since only its presence is
 * tested here.
 */
#include "backup/backup_state.h"

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"
#include "common/yaml_record.h"
#include "home/directories.h"
#include "home/state_files.h"

namespace savr::backup {

std::string GetRunningFilePath() { return StateFilePath(state_file::kBackupRunning); }
std::string GetErrorFilePath() { return StateFilePath(state_file::kBackupError); }

std::string EncodeClusterBackupState(const ClusterBackupState& state) {
  YamlRecordWriter out;
  out.Text("label", state.Label);
  out.Int("pid", state.Pid);
  out.RecordList("backupstates", state.BackupStates, [](YamlRecordWriter& item, const SegmentBackupState& entry) {
    item.Int("content", entry.Content);
    item.Text("status", entry.Status);
    item.Text("description", entry.Description);
    item.Text("percent", entry.Percent);
  });
  return out.Document();
}

Result<ClusterBackupState> DecodeClusterBackupState(const std::string& text) {
  Result<YAML::Node> root = LoadYamlStateRecord(text);
  if (!root.ok()) return Error::Wrap("unable to read backup state", root.error());
  ClusterBackupState state;
  std::vector<YAML::Node> entries;
  // The braces evaluate all three reads before the loop looks at the first result, so with several
  // faulty keys the one listed first is reported.
  for (Error err : {ReadYamlText(*root, "label", state.Label), ReadYamlInt(*root, "pid", state.Pid),
                    ReadYamlMappingList(*root, "backupstates", entries)}) {
    if (err) return Error::Wrap("unable to read backup state", err);
  }
  for (const YAML::Node& entry : entries) {
    SegmentBackupState segment;
    for (Error err :
         {ReadYamlInt(entry, "content", segment.Content), ReadYamlText(entry, "status", segment.Status),
          ReadYamlText(entry, "description", segment.Description), ReadYamlText(entry, "percent", segment.Percent)}) {
      // One bad entry fails the whole decode; no partial state is returned.
      if (err) return Error::Wrap("unable to read backup state", err);
    }
    state.BackupStates.push_back(std::move(segment));
  }
  return state;
}

Error WriteToRunningStateFile(const ClusterBackupState& state) {
  return WriteStateFile(GetRunningFilePath(), EncodeClusterBackupState(state));
}

Result<ClusterBackupState> ReadRunningStateFile() {
  Result<std::string> text = Sys().ReadFile(GetRunningFilePath());
  if (!text.ok()) return text.error();
  return DecodeClusterBackupState(*text);
}

Error CreateErrorStateFile() { return WriteStateFile(GetErrorFilePath(), ""); }

Error RemoveStateFiles() {
  Result<std::vector<std::string>> entries = Sys().Glob(StateFilePath(state_file::kBackupPrefix) + "*");
  if (!entries.ok()) return entries.error();
  // Stops at the first entry that cannot be removed and leaves the later ones in place; an empty
  // list counts as success.
  for (const std::string& entry : *entries) {
    if (Error err = Sys().RemoveAll(entry)) return err;
  }
  return {};
}

bool IsBackupRunning() { return iohelper::FileExistsAndIsReadable(GetRunningFilePath()); }
bool IsBackupError() { return iohelper::FileExistsAndIsReadable(GetErrorFilePath()); }
// Deduced from absence alone, so it is also true when no backup has ever started.
bool IsBackupComplete() { return !IsBackupRunning() && !IsBackupError(); }

}  // namespace savr::backup
