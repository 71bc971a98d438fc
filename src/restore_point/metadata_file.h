#pragma once
// The restore point metadata file: one small JSON file per restore point in
// the coordinator stanza's repository, at
// savr/restore-points/<backup label>/<restore point name>. The files are the
// catalogue of restore points; each names the restore point made before it.

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"

namespace savr::restore_point {

// Where the restore point lies in one instance's WAL.
struct RestorePointMetadata {
  std::string RestoreLSN;
  std::string SwitchWAL;    // the LSN returned by the WAL switch after the point
  std::string WALFilename;  // the file the switch closed
  uint32_t TimelineID = 0;
  bool operator==(const RestorePointMetadata&) const = default;
};

// Keyed by the content ID as decimal text; the map's byte order of the keys
// is the order in which the file lists them.
using RestorePointMetadataMap = std::map<std::string, RestorePointMetadata>;

struct RestorePointMetadataFile {
  std::string RestorePointName;
  std::string BackupLabel;
  RestorePointMetadataMap Metadata;  // JSON member "RestorePointMetadata"
  std::string PreviousRestorePoint;
  bool operator==(const RestorePointMetadataFile&) const = default;
};

// The file's exact text: four-space indentation, no trailing line break,
// "<", ">" and "&" written as \u003c, \u003e and \u0026.
std::string MarshalRestorePointMetadataFile(const RestorePointMetadataFile& file);
// Members that the record does not know are ignored.
Result<RestorePointMetadataFile> UnmarshalRestorePointMetadataFile(const std::string& text);

// The content ID of a key of the record's metadata: decimal text and nothing
// else; an error naming the key otherwise.
Result<int> ParseContentID(const std::string& key);

// Content ID text to timeline as decimal text, one entry per instance.
std::map<std::string, std::string> GetSegmentTimelineIdMap(const RestorePointMetadataFile& file);

}  // namespace savr::restore_point
