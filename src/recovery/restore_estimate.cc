/*
 * Estimates how far a restore of several instances has come and how long it will still take, from
 * times and amounts handed in by the caller; it reads no clock itself. The constructor and Plan
 * set up a record per content id, and EnterPhase, Restored and Replayed then update it. Finished
 * phases leave their durations behind, from which rates are learned for instances still at work.
 * TimeLeft treats the instances as running side by side and takes the longest, while DoneShare
 * sums over all of them. Sizes and positions of 0 mean unknown and lead to coarser estimates.
 */
#include "recovery/restore_estimate.h"

#include <algorithm>

namespace savr::recovery {
namespace {

double SecondsBetween(ProgressTime from, ProgressTime to) { return Seconds(to - from).count(); }

// An instance that overruns its estimate shows 0 seconds left, not a negative time.
Seconds AtLeastZero(double seconds) { return Seconds(std::max(0.0, seconds)); }

// The WAL the instance replays in all; 0 when a position is not known.
uint64_t ReplayAmount(const InstanceProgress& instance) {
  // Also keeps the unsigned subtraction from wrapping when the target lies before the start.
  if (instance.ReplayFrom == 0 || instance.ReplayTarget <= instance.ReplayFrom) return 0;
  return instance.ReplayTarget - instance.ReplayFrom;
}

// A failed instance counts as done here and in RestoreDone: it adds no time left and its full
// weight to DoneShare.
bool ReplayDone(RestorePhase phase) { return phase == RestorePhase::kStopped || phase == RestorePhase::kFailed; }

bool RestoreDone(RestorePhase phase) { return phase != RestorePhase::kRestoring; }

// Bytes per second of the instance's own restore, once it shows one.
std::optional<double> OwnRestoreRate(const InstanceProgress& instance) {
  // A finished restore gives the best rate: the whole size over the whole time.
  if (instance.RestoreTook && instance.TotalBytes > 0 && instance.RestoreTook->count() > 0) {
    return static_cast<double>(instance.TotalBytes) / instance.RestoreTook->count();
  }
  // Measured up to the last reading, not up to now, so the rate does not sag between two readings.
  // Before the first reading there is no usable span, and the tests below reject it.
  double elapsed = SecondsBetween(instance.PhaseStart, instance.RestoredAt);
  if (instance.Phase == RestorePhase::kRestoring && instance.RestoredBytes > 0 && elapsed > 0) {
    return static_cast<double>(instance.RestoredBytes) / elapsed;
  }
  return std::nullopt;
}

}  // namespace

// These words also go into the progress JSON as "phase", so changing one changes that output.
const char* PhaseText(RestorePhase phase) {
  switch (phase) {
    case RestorePhase::kRestoring: return "restoring";
    case RestorePhase::kRestored: return "restored";
    case RestorePhase::kReplaying: return "replaying";
    case RestorePhase::kStopped: return "stopped at the point";
    case RestorePhase::kFailed: return "failed";
  }
  return "";
}

RestoreEstimator::RestoreEstimator(const std::vector<int>& contents, ProgressTime start) : start_(start) {
  for (int content : contents) {
    InstanceProgress instance;
    instance.Content = content;
    instance.PhaseStart = start;
    instances_.push_back(instance);
  }
}

// The pointer stays good because instances_ gets its elements in the constructor and is only
// changed in place afterwards. Null means an id that was not planned; the update methods ignore
// it.
InstanceProgress* RestoreEstimator::Find(int content) {
  for (InstanceProgress& instance : instances_) {
    if (instance.Content == content) return &instance;
  }
  return nullptr;
}

void RestoreEstimator::Plan(int content, int64_t total_bytes, uint64_t replay_from, uint64_t replay_target) {
  InstanceProgress* instance = Find(content);
  if (!instance) return;
  instance->TotalBytes = total_bytes;
  instance->ReplayFrom = replay_from;
  instance->ReplayTarget = replay_target;
}

void RestoreEstimator::EnterPhase(int content, RestorePhase phase, ProgressTime now) {
  InstanceProgress* instance = Find(content);
  // Repeated reports of one phase must not restart its clock, as the flow reports the same state
  // at many checks.
  if (!instance || instance->Phase == phase) return;
  // Taken before PhaseStart is overwritten at the end.
  const double in_phase = SecondsBetween(instance->PhaseStart, now);
  // A failed restore leaves no duration, so it cannot distort the learned rate. The bytes are
  // raised to the full size because the last measurement may have come before the end.
  if (instance->Phase == RestorePhase::kRestoring && phase != RestorePhase::kFailed) {
    instance->RestoreTook = Seconds(in_phase);
    if (instance->TotalBytes > 0) instance->RestoredBytes = instance->TotalBytes;
  }
  // An instance that goes to stopped without being seen replaying leaves no duration, since nobody
  // knows how long its replay took.
  if (instance->Phase == RestorePhase::kReplaying && phase == RestorePhase::kStopped) {
    instance->ReplayTook = Seconds(in_phase);
  }
  if (phase == RestorePhase::kStopped && instance->ReplayTarget > 0) instance->ReplayedTo = instance->ReplayTarget;
  instance->Phase = phase;
  instance->PhaseStart = now;
}

void RestoreEstimator::Restored(int content, int64_t bytes, ProgressTime now) {
  InstanceProgress* instance = Find(content);
  // A measurement that arrives after the phase has ended would undo the full size set by
  // EnterPhase.
  if (!instance || instance->Phase != RestorePhase::kRestoring) return;
  // The data directory holds a little besides the backup's files.
  instance->RestoredBytes = instance->TotalBytes > 0 ? std::min(bytes, instance->TotalBytes) : bytes;
  // Moves on even if the size has not grown, so a stalled restore shows a falling rate.
  instance->RestoredAt = now;
}

void RestoreEstimator::Replayed(int content, uint64_t position, ProgressTime now) {
  InstanceProgress* instance = Find(content);
  // Positions only go forward; an unreadable one, given as 0, is dropped here. ReplayedAt is thus
  // the time of the last advance, not of the last check.
  if (!instance || instance->Phase != RestorePhase::kReplaying || position <= instance->ReplayedTo) return;
  instance->ReplayedTo = instance->ReplayTarget > 0 ? std::min(position, instance->ReplayTarget) : position;
  instance->ReplayedAt = now;
}

// Pools bytes and seconds instead of averaging rates, so long restores weigh more: 100 bytes in 10
// s and 100 in 40 s give 200 / 50 = 4 per second, not 6.25.
std::optional<double> RestoreEstimator::LearnedRestoreRate() const {
  double bytes = 0, seconds = 0;
  for (const InstanceProgress& instance : instances_) {
    if (!instance.RestoreTook || instance.TotalBytes <= 0) continue;
    bytes += static_cast<double>(instance.TotalBytes);
    seconds += instance.RestoreTook->count();
  }
  if (bytes <= 0 || seconds <= 0) return std::nullopt;
  return bytes / seconds;
}

std::optional<double> RestoreEstimator::LearnedReplayRate() const {
  double wal = 0, seconds = 0;
  for (const InstanceProgress& instance : instances_) {
    if (!instance.ReplayTook || ReplayAmount(instance) == 0) continue;
    wal += static_cast<double>(ReplayAmount(instance));
    seconds += instance.ReplayTook->count();
  }
  // Finished replays are preferred; those still running are consulted only if the finished ones
  // give no rate.
  if (wal > 0 && seconds > 0) return wal / seconds;
  for (const InstanceProgress& instance : instances_) {
    if (instance.Phase != RestorePhase::kReplaying || instance.ReplayedTo <= instance.ReplayFrom) continue;
    // With an unknown start, everything from position 0 would count as replayed and inflate the
    // rate.
    if (instance.ReplayFrom == 0) continue;
    wal += static_cast<double>(instance.ReplayedTo - instance.ReplayFrom);
    seconds += SecondsBetween(instance.PhaseStart, instance.ReplayedAt);
  }
  if (wal > 0 && seconds > 0) return wal / seconds;
  return std::nullopt;
}

std::optional<Seconds> RestoreEstimator::RestoreLeft(const InstanceProgress& instance, ProgressTime now) const {
  if (RestoreDone(instance.Phase)) return Seconds(0);
  const double elapsed = SecondsBetween(instance.PhaseStart, now);
  // The instance's own rate comes first. With 400 of 1000 bytes after 40 s the rate is 10 per
  // second, so 60 s were left at that reading; 5 s later the answer is 55.
  if (std::optional<double> rate = OwnRestoreRate(instance); rate && instance.TotalBytes > 0) {
    double left = static_cast<double>(instance.TotalBytes - instance.RestoredBytes) / *rate;
    return AtLeastZero(left - SecondsBetween(instance.RestoredAt, now));
  }
  if (std::optional<double> rate = LearnedRestoreRate(); rate && instance.TotalBytes > 0) {
    // With no reading of its own yet, the whole restore is priced at the others' rate: 1000 bytes
    // at 20 per second take 50 s, less the 15 s already spent leaves 35.
    return AtLeastZero(static_cast<double>(instance.TotalBytes) / *rate - elapsed);
  }
  // Sizes not known (a delta restore): as long as the others took on average.
  double took = 0;
  int finished = 0;
  for (const InstanceProgress& other : instances_) {
    if (!other.RestoreTook) continue;
    took += other.RestoreTook->count();
    ++finished;
  }
  if (finished == 0) return std::nullopt;
  return AtLeastZero(took / finished - elapsed);
}

std::optional<Seconds> RestoreEstimator::ReplayLeft(const InstanceProgress& instance, ProgressTime now) const {
  if (ReplayDone(instance.Phase)) return Seconds(0);
  const bool replaying = instance.Phase == RestorePhase::kReplaying;
  // Before replay begins nothing has been spent on it, so its full time is still ahead.
  const double in_phase = replaying ? SecondsBetween(instance.PhaseStart, now) : 0;
  const uint64_t amount = ReplayAmount(instance);
  const double replayed_in = SecondsBetween(instance.PhaseStart, instance.ReplayedAt);
  // The last test rejects a span that is zero or negative, which would make the rate useless.
  if (replaying && amount > 0 && instance.ReplayedTo > instance.ReplayFrom && replayed_in > 0) {
    double rate = static_cast<double>(instance.ReplayedTo - instance.ReplayFrom) / replayed_in;
    double left = static_cast<double>(instance.ReplayTarget - instance.ReplayedTo) / rate;
    return AtLeastZero(left - SecondsBetween(instance.ReplayedAt, now));
  }
  // A known start at or past the target leaves nothing to replay. An unknown start goes on to the
  // average below.
  if (instance.ReplayFrom != 0 && instance.ReplayTarget <= instance.ReplayFrom) return Seconds(0);
  if (amount > 0) {
    // Before any replay has shown its rate, replay is taken to go as fast
    // as the instance's restore: both read from the repository and write
    // the data directory.
    std::optional<double> rate = LearnedReplayRate();
    if (!rate) rate = OwnRestoreRate(instance);
    if (!rate) rate = LearnedRestoreRate();
    if (rate) return AtLeastZero(static_cast<double>(amount) / *rate - in_phase);
  }
  double took = 0;
  int finished = 0;
  for (const InstanceProgress& other : instances_) {
    if (!other.ReplayTook) continue;
    took += other.ReplayTook->count();
    ++finished;
  }
  // No other instance has finished a replay, so there is nothing to compare with and the time
  // stays unknown.
  if (finished == 0) return std::nullopt;
  return AtLeastZero(took / finished - in_phase);
}

std::optional<Seconds> RestoreEstimator::TimeLeft(ProgressTime now) const {
  Seconds longest{0};
  for (const InstanceProgress& instance : instances_) {
    std::optional<Seconds> restore = RestoreLeft(instance, now);
    std::optional<Seconds> replay = ReplayLeft(instance, now);
    // One unknown instance makes the whole unknown, as it could be the slowest.
    if (!restore || !replay) return std::nullopt;
    // Within an instance the two phases follow each other, so they add up: 60 + 30 and 20 + 40
    // give 90, not 150.
    longest = std::max(longest, *restore + *replay);
  }
  return longest;
}

double RestoreEstimator::DoneShare() const {
  double done = 0, whole = 0;
  bool weighed = true;
  for (const InstanceProgress& instance : instances_) {
    // Bytes are used as weights only if each instance has both amounts; mixing them with weights
    // of 1 would make the unmeasured instances vanish from the sum.
    weighed = weighed && instance.TotalBytes > 0 && ReplayAmount(instance) > 0;
  }
  for (const InstanceProgress& instance : instances_) {
    // With 800 bytes to restore and 200 of WAL, a finished restore alone counts 80%; with equal
    // weights it counts 50%.
    const double restore_whole = weighed ? static_cast<double>(instance.TotalBytes) : 1;
    const double replay_whole = weighed ? static_cast<double>(ReplayAmount(instance)) : 1;
    double restored = 0, replayed = 0;
    // Without a size there is no partial credit: the restore counts nothing until it ends, then in
    // full.
    if (RestoreDone(instance.Phase)) {
      restored = restore_whole;
    } else if (instance.TotalBytes > 0) {
      restored = restore_whole * static_cast<double>(instance.RestoredBytes) / static_cast<double>(instance.TotalBytes);
    }
    if (ReplayDone(instance.Phase)) {
      replayed = replay_whole;
    } else if (instance.Phase == RestorePhase::kReplaying && ReplayAmount(instance) > 0 &&
               instance.ReplayedTo > instance.ReplayFrom) {
      replayed = replay_whole * static_cast<double>(instance.ReplayedTo - instance.ReplayFrom) /
                 static_cast<double>(ReplayAmount(instance));
    }
    done += restored + replayed;
    whole += restore_whole + replay_whole;
  }
  // Without instances the sum is 0, and the test avoids dividing by it.
  return whole > 0 ? std::clamp(done / whole, 0.0, 1.0) : 0;
}

}  // namespace savr::recovery
