#pragma once
// How far a full or incremental restore has come on every instance and when
// it will end. Each instance restores its files, then replays WAL up to the
// restore point; the instances move on independently, so the restore ends
// when the slowest of them has done both. The estimate is the largest, over
// the instances, of the time its restore has left at the rate it shows plus
// the time its replay has left at the rate its replay shows or, before it
// replays, the rate learned from the instances that have finished theirs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace savr::recovery {

using ProgressTime = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

enum class RestorePhase {
  kRestoring,  // the engine lays out its files
  kRestored,   // files laid out, its server not started yet
  kReplaying,  // its server replays WAL
  kStopped,    // stopped at the restore point
  kFailed,
};

// "restoring", "restored", "replaying", "stopped at the point", "failed".
const char* PhaseText(RestorePhase phase);

// What is known of one instance; a size or position of 0 is not known.
struct InstanceProgress {
  int Content = 0;
  RestorePhase Phase = RestorePhase::kRestoring;
  ProgressTime PhaseStart{};
  int64_t RestoredBytes = 0;
  int64_t TotalBytes = 0;     // the size of its backup
  ProgressTime RestoredAt{};  // when RestoredBytes was seen
  uint64_t ReplayFrom = 0;    // where its replay starts (the backup's start)
  uint64_t ReplayedTo = 0;
  uint64_t ReplayTarget = 0;           // the restore point's position
  ProgressTime ReplayedAt{};           // when ReplayedTo was seen
  std::optional<Seconds> RestoreTook;  // once its files are laid out
  std::optional<Seconds> ReplayTook;   // once stopped at the point
};

class RestoreEstimator {
 public:
  // Every instance starts restoring at `start`.
  RestoreEstimator(const std::vector<int>& contents, ProgressTime start);

  // The instance's backup size and the positions its replay goes from and to.
  void Plan(int content, int64_t total_bytes, uint64_t replay_from, uint64_t replay_target);
  // Instance c entered phase P (a repeated phase is ignored).
  void EnterPhase(int content, RestorePhase phase, ProgressTime now);
  // Instance c restored B of its T bytes.
  void Restored(int content, int64_t bytes, ProgressTime now);
  // Instance c replayed to position X.
  void Replayed(int content, uint64_t position, ProgressTime now);

  // Seconds left until every instance has stopped at the restore point; none
  // while an instance has nothing to go on yet.
  std::optional<Seconds> TimeLeft(ProgressTime now) const;
  // The share of the whole work done, 0 to 1: restored bytes and replayed
  // WAL, each instance's phases counting by what they hold.
  double DoneShare() const;
  const std::vector<InstanceProgress>& Instances() const { return instances_; }
  ProgressTime Start() const { return start_; }

 private:
  InstanceProgress* Find(int content);
  std::optional<Seconds> RestoreLeft(const InstanceProgress& instance, ProgressTime now) const;
  std::optional<Seconds> ReplayLeft(const InstanceProgress& instance, ProgressTime now) const;
  // Bytes per second laid out, over the instances whose files are laid out.
  std::optional<double> LearnedRestoreRate() const;
  // WAL bytes per second replayed, over the instances stopped at the point,
  // else over those replaying.
  std::optional<double> LearnedReplayRate() const;

  ProgressTime start_;
  std::vector<InstanceProgress> instances_;
};

}  // namespace savr::recovery
