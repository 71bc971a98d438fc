#include "catalog/info.h"

#include <algorithm>

namespace savr::pgbackrest {

void AggregateDetails(std::vector<segment_repo::Info>& stanzas) {
  if (stanzas.empty()) return;
  std::vector<segment_repo::Backup>& combined = stanzas.front().Backups;
  for (size_t i = 0; i < combined.size(); ++i) {
    segment_repo::Timestamp span = combined[i].Timestamp;
    int64_t delta = 0;
    int64_t repo_delta = 0;
    for (const segment_repo::Info& stanza : stanzas) {
      if (i >= stanza.Backups.size()) continue;
      const segment_repo::Backup& backup = stanza.Backups[i];
      span.Start = std::min(span.Start, backup.Timestamp.Start);
      span.Stop = std::max(span.Stop, backup.Timestamp.Stop);
      delta += backup.Details.DeltaSize;
      repo_delta += backup.Details.Repository.RepoDeltaSize;
    }
    combined[i].Timestamp = span;
    combined[i].Details.DeltaSize = delta;
    combined[i].Details.Repository.RepoDeltaSize = repo_delta;
  }
}

}  // namespace savr::pgbackrest
