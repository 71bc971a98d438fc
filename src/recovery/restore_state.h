#pragma once
// The two state files the restore command leaves behind in the state
// directory: the record of the last successful restore (YAML) and the empty
// marker of a failed one.

#include <string>

#include "common/error.h"

namespace savr::recovery {

struct LastSuccessful {
  std::string Type;  // full, incremental or continuous
  std::string Label;
  std::string RestorePoint;
  std::string StartTimestamp;  // local time, YYYY-MM-DD HH:MM:SS
  std::string StopTimestamp;

  bool operator==(const LastSuccessful&) const = default;
};

// "<state dir>/savr_restore.last".
std::string GetLastSuccessfulRestorePath();
// "<state dir>/savr_restore.error".
std::string GetRestoreErrorFilePath();

// The keys type, label, restorepoint, starttimestamp and stoptimestamp in
// this order; values that would read back as another type are double-quoted.
std::string EncodeLastSuccessful(const LastSuccessful& record);
Result<LastSuccessful> DecodeLastSuccessful(const std::string& text);

// Replaces the record whole (0644): a failed write leaves the previous one.
Error UpdateLastSuccessfulRestore(const std::string& type, const std::string& label, const std::string& restore_point,
                                  const std::string& start, const std::string& stop);
// The record; a missing or unreadable file says that no restore succeeded here.
Result<LastSuccessful> GetLastSuccessfulRestore();

// Writes the empty marker of a failed restore (0644).
Error CreateRestoreErrorStateFile();
// The marker exists and can be read.
bool IsRestoreError();

}  // namespace savr::recovery
