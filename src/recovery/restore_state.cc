/*
 * Keeps the outcome of restores in two files of the state directory. A success is encoded as a
 * YAML record and read back through the matching decoder; a failure is marked by an empty file
 * whose presence is the whole message. The two are independent here: writing one neither removes
 * nor checks the other, so the caller decides which of them counts.
 */
#include "recovery/restore_state.h"

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"
#include "common/yaml_record.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"

namespace savr::recovery {

std::string GetLastSuccessfulRestorePath() { return JoinPath(GetStateDir(), "savr_restore.last"); }
std::string GetRestoreErrorFilePath() { return JoinPath(GetStateDir(), "savr_restore.error"); }

std::string EncodeLastSuccessful(const LastSuccessful& record) {
  YamlRecordWriter out;
  out.Text("type", record.Type);
  out.Text("label", record.Label);
  out.Text("restorepoint", record.RestorePoint);
  out.QuotedText("starttimestamp", record.StartTimestamp);
  out.QuotedText("stoptimestamp", record.StopTimestamp);
  return out.Document();
}

Result<LastSuccessful> DecodeLastSuccessful(const std::string& text) {
  Result<YAML::Node> root = LoadYamlStateRecord(text);
  if (!root.ok()) return Error::Wrap("unable to read last successful restore", root.error());
  LastSuccessful record;
  // All five reads run, in the order listed, before the loop looks at a result, so the error
  // returned is the first in key order. The fields are filled as a side effect of building the
  // list.
  for (Error err : {ReadYamlText(*root, "type", record.Type), ReadYamlText(*root, "label", record.Label),
                    ReadYamlText(*root, "restorepoint", record.RestorePoint),
                    ReadYamlText(*root, "starttimestamp", record.StartTimestamp),
                    ReadYamlText(*root, "stoptimestamp", record.StopTimestamp)}) {
    if (err) return Error::Wrap("unable to read last successful restore", err);
  }
  return record;
}

Error UpdateLastSuccessfulRestore(const std::string& type, const std::string& label, const std::string& restore_point,
                                  const std::string& start, const std::string& stop) {
  return WriteStateFile(GetLastSuccessfulRestorePath(),
                        EncodeLastSuccessful(LastSuccessful{type, label, restore_point, start, stop}));
}

Result<LastSuccessful> GetLastSuccessfulRestore() {
  Result<std::string> text = Sys().ReadFile(GetLastSuccessfulRestorePath());
  // Any failure to read the file gets this message, with the cause appended. A file that reads but
  // does not decode gets the decoder's error instead.
  if (!text.ok()) {
    return Errorf(
        "Could not find any successful restore on this cluster. Restore has not been run on this cluster or "
        "a previous restore has failed.\n%w",
        text.error());
  }
  return DecodeLastSuccessful(*text);
}

Error CreateRestoreErrorStateFile() {
  vtlog::Debug("creating restore error state file");
  return WriteStateFile(GetRestoreErrorFilePath(), "");
}

// A marker that exists but cannot be read counts as no error.
bool IsRestoreError() { return iohelper::FileExistsAndIsReadable(GetRestoreErrorFilePath()); }

}  // namespace savr::recovery
