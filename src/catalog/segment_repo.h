#pragma once
// The engine's backup catalog of one stanza as decoded from its
// `info --output=json`, and the operations on labels, times and sizes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr::segment_repo {

struct Repository {
  int64_t RepoDeltaSize = 0;  // bytes this backup occupies in the repository
};

struct Details {
  int64_t Size = 0;       // bytes of the database the backup restores (its increments included)
  int64_t DeltaSize = 0;  // bytes of database data this backup copied
  segment_repo::Repository Repository;
};

struct Timestamp {
  int64_t Start = 0;  // seconds since the epoch
  int64_t Stop = 0;
};

// The first and last WAL file the backup needs (key "archive").
struct BackupArchive {
  std::string Start;
  std::string Stop;
};

struct Backup {
  std::map<std::string, std::string> Annotation;
  std::string Label;
  std::string Prior;
  // For an incremental backup the first element is its full backup's label.
  std::vector<std::string> Reference;
  std::string Type;  // "full" or "incr"
  segment_repo::Details Details;
  segment_repo::Timestamp Timestamp;
  BackupArchive Archive;
  bool Error = false;  // the engine found an error (e.g. a page checksum) in it

  // The time digits of the label as "YYYYMMDD-HHMMSS".
  Result<std::string> GetFormattedTimestamp() const;
  // The label's time in the long form, e.g. "September 19 2022, 12:25:16".
  Result<std::string> GetFormattedTime() const;
};

// The stanza's archived WAL of one database id (key "archive").
struct ArchiveRange {
  std::string ID;
  std::string Min;  // oldest WAL file
  std::string Max;  // newest WAL file
};

// The engine's status of the stanza (key "status").
struct StanzaStatus {
  int64_t Code = 0;  // 0 is ok
  std::string Message;
  // Why the engine could not read the repository (key "repo", its first
  // status that is not ok); empty when it could.
  std::string RepositoryMessage;
};

// The stanza's status code when the engine could not read the repository
// (it still exits 0).
inline constexpr int64_t kStanzaStatusOther = 99;

struct Info {
  std::vector<Backup> Backups;  // oldest first
  std::string StanzaName;
  std::vector<ArchiveRange> Archives;
  StanzaStatus Status;
  // The engine's backup lock of the stanza is held on the host that ran
  // `info`: a backup is being written.
  bool BackupLockHeld = false;
};

struct RestorePoint {
  std::string Name;
  segment_repo::Backup Backup;

  // Two lines and an empty one; a time that cannot be read gives its message.
  std::string ToString() const;
};

// A point in time as written in a label, without a time zone.
struct LabelTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// "full" for a label ending in F, "incr" for one ending in I.
Result<std::string> GetBackupType(const std::string& label);
// The label's own time digits: of the incremental part for an incremental label.
Result<std::string> GetBackupTimestamp(const std::string& label);
bool ValidateFullBackupLabel(const std::string& label);
bool ValidateIncrementalBackupLabel(const std::string& label);
// "incremental" for "incr"; any other type unchanged.
std::string BackupTypeWord(const std::string& type);

// The backup's time read from its label according to its type.
Result<LabelTime> GetTimestamp(const Backup& backup);
// The time of a restore point name "YYYYMMDD-HHMMSSR[_suffix]" in the long form.
Result<std::string> GetFormattedRestorePointTime(const std::string& name);
// A local time given for a restore point, "YYYYMMDD-HHMMSS" or
// "YYYY-MM-DD HH:MM:SS", as the text its names begin with (YYYYMMDD-HHMMSS):
// restore point names are made from the local time, so the texts compare as
// the times do.
Result<std::string> ParseRestorePointTime(const std::string& text);
// Bytes in B, KB, MB, GB or TB with two decimals.
std::string GetFormattedSize(double bytes);

}  // namespace savr::segment_repo
