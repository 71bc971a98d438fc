/*
 * Turns a request for a restore point, given as a name, as "latest" or as a time, into one entry
 * of the catalog, and checks that a restore can go there. Names carry their creation time before
 * the first "R", so choosing by time and comparing two points are plain text comparisons on that
 * prefix. Reachability is checked by following each record's previous restore point back from the
 * target until the start turns up. Nothing is cached here: the variants that take catalog lines
 * let a caller reuse one listing for several questions.
 */
#include "recovery/restore_point_checks.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "catalog/repo_listing.h"
#include "catalog/segment_repo.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "log/vtlog.h"
#include "recovery/restore_flags.h"
#include "restore_point/metadata_repository.h"

namespace savr::recovery {
namespace {

constexpr const char* kChainGap =
    "a gap is found in the restore point chain. Some of the restore points could have been expired";

// For example 20240102-030405R gives 20240102-030405. A name without an "R" comes back whole,
// since substr takes everything when find returns npos.
std::string TimePrefix(const std::string& name) { return name.substr(0, name.find('R')); }

// "YYYY-MM-DD HH:MM:SS" of a "YYYYMMDD-HHMMSS" text.
std::string ReadableTime(const std::string& key) {
  // The offsets are fixed and step over the dash at index 8, so 20240102-030405 becomes 2024-01-02
  // 03:04:05. The key must already have that form: substr throws if it starts beyond the end of a
  // shorter text.
  return Sprintf("%s-%s-%s %s:%s:%s", key.substr(0, 4), key.substr(4, 2), key.substr(6, 2), key.substr(9, 2),
                 key.substr(11, 2), key.substr(13, 2));
}

// The newest restore point of the catalog's lines whose name's time is not
// later than the key (YYYYMMDD-HHMMSS), across every backup label.
Result<std::string> NewestAtOrBefore(const std::vector<std::string>& catalog_lines, const std::string& key) {
  // Names begin with the time they were made: in name order, in time order.
  std::vector<std::string> names;
  // The search below stops at the first later name, so it relies on the map yielding names in
  // ascending order.
  for (const auto& [name, subpath] : catalog::GetRestorePointToSubpathMap(catalog_lines)) names.push_back(name);
  // The strict comparison keeps a point made in the very second asked for. With points at 09:00,
  // 10:00 and 11:00 of a day and a key of 10:30, this finds 11:00 and the one before it, 10:00, is
  // chosen.
  auto after =
      std::find_if(names.begin(), names.end(), [&](const std::string& name) { return TimePrefix(name) > key; });
  // This holds both for an empty catalog and when every point is later than the key. It must come
  // before std::prev, which may not step back from begin().
  if (after == names.begin()) {
    return Error::New(Sprintf(
        "no restore point was made at or before %s: %s", ReadableTime(key),
        names.empty() ? std::string("the repository holds none") : "the oldest restore point is " + names.front()));
  }
  const std::string& chosen = *std::prev(after);
  vtlog::Info("Using restore point %s: the newest restore point made at or before %s (%s)", chosen, ReadableTime(key),
              after == names.end() ? "there is no later one" : "the next one is " + *after);
  return chosen;
}

}  // namespace

Result<RestorePointMetadataFile> GetRestorePointDetails(const std::string& restore_point) {
  if (restore_point == kLatestRestorePoint) {
    Result<RestorePointMetadataFile> latest = GetLatestRestorePointMetadata();
    if (latest.ok()) vtlog::Info("Restoring latest restore point: %s", latest->RestorePointName);
    return latest;
  }
  // A failed lookup and an absent name give the same message; the cause of a failed lookup is not
  // passed on.
  if (Result<bool> exists = catalog::RestorePointExists(restore_point); !exists.ok() || !*exists) {
    return Error::New(Sprintf("restore point %s doesn't exist", restore_point));
  }
  return restore_point::GetRestorePointMetadata("", restore_point);
}

Result<RestorePointMetadataFile> GetLatestRestorePointMetadata() {
  Result<std::vector<std::string>> labels = catalog::GetBackupsFromMetadataDir();
  if (!labels.ok()) return labels.error();
  if (labels->empty()) return Error::New("no completed backups found");
  // The last label, and below the last name, is taken in the order the listing returns them;
  // nothing is sorted here. The emptiness checks come first because back() on an empty vector is
  // undefined.
  const std::string& label = labels->back();
  Result<std::vector<std::string>> names = catalog::GetMetadataFiles(label);
  if (!names.ok()) return names.error();
  if (names->empty()) return Error::New(Sprintf("no restore points found for backup label %s", label));
  return restore_point::GetRestorePointMetadata(label, names->back());
}

Result<std::string> ChooseRestorePointAtOrBefore(const std::string& time) {
  // A time that is no time is told before the repository is read.
  Result<std::string> key = segment_repo::ParseRestorePointTime(time);
  if (!key.ok()) return key.error();
  Result<std::vector<std::string>> lines = catalog::GetMetadataFiles("");
  if (!lines.ok()) return lines.error();
  return NewestAtOrBefore(*lines, *key);
}

Result<std::string> ChooseRestorePointAtOrBeforeIn(const std::vector<std::string>& catalog_lines,
                                                   const std::string& time) {
  Result<std::string> key = segment_repo::ParseRestorePointTime(time);
  if (!key.ok()) return key.error();
  return NewestAtOrBefore(catalog_lines, *key);
}

Error ValidateRestorePoint(const std::string& requested, const std::string& last) {
  // Equal times pass, so the point restored last can be requested again. An empty last name means
  // there is nothing to compare with.
  if (last.empty() || TimePrefix(requested) >= TimePrefix(last)) return {};
  return Error::New(Sprintf(
      "invalid restore point: requested restore point %s should have a timestamp later than the previous restore "
      "point %s",
      requested, last));
}

Error CheckRecoveryTargetReachable(const std::string& start, const RestorePointMetadataFile& target) {
  Result<std::vector<std::string>> files = catalog::GetMetadataFiles("");
  if (!files.ok()) return files.error();
  return CheckRecoveryTargetReachableIn(*files, start, target);
}

Error CheckRecoveryTargetReachableIn(const std::vector<std::string>& catalog_lines, const std::string& start,
                                     const RestorePointMetadataFile& target) {
  // Built once and handed to every read of the walk, so the steps do not list the catalog again.
  const restore_point::RestorePointSubpaths subpaths = catalog::GetRestorePointToSubpathMap(catalog_lines);

  std::string name = target.RestorePointName;
  std::string previous = target.PreviousRestorePoint;
  // A chain that loops back on itself never reaches the start.
  std::set<std::string> visited;
  // With target C, whose previous is B, whose previous is A, and start A, the walk reads B and
  // then A and succeeds. The start is tested before the missing link, so a start that has no
  // previous point of its own is still reached.
  while (true) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    if (name == start) return {};
    if (previous.empty()) {
      return Error::New(Sprintf("%s. No previous restore point for restore point %s", kChainGap, name));
    }
    // insert reports false for a name already walked, which would otherwise repeat forever.
    if (!visited.insert(name).second) {
      return Error::New(Sprintf("%s. The chain comes back to restore point %s", kChainGap, name));
    }
    Result<RestorePointMetadataFile> record = restore_point::GetRestorePointMetadata("", previous, subpaths);
    if (!record.ok()) {
      return Error::New(
          Sprintf("%s. Could not get metadata for restore point %s. %s", kChainGap, previous, record.error()));
    }
    name = record->RestorePointName;
    previous = record->PreviousRestorePoint;
  }
}

}  // namespace savr::recovery
