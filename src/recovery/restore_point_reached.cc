#include "recovery/restore_point_reached.h"

#include <set>

#include "catalog/wal_file.h"
#include "common/format.h"

namespace savr::recovery {

const dbconn::ColumnMap<ReplayResults>& ReplayResults::Columns() {
  using dbconn::Field;
  static const dbconn::ColumnMap<ReplayResults> columns = {
      Field("vt_segment_id", &ReplayResults::ContentId),
      Field("replay_paused", &ReplayResults::IsRecoveryPaused),
      Field("replay_lsn", &ReplayResults::LastReplayedLSN),
  };
  return columns;
}

Result<bool> RestorePointReachedByRows(const std::vector<ReplayResults>& rows,
                                       const restore_point::RestorePointMetadataFile& target) {
  bool reached = true;
  std::set<std::string> reported;
  for (const ReplayResults& row : rows) {
    reported.insert(std::to_string(row.ContentId));
    auto metadata = target.Metadata.find(std::to_string(row.ContentId));
    if (metadata == target.Metadata.end()) {
      return Error::New(Sprintf("restore point %s has no position for content %d", target.RestorePointName,
                                row.ContentId));
    }
    Result<uint64_t> replayed = wal_file::ConvertLSNStringToUInt64(row.LastReplayedLSN);
    Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(metadata->second.RestoreLSN);
    if (!replayed.ok() || !restore.ok() || !row.IsRecoveryPaused || *replayed < *restore) reached = false;
  }
  for (const auto& [content, metadata] : target.Metadata) {
    if (!reported.contains(content)) {
      return Error::New(Sprintf("no replay position was reported for content %s", content));
    }
  }
  return reached;
}

}  // namespace savr::recovery
